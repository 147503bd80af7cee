// One update run under Windows (Wine): CSTessaly's scanners through odbc32
// (which Wine hands to unixODBC and the stand-in driver), against the floor
// of the same main queries and queue inserts through the same driver in the
// same run. bench/windows_update_run.sh prepares the backlog with the Linux
// tools and runs it.
//   windows_update_run_bench DSN QORVU_DB BACKUP_DB STATEMENT_LOG MODELS [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/host/workers.h"
#include "bench/update_run_common.h"
#include "platform/env.h"
#include "testing/odbc/statement_log.h"

namespace {

using namespace update_run_bench;

// The backlog as it was before the run, and an empty statement log.
bool Restore(const std::string& db, const std::string& backup, const std::string& log) {
  std::error_code ec;
  std::filesystem::remove(db + "-wal", ec);
  std::filesystem::remove(db + "-shm", ec);
  std::filesystem::remove(db, ec);  // copy_file's overwrite is not to be relied on with mingw
  std::filesystem::copy_file(backup, db, ec);
  if (ec) std::fprintf(stderr, "windows_update_run_bench: %s: %s\n", db.c_str(), ec.message().c_str());
  std::ofstream(log, std::ios::binary | std::ios::trunc);
  return !ec;
}

std::vector<std::string> Statements(const std::string& log) {
  std::ifstream in(log, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return standin::ParseStatementLog(content.str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("usage: windows_update_run_bench DSN QORVU_DB BACKUP_DB STATEMENT_LOG MODELS [rounds]\n",
               stderr);
    return 2;
  }
  const std::string dsn = argv[1], db = argv[2], backup = argv[3], log = argv[4];
  const int rounds = argc > 6 ? std::max(1, std::atoi(argv[6])) : 3;
  if (!Connect(dsn) || !LoadDemoModels(argv[5])) {
    std::fprintf(stderr, "windows_update_run_bench: cannot connect or load the models\n");
    return 1;
  }
  std::vector<double> runs, floors;
  std::uint32_t events = 0;
  for (int round = 0; round < rounds; ++round) {
    if (!Restore(db, backup, log)) return 1;
    const std::uint32_t before = PendingRows();
    const Clock::time_point start = Clock::now();
    MessUpdateProc(DefaultScannerChain(), platform::Env::Default());
    runs.push_back(Seconds(start));
    events = PendingRows() - before;
    const std::vector<std::string> queries = MainQueries(Statements(log));
    if (!Restore(db, backup, log)) return 1;
    floors.push_back(Floor(queries, events));
  }
  Restore(db, backup, log);
  FreeDbEnvironment();
  const double run = Median(runs), floor = Median(floors);
  std::printf("update run (Windows): %.3f s for %u events (%.0f events/s)\n", run, events,
              events / run);
  std::printf("floor (Windows):      %.3f s  (same main queries + %u cp_wc_mess_set calls)\n",
              floor, events);
  std::printf("ratio run/floor (Windows): %.2f\n", run / floor);
  return 0;
}
