#include "updater/apply.h"

#include <zlib.h>

#include <climits>

#include "agent/db/statement.h"
#include "platform/program_file.h"
#include "updater/sql_batches.h"

namespace updater {

bool Unpack(std::string_view packed, char* out, std::size_t capacity, std::size_t* length) {
  if (packed.size() > ULONG_MAX || capacity > ULONG_MAX) return false;
  uLongf outLength = static_cast<uLongf>(capacity);
  const int rc = uncompress(reinterpret_cast<Bytef*>(out), &outLength,
                            reinterpret_cast<const Bytef*>(packed.data()),
                            static_cast<uLong>(packed.size()));
  if (rc != Z_OK) return false;
  *length = outLength;
  return true;
}

ScriptRun RunScriptBatches(const DbConnection& connection, std::string_view script) {
  ScriptRun run;
  std::string text;
  for (std::string_view batch : SplitSqlBatches(script)) {
    DbStatement statement;
    if (!statement.Allocate(connection)) {
      run.handleFailed = true;
      return run;
    }
    text.assign(batch);
    ++run.batches;
    if (!statement.Execute(text.c_str())) ++run.errors;
  }
  return run;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view data, std::string* error) {
  return platform::ReplaceProgramFile(path, data, error);
}

}  // namespace updater
