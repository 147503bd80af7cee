// The registry key's format, the opened key and the in-memory key: the same
// on every system. Where the key is kept is each system's own
// (file_registry.cc, win_registry.cc).
#include <cstring>
#include <string>

#include "platform/registry.h"

namespace platform {
namespace {

// Must be the text's first line byte for byte, a trailing carriage return aside; any other first
// line, another version number included, is kBadFormat.
constexpr std::string_view kMagicLine = "QORVU-REGISTRY 1";

// Either case is accepted; the -1 for any other character becomes kBadFormat in the parser.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string RegistryErrorText(const RegResult& result) {
  std::string text;
  switch (result.code) {
    case RegErrc::kOk: text = "success"; break;
    case RegErrc::kKeyMissing: text = "registry key not found"; break;
    case RegErrc::kNotFound: text = "registry value not found"; break;
    case RegErrc::kMoreData: text = "registry value longer than the buffer"; break;
    case RegErrc::kAccessDenied: text = "access to the registry file denied"; break;
    case RegErrc::kUnsafeFile:
      text = "registry file refused: it must be a regular file owned by root, this user or "
             "the service's account, readable by its owner only (mode 0600 or 0400)";
      break;
    case RegErrc::kBadFormat: text = "registry file damaged or of an unknown format"; break;
    case RegErrc::kBadName: text = "invalid registry value name"; break;
    case RegErrc::kTooLarge: text = "registry value or file too large"; break;
    case RegErrc::kIoError: text = "registry file input/output error"; break;
  }
  // sysError holds an errno value when the system call failed, e.g. kAccessDenied with EACCES
  // reads "access to the registry file denied (Permission denied)".
  if (result.sysError != 0) {
    text += " (";
    text += std::strerror(result.sysError);
    text += ")";
  }
  return text;
}

// Only printable ASCII without space and '=', because '=' splits a file line into name and hex;
// bytes above 0x7E fail one test or the other whether char is signed or not.
bool IsValidRegValueName(std::string_view name) {
  if (name.empty() || name.size() > kRegMaxNameLength) return false;
  for (char c : name) {
    if (c < 0x21 || c > 0x7E || c == '=') return false;
  }
  return true;
}

// One line per value: the name, '=' and each byte as two lowercase hex digits, so Port holding
// bytes 0x01 0xff becomes "Port=01ff"; an empty value gives "Port=", which ParseRegistryText reads
// back as an empty value.
std::string FormatRegistryText(const RegValues& values) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(kMagicLine);
  text += '\n';
  for (const auto& [name, value] : values) {
    text += name;
    text += '=';
    for (unsigned char byte : value) {
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
    }
    text += '\n';
  }
  return text;
}

RegResult ParseRegistryText(std::string_view text, RegValues* out) {
  // Filled aside so that a damaged file leaves the caller with no values
  // rather than with the ones before the damage.
  out->clear();
  RegValues parsed;
  RegValues* values = &parsed;
  if (text.size() > kRegMaxFileSize) return {RegErrc::kTooLarge, 0};
  bool first = true;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return {RegErrc::kBadFormat, 0};  // cut-off last line
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // Lines ending in CRLF are accepted, so a file edited on Windows still parses.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kMagicLine) return {RegErrc::kBadFormat, 0};
      first = false;
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return {RegErrc::kBadFormat, 0};
    std::string_view name = line.substr(0, eq);
    std::string_view hex = line.substr(eq + 1);
    if (!IsValidRegValueName(name) || hex.size() % 2 != 0) return {RegErrc::kBadFormat, 0};
    // The size is judged from the hex length before decoding, so an oversized line is refused
    // without building the value.
    if (hex.size() / 2 > kRegMaxValueSize) return {RegErrc::kTooLarge, 0};
    std::string value;
    value.reserve(hex.size() / 2);
    // Example: "A=4142" gives hi 4 and lo 1, then 4 and 2, so A holds "AB".
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      int hi = HexDigit(hex[i]);
      int lo = HexDigit(hex[i + 1]);
      if (hi < 0 || lo < 0) return {RegErrc::kBadFormat, 0};
      value += static_cast<char>((hi << 4) | lo);
    }
    if (!values->emplace(std::string(name), std::move(value)).second) {
      return {RegErrc::kBadFormat, 0};  // a name twice
    }
  }
  // A text with just the magic line is valid and yields no values.
  if (first) return {RegErrc::kBadFormat, 0};  // empty file
  out->swap(parsed);
  return {};
}

RegResult RegistryKey::Open(Registry& registry) { return registry.Load(&values_); }

// Sets length to the value's size even when it does not fit, so the caller can retry with that
// many bytes; kMoreData copies nothing. Reads only values_ as Open loaded them.
RegResult RegistryKey::Query(std::string_view name, void* buffer, std::size_t size,
                             std::size_t* length) const {
  auto it = values_.find(name);
  if (it == values_.end()) {
    *length = 0;
    return {RegErrc::kNotFound, 0};
  }
  *length = it->second.size();
  if (it->second.size() > size) return {RegErrc::kMoreData, 0};
  if (!it->second.empty()) std::memcpy(buffer, it->second.data(), it->second.size());
  return {};
}

RegResult SetRegistryValue(Registry& registry, std::string_view name, std::string_view value) {
  if (!IsValidRegValueName(name)) return {RegErrc::kBadName, 0};
  RegValues values;
  RegResult r = registry.Load(&values);
  // A missing key counts as empty, so the first set creates it; any other load failure returns
  // before Save, leaving a damaged file as it was.
  if (!r.ok() && r.code != RegErrc::kKeyMissing) return r;
  values[std::string(name)] = std::string(value);
  return registry.Save(values);
}

RegResult DeleteRegistryValue(Registry& registry, std::string_view name) {
  RegValues values;
  RegResult r = registry.Load(&values);
  if (!r.ok()) return r;
  auto it = values.find(name);
  if (it == values.end()) return {RegErrc::kNotFound, 0};
  values.erase(it);
  return registry.Save(values);
}

RegResult FakeRegistry::Load(RegValues* out) {
  out->clear();
  // A set loadFailure wins over exists, and out is left empty.
  if (loadFailure != RegErrc::kOk) return {loadFailure, 0};
  if (!exists) return {RegErrc::kKeyMissing, 0};
  *out = values;
  return {};
}

RegResult FakeRegistry::Save(const RegValues& in) {
  if (saveFailure != RegErrc::kOk) return {saveFailure, 0};
  // All names are checked before anything is stored, so a rejected set leaves values, exists and
  // saves unchanged.
  for (const auto& entry : in) {
    if (!IsValidRegValueName(entry.first)) return {RegErrc::kBadName, 0};
  }
  values = in;
  exists = true;
  ++saves;
  return {};
}

}  // namespace platform
