// The response reader over an in-memory stream that hands out the input in
// pieces whose sizes come from the input's first byte; the head shares the
// buffer or lies in a separate area, as the callers place it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "agent/net/http_internal.h"
#include "fuzz/fuzz_http_net_common.h"

namespace {

class MemoryStream final : public http_internal::HttpStream {
 public:
  MemoryStream(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  long Receive(char* data, std::size_t size) override {
    if (bytes_.empty()) return 0;
    const std::size_t n = std::min({size, piece_, bytes_.size()});
    std::memcpy(data, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return static_cast<long>(n);
  }
  bool Write(const char*, std::size_t, bool) override { return true; }

 private:
  std::string_view bytes_;
  std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
  for (int separate = 0; separate < 2; ++separate) {
    FuzzRecord record(4096);
    record.r.accept400 = separate;
    if (separate) {
      record.r.headArea = record.r.buffer + 2048;
      record.r.headAreaSize = 2048;
    }
    MemoryStream stream(reply, piece);
    bool keep = false;
    const int result = http_internal::HttpReadBody(&record.r, &stream, &keep);
    // A body the reader returns is NUL-terminated inside the buffer.
    if (result > 0 && std::memchr(record.r.bodyStart, '\0',
                                  record.r.buffer + record.r.bufferSize - record.r.bodyStart) ==
                          nullptr) {
      std::abort();
    }
  }
  return 0;
}
