// Absolute URLs through libcurl.
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "platform/url_fetch.h"

namespace platform {
namespace {

constexpr long kFetchConnectSeconds = 60;
constexpr long kFetchLowSpeedSeconds = 120;  // a transfer that stalls this long fails

struct Sink {
  char* out;
  std::size_t used = 0;
  std::size_t capacity;  // bytes the body may take
};

// libcurl hands over size*count bytes per call, and returning fewer makes curl_easy_perform fail.
// With capacity 10 and used 8, a 3-byte chunk exceeds the 2 bytes left, so it returns 0. used
// never exceeds capacity, so the subtraction cannot wrap.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (n > sink->capacity - sink->used) return 0;  // full before the end: the fetch fails
  std::memcpy(sink->out + sink->used, data, n);
  sink->used += n;
  return n;
}

// The destructor frees the handle on every return from FetchUrl. It skips the cleanup when
// curl_easy_init gave null.
struct EasyHandle {
  CURL* handle = curl_easy_init();
  ~EasyHandle() {
    if (handle) curl_easy_cleanup(handle);
  }
};

}  // namespace

bool FetchUrl(const char* url, char* out, std::size_t capacity, std::size_t* used) {
  static std::once_flag started;
  // curl_global_init is not thread-safe, so call_once runs it a single time per process, before
  // the first handle is made.
  std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  *used = 0;
  EasyHandle easy;
  if (!easy.handle) return false;
  Sink sink{out, 0, capacity};
  curl_easy_setopt(easy.handle, CURLOPT_URL, url);
  curl_easy_setopt(easy.handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy.handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_CONNECTTIMEOUT, kFetchConnectSeconds);
  // The transfer fails once it stays below 1 byte per second for kFetchLowSpeedSeconds.
  curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_TIME, kFetchLowSpeedSeconds);
  curl_easy_setopt(easy.handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_MAXREDIRS, 10L);
  const bool ok = curl_easy_perform(easy.handle) == CURLE_OK;
  *used = sink.used;
  return ok;
}

}  // namespace platform
