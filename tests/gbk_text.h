// Texts in the agent's GBK written readably as UTF-8 in test sources and
// converted with the system's own code page 936 (glibc iconv, or Windows'
// conversion): an oracle independent of the agent's own tables.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace gbk_text {

inline const std::unique_ptr<platform::CodePageConverter>& SystemGbk() {
  static const std::unique_ptr<platform::CodePageConverter> converter =
      platform::CodePageConverter::Open(936);
  return converter;
}

// The UTF-16 units of a UTF-8 source text (characters of the basic plane
// only, which is all the tests write); false for anything else.
inline bool Units(std::string_view utf8, std::u16string* units) {
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + length > utf8.size() || length == 4) return false;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : (b & 0x0F);
    for (std::size_t k = 1; k < length; ++k) {
      c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    units->push_back(static_cast<char16_t>(c));
    i += length;
  }
  return true;
}

// UTF-8 source text as the agent's GBK, or a marker text that no
// expectation matches when it cannot be converted.
inline std::string Gbk(std::string_view utf8) {
  if (!SystemGbk()) return "<code page 936 unavailable>";
  std::u16string units;
  if (!Units(utf8, &units)) return "<not convertible>";
  std::string out;
  std::string bytes;
  for (const char16_t u : units) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (SystemGbk()->Encode(u, &bytes)) {
      out += bytes;
    } else {
      return "<not convertible>";
    }
  }
  return out;
}

// UTF-8 source text as UTF-16LE bytes.
inline std::string Utf16Le(std::string_view utf8) {
  std::u16string units;
  if (!Units(utf8, &units)) return "<not convertible>";
  std::string out;
  for (const char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// GBK text as UTF-8, for readable expectations.
inline std::string Utf8(std::string_view gbk) {
  if (!SystemGbk()) return "<code page 936 unavailable>";
  std::u16string wide;
  std::size_t consumed = 0;
  if (!SystemGbk()->Decode(gbk, &wide, &consumed)) return "<not convertible>";
  std::string out;
  for (const char16_t u : wide) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | u >> 6);
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | u >> 12);
      out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace gbk_text
