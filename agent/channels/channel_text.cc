/*
 * Byte-level text helpers: form encoding with bounds on input and output, in-place replacement of
 * every occurrence, a bounded view of a zero-terminated buffer, and masking of named values in log
 * text. MaskSecrets uses the unnamed-namespace scanners to find where each value starts and
 * whether it is quoted, then cuts the value itself.
 */
#include "agent/channels/channel_text.h"

#include <cstring>

namespace channel_text {

std::string UrlEncode(std::string_view text, std::size_t limit) {
  // The input bound is half the output bound: limit 100 accepts at most 50 input bytes and at most
  // 100 encoded bytes.
  return UrlEncode(text, limit / 2, limit);
}

std::string UrlEncode(std::string_view text, std::size_t inputLimit, std::size_t outputLimit) {
  if (text.size() > inputLimit) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
        b == '-' || b == '.' || b == '_') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      // For example, "a b/" gives "a+b%2F": '/' is 0x2F, so its high nibble is 2 and its low
      // nibble is F.
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  // The output bound is checked after encoding, so a text within inputLimit is still refused when
  // too many of its bytes become %XX.
  if (out.size() > outputLimit) return {};
  return out;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Skipping the inserted text keeps a `to` that contains `from` from being matched again:
    // replacing "a" by "aa" turns "a" into "aa" and stops.
    at += to.size();
  }
}

std::string_view BufferText(const char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return {};
  const void* zero = std::memchr(buffer, '\0', size);
  return std::string_view(buffer, zero ? static_cast<const char*>(zero) - buffer : size);
}

namespace {

bool OpensValue(char c) {
  return c == '?' || c == '&' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' ||
         c == '\'';
}

bool EndsValue(char c) {
  return c == '&' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'';
}

// Where the value of the secret at or after `from` begins and how it ends:
// a form value or, with quoted set, a JSON string. npos when there is none.
std::size_t FindSecretValue(std::string_view text, std::string_view name, std::size_t from,
                            bool* quoted) {
  const std::string key = "\"" + std::string(name) + "\"";
  const std::string form = std::string(name) + "=";
  std::size_t f = text.find(form, from);
  // A form match counts only at the text's start or after a byte that can open a value, so "pwd="
  // inside "xpwd=" is passed over.
  while (f != std::string_view::npos && f > 0 && !OpensValue(text[f - 1])) {
    f = text.find(form, f + 1);
  }
  // A JSON key, blanks around its colon allowed, followed by a string.
  std::size_t j = text.find(key, from);
  std::size_t value = std::string_view::npos;
  // Only a JSON key found before the first form match is considered, so the earlier of the two
  // wins. Only spaces may surround the colon.
  while (j != std::string_view::npos && j < f) {
    std::size_t i = j + key.size();
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && text[i] == ':') {
      ++i;
      while (i < text.size() && text[i] == ' ') ++i;
      if (i < text.size() && text[i] == '"') {
        value = i + 1;
        break;
      }
    }
    j = text.find(key, j + 1);
  }
  *quoted = value != std::string_view::npos;
  if (*quoted) return value;
  return f == std::string_view::npos ? f : f + form.size();
}

}  // namespace

std::string MaskSecrets(std::string_view text, const std::vector<std::string>& names) {
  std::string out(text);
  for (const std::string& name : names) {
    if (name.empty()) continue;
    std::size_t from = 0;
    bool quoted = false;
    for (std::size_t begin; (begin = FindSecretValue(out, name, from, &quoted)) !=
                            std::string::npos;) {
      std::size_t end = begin;
      while (end < out.size() && (quoted ? out[end] != '"' : !EndsValue(out[end]))) ++end;
      const std::size_t kept = std::min(kShownSecretBytes, end - begin);
      out.replace(begin + kept, end - begin - kept, "***");
      // The search resumes after the inserted "***". For example, "pwd=secret123&x=1" becomes
      // "pwd=secr***&x=1" and the search goes on at the '&'. A two-byte value keeps both bytes and
      // gets "***" appended.
      from = begin + kept + 3;
    }
  }
  return out;
}

}  // namespace channel_text
