// What the Windows side of the platform layer shares: <windows.h> with the
// programs' own names kept free, the system's words for an error code, and
// small handle helpers.
#pragma once

#include <windows.h>

#include "platform/win_macros_off.h"

#include <string>
#include <string_view>

namespace platform {

// The system's message text for an error code (system message table,
// default language), without its line break; "error N" when there is none.
inline std::string WindowsErrorText(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string words;
  if (n > 0 && text != nullptr) {
    words.assign(text, n);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) {
      words.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  if (words.empty()) words = "error " + std::to_string(code);
  return words;
}

// A registry key handle, closed when the object goes away.
class UniqueHkey {
 public:
  UniqueHkey() = default;
  ~UniqueHkey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  UniqueHkey(const UniqueHkey&) = delete;
  UniqueHkey& operator=(const UniqueHkey&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Writes every byte of data to file, in pieces a DWORD can count; false on
// the first failing write (GetLastError tells why).
inline bool WriteAll(HANDLE file, std::string_view data) {
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  while (!data.empty()) {
    const DWORD piece = static_cast<DWORD>(data.size() < kPiece ? data.size() : kPiece);
    DWORD written = 0;
    if (!WriteFile(file, data.data(), piece, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace platform
