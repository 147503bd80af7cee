// Absolute URLs through WinINet.
#include "platform/win_common.h"

#include <wininet.h>

#include <cstring>

#include "platform/url_fetch.h"

namespace platform {
namespace {

// Downloads one absolute URL into a caller's fixed buffer through WinINet, bypassing the cache and
// any user interface, with a 60-second connect timeout and a 120-second receive timeout.
constexpr DWORD kConnectMs = 60000;
constexpr DWORD kReceiveMs = 120000;

class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() {
    if (handle_ != nullptr) InternetCloseHandle(handle_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_;
};

}  // namespace

// Returns true only when the whole body fit. *used holds the bytes copied so far, even on failure.
// For example, with capacity 20000 and two blocks of 16384, the second block exceeds the 3616
// bytes left and the fetch fails.
bool FetchUrl(const char* url, char* out, std::size_t capacity, std::size_t* used) {
  *used = 0;
  InternetHandle session(
      InternetOpenA("CSTessaly", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (session.get() == nullptr) return false;
  DWORD connect = kConnectMs;
  DWORD receive = kReceiveMs;
  InternetSetOptionA(session.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  InternetSetOptionA(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
  // Declared after session, so it is destroyed and closed first.
  InternetHandle file(InternetOpenUrlA(
      session.get(), url, nullptr, 0,
      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI, 0));
  if (file.get() == nullptr) return false;
  for (;;) {
    char block[16384];
    DWORD got = 0;
    if (!InternetReadFile(file.get(), block, sizeof block, &got)) return false;
    if (got == 0) return true;
    // *used never exceeds capacity, so the subtraction cannot wrap.
    if (got > capacity - *used) return false;  // full before the end: the fetch fails
    std::memcpy(out + *used, block, got);
    *used += got;
  }
}

}  // namespace platform
