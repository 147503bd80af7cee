// The system's own conversions between a multi-byte code page and UTF-16:
// glibc's iconv on Linux, MultiByteToWideChar / WideCharToMultiByte on
// Windows. The text layer builds its tables from them once and keeps its own
// rules (character references, the user-defined area) on top.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class CodePageConverter {
 public:
  // 936 (GBK) or 51932 (EUC-JP; Microsoft's variant where the system has
  // it). Null when the system cannot convert that code page.
  static std::unique_ptr<CodePageConverter> Open(unsigned codePage);

  virtual ~CodePageConverter() = default;
  // Decodes bytes from their start, appending the UTF-16 units to *out, and
  // sets *consumed to the bytes used. True when every byte was decoded; false
  // when it stopped before an invalid or incomplete sequence.
  virtual bool Decode(std::string_view bytes, std::u16string* out, std::size_t* consumed) = 0;
  // The code page's bytes for one UTF-16 unit; false (bytes empty) when the
  // code page has no character for it (no best-fit substitutes).
  virtual bool Encode(char16_t unit, std::string* bytes) = 0;
};

}  // namespace platform
