// One update run over a generated backlog of about 10,000 new events through
// the stand-in courier database, against the floor of the same work done
// directly through ODBC in the same run: the same main queries (every row
// fetched) and as many cp_wc_mess_set calls as the run queued. Also the peak
// resident memory of a process that does one update run, against a process
// that only connects. Targets: run time within 1.15 times the floor, peak
// memory under 16 MB.
//
//   update_run_bench [consignments] [history]
//
// consignments: the backlog's size (default 14000, about 7,700 events).
// history: sent rows of earlier days already in the queue table (default 0),
// against which every scanner's NOT EXISTS runs; the run's time should
// follow the new events, not the history. Backlogs above 14000 consignments
// are measured in one round instead of five.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "agent/compose/mess_channel.h"
#include "agent/db/connection.h"
#include "agent/db/db_settings.h"
#include "agent/db/statement.h"
#include "agent/host/config/settings.h"
#include "agent/host/workers.h"
#include "agent/text/encoding.h"
#include "testing/odbc/standin.h"
#include "tools/demo_db/demo_db.h"
#include "bench/update_run_common.h"

namespace {

using namespace update_run_bench;

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

void Restore(const standin::Installation& inst, const std::string& backup) {
  std::error_code ec;
  std::filesystem::remove(inst.qorvu_db() + "-wal", ec);
  std::filesystem::remove(inst.qorvu_db() + "-shm", ec);
  CopyFile(backup, inst.qorvu_db());
  inst.ClearStatements();
}

// Child mode: one update run (or only a connection) in a fresh process.
int Child(const std::string& mode) {
  if (!Connect(std::getenv("QORVU_BENCH_DSN"))) return 2;
  if (mode == "--child-run") {
    if (!LoadDemoModels(QORVU_SOURCE_DIR "/tools/demo_config/WeChat_Mess.txt")) return 3;
    MessUpdateProc(DefaultScannerChain(), platform::Env::Default());
  } else {
    DbConnection c;
    if (!c.Open()) return 4;
  }
  FreeDbEnvironment();
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) std::printf("%ld\n", std::atol(line.c_str() + 6));
  }
  return 0;
}

// Peak resident memory (KiB) of a child process running this program in
// mode, as the child itself reads it (VmHWM) at its end and prints it. The
// rusage of a forked child would also count the pages of the parent it was
// copied from before its exec, which for a large backlog is most of it.
long ChildPeakKiB(const char* self, const char* mode) {
  const std::string command = std::string("'") + self + "' " + mode;
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  return pclose(child) == 0 ? kib : -1;
}

// count sent rows of earlier days, of the scanners' types, on consignments
// that are not in the backlog (iidref below 0), written straight into the
// stand-in's database file.
bool AddHistory(const std::string& db, long count, std::string* error) {
  sqlite3* handle = nullptr;
  if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) {
    *error = "cannot open " + db;
    sqlite3_close(handle);
    return false;
  }
  const std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
      std::to_string(count) +
      ") INSERT INTO wc_mess(icid,nstate,ntype,iidref,copenid,cparam,ctext,msgid,ddate,dsdate) "
      "SELECT i%5000,1,i%25,-i,'oAAAAAAAAAAAAAAAAAAAAAAAAAA1','SF|2026-01-01|x|','x','1',"
      "datetime('2026-01-01','+'||(i%300)||' days'),datetime('2026-01-01','+'||(i%300)||' days') "
      "FROM n";
  char* message = nullptr;
  const bool ok = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
  if (!ok) *error = message ? message : "history insert failed";
  sqlite3_free(message);
  sqlite3_close(handle);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]).rfind("--child", 0) == 0) return Child(argv[1]);
  const int consignments = argc > 1 ? std::atoi(argv[1]) : 14000;
  const long history = argc > 2 ? std::atol(argv[2]) : 0;
  const int rounds = consignments > 14000 ? 1 : 5;

  const std::string folder =
      (std::filesystem::temp_directory_path() / ("qorvu-update-bench-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(folder);
  std::string error;
  auto inst = standin::Installation::Create(folder, {}, &error);
  if (!inst || !inst->Activate(&error)) {
    std::fprintf(stderr, "update_run_bench: %s\n", error.c_str());
    return 1;
  }
  demo_db::DemoOptions options;
  options.accounts = std::max(50, consignments / 10);
  options.consignments = consignments;
  demo_db::DemoCounts counts;
  if (!demo_db::GenerateDemoDatabase(inst->qorvu_db(), inst->pandel_db(), options, &counts,
                                     &error)) {
    std::fprintf(stderr, "update_run_bench: %s\n", error.c_str());
    return 1;
  }
  if (history > 0 && !AddHistory(inst->qorvu_db(), history, &error)) {
    std::fprintf(stderr, "update_run_bench: %s\n", error.c_str());
    return 1;
  }
  const std::string backup = folder + "/qorvu.backlog.db";
  CopyFile(inst->qorvu_db(), backup);
  setenv("QORVU_BENCH_DSN", inst->dsn().c_str(), 1);

  if (!Connect(inst->dsn()) ||
      !LoadDemoModels(QORVU_SOURCE_DIR "/tools/demo_config/WeChat_Mess.txt")) {
    std::fprintf(stderr, "update_run_bench: cannot connect or load the demo models\n");
    return 1;
  }

  std::vector<double> runs, floors;
  std::uint32_t events = 0;
  for (int round = 0; round < rounds; ++round) {
    Restore(*inst, backup);
    const std::uint32_t before = PendingRows();
    const Clock::time_point start = Clock::now();
    MessUpdateProc(DefaultScannerChain(), platform::Env::Default());
    runs.push_back(Seconds(start));
    events = PendingRows() - before;
    const std::vector<std::string> queries = MainQueries(inst->Statements());

    Restore(*inst, backup);
    floors.push_back(Floor(queries, events));
  }
  Restore(*inst, backup);
  const long runKiB = ChildPeakKiB(argv[0], "--child-run");
  const long connectKiB = ChildPeakKiB(argv[0], "--child-connect");
  FreeDbEnvironment();

  const double run = Median(runs);
  const double floor = Median(floors);
  std::printf("backlog: %d consignments, %ld sent rows of earlier days, %u events queued by one "
              "update run\n",
              counts.consignments, history, events);
  std::printf("update run:  %.3f s  (%.0f events/s)\n", run, events / run);
  std::printf("floor:       %.3f s  (same main queries + %u cp_wc_mess_set calls)\n", floor,
              events);
  std::printf("ratio run/floor: %.2f  (target <= 1.15)\n", run / floor);
  std::printf("peak memory: update run %.1f MB, connect only %.1f MB, ratio %.2f  (target < 16 MB)\n",
              runKiB / 1024.0, connectKiB / 1024.0,
              connectKiB > 0 ? static_cast<double>(runKiB) / connectKiB : 0.0);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
