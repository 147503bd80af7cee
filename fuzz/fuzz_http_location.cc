// Redirect targets: a Location line of arbitrary bytes after a 302 status line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_http_net_common.h"

// The fuzz bytes become the whole Location value, and the head ends in CR without a final LF.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzRecord record(4096);
  const std::string head = "HTTP/1.1 302 Found\r\nLocation:" +
                           std::string(reinterpret_cast<const char*>(data), size) + "\r\n\r";
  record.SetHead(head);
  HttpParseLocation(&record.r);
  // The host must end within its array.
  if (std::strlen(record.r.redirectHost) >= sizeof record.r.redirectHost) std::abort();
  // A redirect path, when set, must point into errorText or into the head buffer; any other
  // address aborts.
  if (record.r.redirectPath) {
    const char* path = record.r.redirectPath;
    const bool inErrorText = path >= record.r.errorText &&
                             path < record.r.errorText + sizeof record.r.errorText;
    const bool inHead = path >= record.r.buffer && path < record.r.buffer + record.r.bufferSize;
    if (!inErrorText && !inHead) std::abort();
  }
  return 0;
}
