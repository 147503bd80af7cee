// The stand-in driver's statement log, read back: on its own so that a
// program of another system (the Windows benchmark under Wine) can read the
// log the Linux driver writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// Parses one statement log (as written by the driver) into its texts.
inline std::vector<std::string> ParseStatementLog(std::string_view log) {
  // Each record is "<length>\n<text>\n", so texts with line breaks survive.
  std::vector<std::string> texts;
  size_t pos = 0;
  while (pos < log.size()) {
    const size_t eol = log.find('\n', pos);
    if (eol == std::string_view::npos) break;
    size_t length = 0;
    bool valid = eol > pos;
    for (size_t i = pos; i < eol && valid; ++i) {
      const char c = log[i];
      valid = c >= '0' && c <= '9' && length < (1u << 30);
      length = length * 10 + static_cast<size_t>(c - '0');
    }
    if (!valid || eol + 1 + length > log.size()) break;
    texts.emplace_back(log.substr(eol + 1, length));
    pos = eol + 1 + length + 1;
  }
  return texts;
}

}  // namespace standin
