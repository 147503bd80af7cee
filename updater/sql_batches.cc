#include "updater/sql_batches.h"

namespace updater {

std::vector<std::string_view> SplitSqlBatches(std::string_view script) {
  constexpr std::string_view kSeparator = "GO\r\n";
  std::vector<std::string_view> batches;
  std::size_t from = 0;
  for (;;) {
    const std::size_t go = script.find(kSeparator, from);
    if (go == std::string_view::npos) break;
    std::string_view batch = script.substr(from, go - from);
    const std::size_t first = batch.find_first_not_of("\t\n\r ");
    batches.push_back(first == std::string_view::npos ? batch.substr(batch.size())
                                                      : batch.substr(first));
    // The search goes on after "GO" and its CR; the LF starts the next batch
    // and is skipped with the other leading white space.
    from = go + 3;
  }
  return batches;
}

}  // namespace updater
