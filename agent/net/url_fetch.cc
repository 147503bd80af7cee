// Absolute request targets: a plain GET through the system's URL fetcher
// (platform/url_fetch.h). The record's headers, body, time-outs, TLS setting
// and port are not used.
#include <cstring>

#include "agent/net/http_client.h"
#include "platform/url_fetch.h"

namespace {

constexpr int kFetchReserve = 1024;  // the fetch stops when less than this is free

}  // namespace

int HttpFetchUrl(HttpRequest* request) {
  if (request->bufferSize <= kFetchReserve) return 0;
  std::memset(request->buffer, 0, static_cast<std::size_t>(request->bufferSize));
  request->bodyStart = request->buffer;
  std::size_t used = 0;
  if (!platform::FetchUrl(request->target, request->buffer,
                          static_cast<std::size_t>(request->bufferSize - kFetchReserve), &used)) {
    std::memset(request->buffer, 0, used);
    return 0;
  }
  request->buffer[used] = '\0';
  return static_cast<int>(used);
}
