// The sample text of the encoding benchmarks: 1 MB of GBK, about 90% GB2312
// hanzi and 10% ASCII, the same bytes on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench_text {

inline constexpr std::size_t kTextBytes = 1 << 20;

// About 90% GB2312 hanzi and 10% ASCII (digits, letters, punctuation, spaces),
// from a fixed linear congruential sequence.
inline const std::string& GbkText() {
  static const std::string text = [] {
    std::string s;
    s.reserve(kTextBytes + 2);
    std::uint32_t x = 12345;
    while (s.size() < kTextBytes) {
      x = x * 1103515245u + 12345u;
      unsigned r = x >> 8;
      if (r % 10 == 0) {
        s += static_cast<char>(' ' + (r >> 4) % 95);
      } else {
        s += static_cast<char>(0xB0 + (r >> 4) % 39);   // rows B0..D6: level-1 hanzi
        s += static_cast<char>(0xA1 + (r >> 10) % 94);
      }
    }
    return s;
  }();
  return text;
}

}  // namespace bench_text
