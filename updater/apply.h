// Applying a downloaded update: unpacking the zlib stream, running a
// database script batch by batch. Program files are replaced through
// platform::ProgramFiles.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agent/db/connection.h"

namespace updater {

// Size of the unpack buffer: the largest unpacked update.
inline constexpr std::size_t kUnpackBufferSize = 50000000;

// Decodes one zlib stream (RFC 1950) into out with zlib's one-shot
// uncompress. False for corrupt or truncated data or an output larger than
// capacity.
bool Unpack(std::string_view packed, char* out, std::size_t capacity, std::size_t* length);

struct ScriptRun {
  bool handleFailed = false;  // a batch could not get a statement handle: the item fails
  int batches = 0;            // batches executed
  int errors = 0;             // of those, the failed ones
  struct Failure {
    int batch;               // from 1, in script order
    std::string diagnostic;  // "[SQLSTATE] message" of the driver
  };
  std::vector<Failure> failures;
};

// Executes every batch of the script (see SplitSqlBatches) on its own
// statement; a failed batch is counted and the next one runs.
ScriptRun RunScriptBatches(const DbConnection& connection, std::string_view script);

}  // namespace updater
