// Splitting a database script into the batches that are executed one by one.
#pragma once

#include <string_view>
#include <vector>

namespace updater {

// Every batch of a script: the text before each "GO\r\n" (exact case,
// anywhere, also at the end of a name), without its leading TAB, LF, CR and
// space characters. Text after the last "GO\r\n" is no batch. The views point
// into script.
std::vector<std::string_view> SplitSqlBatches(std::string_view script);

}  // namespace updater
