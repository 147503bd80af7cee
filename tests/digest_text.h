// Digests as the SMS providers check them, for tests that compute the value
// a request must carry: MD5 and SHA-256 as lower-case hexadecimal text.
#pragma once

#include <cctype>
#include <string>

#include "agent/text/digest.h"

namespace digest_text {

inline std::string Md5(const std::string& text) {
  char hex[kMd5HexSize];
  return DigestMd5Hex(text.data(), text.size(), hex);
}

inline std::string Sha256Lower(const std::string& text) {
  char hex[kSha256HexSize];
  std::string s = DigestSha256Hex(text.data(), text.size(), hex);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace digest_text
