// Chunk-size lines: at most six hexadecimal digits, so never above 0xFFFFFF.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/net/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int chunk = HttpParseChunkSize(std::string_view(reinterpret_cast<const char*>(data), size));
  if (chunk < 0 || chunk > 0xFFFFFF) std::abort();
  return 0;
}
