/*
 * Unpacks a downloaded zlib update with zlib's one-shot uncompress, and runs a database script
 * batch by batch, so that one failing batch does not stop the ones after it. Each failure keeps
 * its batch number and the driver's first diagnostic.
 */
#include "updater/apply.h"

#include <zlib.h>

#include <climits>

#include "agent/db/statement.h"
#include "updater/sql_batches.h"

namespace updater {

bool Unpack(std::string_view packed, char* out, std::size_t capacity, std::size_t* length) {
  // uLong can be narrower than size_t, so sizes that do not fit are refused rather than cut short.
  if (packed.size() > ULONG_MAX || capacity > ULONG_MAX) return false;
  // The capacity goes in; uncompress writes the real unpacked length back into it.
  uLongf outLength = static_cast<uLongf>(capacity);
  const int rc = uncompress(reinterpret_cast<Bytef*>(out), &outLength,
                            reinterpret_cast<const Bytef*>(packed.data()),
                            static_cast<uLong>(packed.size()));
  if (rc != Z_OK) return false;
  *length = outLength;
  return true;
}

namespace {

// "[SQLSTATE] message" of a failed batch's first diagnostic record.
std::string BatchDiagnostic(SQLHSTMT statement) {
  SQLCHAR state[6] = {};
  SQLCHAR message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // Only the first diagnostic record is read.
  if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, statement, 1, state, &native, message,
                                   sizeof message, &length))) {
    return "no diagnostic";
  }
  return "[" + std::string(reinterpret_cast<char*>(state)) + "] " +
         std::string(reinterpret_cast<char*>(message));
}

}  // namespace

ScriptRun RunScriptBatches(const DbConnection& connection, std::string_view script) {
  ScriptRun run;
  std::string text;
  for (std::string_view batch : SplitSqlBatches(script)) {
    DbStatement statement;
    // Each batch gets a fresh statement, which is freed at the end of its loop step.
    if (!statement.Allocate(connection)) {
      run.handleFailed = true;
      return run;
    }
    // SQL_NTS needs a NUL-terminated text, and a string_view into the script has no terminator.
    text.assign(batch);
    // The counter is raised before executing, so failure numbers start at 1 and match the script
    // order.
    ++run.batches;
    // Executed here rather than through DbStatement::Execute, which frees the
    // statement on failure: the diagnostic is read from it first.
    const SQLRETURN rc =
        SQLExecDirect(statement.Handle(), reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
    if (!DbSucceeded(rc)) {
      ++run.errors;
      run.failures.push_back({run.batches, BatchDiagnostic(statement.Handle())});
    }
  }
  return run;
}

}  // namespace updater
