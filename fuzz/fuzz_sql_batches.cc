// The GO splitter over any script: every batch lies inside the script, in
// order, and starts with no white space the splitter skips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/sql_batches.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  const char* previous = script.data();
  for (std::string_view batch : updater::SplitSqlBatches(script)) {
    if (batch.data() < previous || batch.data() + batch.size() > script.data() + script.size()) std::abort();
    if (!batch.empty() && (batch[0] == ' ' || batch[0] == '\t' || batch[0] == '\r' || batch[0] == '\n')) {
      std::abort();
    }
    if (batch.data()[batch.size()] != 'G') std::abort();  // each batch ends at its "GO\r\n"
    previous = batch.data() + batch.size();
  }
  return 0;
}
