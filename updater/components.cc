/*
 * Holds the fixed table of known components and parses the update server's list file. The file
 * starts with the database version, and later on the web version. After a "--BEGIN--" marker comes
 * one line per component position: the version, then tab-separated key, third field and
 * description. ParseListFile fills the caller's UpdateComponent array in place and relies on each
 * installedVersion being set beforehand. A component that is not newer gets only its newVersion.
 * The first malformed line stops the parsing, leaving all later positions untouched.
 */
#include "updater/components.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater/texts.h"

namespace updater {
namespace {

using namespace updater_text;

constexpr ComponentInfo kComponents[] = {
    {"Server", kNameServer, "CSQorvuServer.exe", "CSQorvuServer", kKindServer, 21},
    {"Agent", kNameAgent, "CSQorvuAgent.exe", "CSQorvuAgent", kKindAgent, 61},
    {"Pandel", kNamePandel, "Pandel.dll", "W3SVC", kKindWebModule, 101},
    {"Message", kNameMessage, "CSQorvuMessage.exe", "CSQorvuMessage", kKindMessage, 31},
    {"Quenda", kNameQuenda, "Quenda.dll", "", kKindDataInterface, 87},
    {"Tessalym", kNameTessaly, "CSTessaly.exe", "CSTessaly", kKindTessaly, 32},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The integer at the start of text, as atoi reads it (leading white space
// and a sign allowed), saturated instead of overflowing.
int LeadingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    // The value is clamped at each digit, so value * 10 + 9 always fits in a long long. A negative
    // number saturates at -2147483647.
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

const ComponentInfo* FindComponent(std::string_view key) {
  for (const ComponentInfo& info : kComponents) {
    if (key == info.key) return &info;
  }
  return nullptr;
}

void CopyField(std::string_view text, char* field, std::size_t size) {
  if (size == 0) return;
  // One byte is always kept for the NUL; a field of size 0 is left untouched.
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

int ScaledVersion(std::string_view text, int scale) {
  // strtod needs a terminated text; a version never needs more than a few
  // dozen characters, and a longer run of digits only saturates.
  std::string copy(text.substr(0, 64));
  // strtod reads the leading number and stops at the first character that does not belong to it.
  // For example, "2.5" with scale 10 gives 25.
  const double value = std::strtod(copy.c_str(), nullptr) * scale;
  // This test is false for NaN as well, which gives 0. Too large a value gives INT_MAX, and too
  // small a value gives 0.
  if (!(value > -2147483648.0 && value < 2147483647.0)) return value > 0 ? 0x7FFFFFFF : 0;
  return static_cast<int>(value);
}

ListFileResult ParseListFile(std::string_view text, UpdateComponent (&components)[kComponentCount],
                             std::string_view webFolder) {
  ListFileResult result;
  result.latestDbVersion = ScaledVersion(text, 100);
  // From the sixth character on, the first digit starts the web version.
  for (std::size_t i = 5; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      result.latestWebVersion = ScaledVersion(text.substr(i), 10);
      break;
    }
  }
  std::size_t at = text.find("--BEGIN--");
  // Without the marker, only the two versions are returned, and hasBegin stays false.
  if (at == std::string_view::npos) return result;
  result.hasBegin = true;

  for (int position = 0; position < kComponentCount; ++position) {
    // Each component is on the line after the previous one (the first after
    // the marker's line).
    std::size_t lineFeed = text.find('\n', at);
    if (lineFeed == std::string_view::npos) break;
    std::string_view line = text.substr(lineFeed + 1);
    at = lineFeed + 1;

    UpdateComponent& c = components[position];
    c.newVersion = LeadingInt(line);
    // A component that is not newer is not looked up further; the next position is read from the
    // next line.
    if (c.newVersion <= c.installedVersion) continue;
    c.needsUpdate = true;
    result.needsUpdate = true;

    const std::size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) break;
    const std::size_t tab2 = line.find('\t', tab1 + 1);
    // The key ends at the second tab or at the line end, whichever comes first. With neither, npos
    // makes substr run to the end of the text.
    const std::size_t keyEnd = std::min(tab2, line.find('\n', tab1 + 1));
    const ComponentInfo* info = FindComponent(line.substr(tab1 + 1, keyEnd - tab1 - 1));
    if (info == nullptr) break;
    CopyField(info->displayName, c.displayName);
    CopyField(info->fileName, c.fileName);
    CopyField(info->serviceName, c.serviceName);
    c.kind = info->kind;
    c.seconds = info->seconds;
    if (info->kind == kKindWebModule || info->kind == kKindDataInterface) {
      CopyField(webFolder, c.folder);
      (info->kind == kKindWebModule ? result.webModuleIndex : result.dataInterfaceIndex) = position;
    }
    const std::size_t lineEnd = line.find('\n');
    // The second tab must be on this line, not on a following one.
    if (tab2 == std::string_view::npos || tab2 > lineEnd) break;
    const std::size_t tab3 = line.find('\t', tab2 + 1);
    if (tab3 == std::string_view::npos || tab3 > lineEnd) break;
    // On a final line with no line feed, the third field and the description stay empty.
    if (lineEnd == std::string_view::npos) break;
    CopyField(line.substr(tab2 + 1, tab3 - tab2 - 1), c.field3);
    CopyField(line.substr(tab3 + 1, lineEnd - tab3 - 1), c.description);
  }
  return result;
}

}  // namespace updater
