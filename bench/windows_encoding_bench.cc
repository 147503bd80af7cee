// GBK <-> UTF-8 over the 1 MB sample text under Windows (Wine): our helpers
// against the system's own conversions in the same run, which on Windows go
// through UTF-16 (MultiByteToWideChar, then WideCharToMultiByte). Prints the
// median time of each and the throughput ratio ours/system (higher is
// better), as the Linux benchmark does against iconv.
//   windows_encoding_bench [rounds]
#include <windows.h>

#include "platform/win_macros_off.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "agent/text/encoding.h"
#include "bench/gbk_sample.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The system's conversion between two code pages through UTF-16.
std::size_t SystemConvert(unsigned from, unsigned to, const std::string& in,
                          std::vector<wchar_t>* wide, std::vector<char>* out) {
  const int units = MultiByteToWideChar(from, 0, in.data(), static_cast<int>(in.size()),
                                        wide->data(), static_cast<int>(wide->size()));
  return static_cast<std::size_t>(WideCharToMultiByte(to, 0, wide->data(), units, out->data(),
                                                      static_cast<int>(out->size()), nullptr,
                                                      nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  const std::string& gbk = bench_text::GbkText();
  std::vector<wchar_t> wideSystem(gbk.size() * 2 + 16);
  std::vector<char> out(gbk.size() * 2 + 16);
  std::vector<char16_t> wide(gbk.size() * 2 + 16);
  std::string utf8(out.data(), SystemConvert(936, CP_UTF8, gbk, &wideSystem, &out));

  struct Case {
    const char* name;
    std::function<std::size_t()> ours;
    std::function<std::size_t()> system;
    std::vector<double> oursMs, systemMs;
  };
  std::vector<Case> cases;
  cases.push_back({"GBK -> UTF-8", [&] { return GbkToUtf8(gbk.c_str(), out.data(), out.size()); },
                   [&] { return SystemConvert(936, CP_UTF8, gbk, &wideSystem, &out); }, {}, {}});
  cases.push_back({"UTF-8 -> GBK",
                   [&] {
                     ToWide(utf8.c_str(), wide.data(), wide.size(), kCodePageUtf8);
                     return ToGbk(wide.data(), out.data(), out.size());
                   },
                   [&] { return SystemConvert(CP_UTF8, 936, utf8, &wideSystem, &out); }, {}, {}});
  // Interleaved rounds, so that load elsewhere on the machine falls on both.
  for (int round = 0; round < rounds; ++round) {
    for (Case& c : cases) {
      for (int side = 0; side < 2; ++side) {
        const auto start = Clock::now();
        volatile std::size_t n = side == 0 ? c.ours() : c.system();
        (void)n;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        (side == 0 ? c.oursMs : c.systemMs).push_back(ms);
      }
    }
  }
  std::printf("%-14s %12s %12s %18s\n", "conversion", "ours ms", "system ms",
              "ratio ours/system");
  for (const Case& c : cases) {
    const double ours = Median(c.oursMs), system = Median(c.systemMs);
    std::printf("%-14s %12.3f %12.3f %18.2f\n", c.name, ours, system, system / ours);
  }
  return 0;
}
