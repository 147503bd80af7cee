#include "agent/channels/channel_text.h"

#include <cstring>

namespace channel_text {

std::string UrlEncode(std::string_view text, std::size_t limit) {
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
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  if (out.size() > outputLimit) return {};
  return out;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

std::string_view BufferText(const char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return {};
  const void* zero = std::memchr(buffer, '\0', size);
  return std::string_view(buffer, zero ? static_cast<const char*>(zero) - buffer : size);
}

}  // namespace channel_text
