// Absolute request targets: a plain GET through libcurl, standing where the
// Windows client used the system's URL fetcher. The record's headers, body,
// time-outs, TLS setting and port are not used.
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "agent/net/http_client.h"

namespace {

constexpr int kFetchReserve = 1024;  // the fetch stops when less than this is free
constexpr long kFetchConnectSeconds = 60;
constexpr long kFetchLowSpeedSeconds = 120;  // a transfer that stalls this long fails

struct Sink {
  char* out;
  std::size_t used = 0;
  std::size_t capacity;  // bytes the body may take
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (n > sink->capacity - sink->used) return 0;  // full before the end: the fetch fails
  std::memcpy(sink->out + sink->used, data, n);
  sink->used += n;
  return n;
}

struct EasyHandle {
  CURL* handle = curl_easy_init();
  ~EasyHandle() {
    if (handle) curl_easy_cleanup(handle);
  }
};

}  // namespace

int HttpFetchUrl(HttpRequest* request) {
  static std::once_flag started;
  std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (request->bufferSize <= kFetchReserve) return 0;
  std::memset(request->buffer, 0, static_cast<std::size_t>(request->bufferSize));
  request->bodyStart = request->buffer;

  EasyHandle easy;
  if (!easy.handle) return 0;
  Sink sink{request->buffer, 0, static_cast<std::size_t>(request->bufferSize - kFetchReserve)};
  curl_easy_setopt(easy.handle, CURLOPT_URL, request->target);
  curl_easy_setopt(easy.handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy.handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_CONNECTTIMEOUT, kFetchConnectSeconds);
  curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_TIME, kFetchLowSpeedSeconds);
  curl_easy_setopt(easy.handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_MAXREDIRS, 10L);
  if (curl_easy_perform(easy.handle) != CURLE_OK) {
    std::memset(request->buffer, 0, sink.used);
    return 0;
  }
  request->buffer[sink.used] = '\0';
  return static_cast<int>(sink.used);
}
