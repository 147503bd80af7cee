// The response head parser over arbitrary head texts, with and without 400s
// accepted; every text it writes stays inside its field.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_http_net_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (int accept400 = 0; accept400 < 2; ++accept400) {
    FuzzRecord record(4096);
    record.r.accept400 = accept400;
    record.SetHead(std::string_view(reinterpret_cast<const char*>(data), size));
    HttpParseResponseHead(&record.r);
    if (std::strlen(record.r.contentType) >= sizeof record.r.contentType) std::abort();
    if (std::strlen(record.r.redirectHost) >= sizeof record.r.redirectHost) std::abort();
  }
  return 0;
}
