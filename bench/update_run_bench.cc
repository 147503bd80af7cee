// One update run over a generated backlog of about 10,000 new events through
// the stand-in courier database, against the floor of the same work done
// directly through ODBC in the same run: the same main queries (every row
// fetched) and as many cp_wc_mess_set calls as the run queued. Also the peak
// resident memory of a process that does one update run, against a process
// that only connects. Targets: run time within 1.5 times the floor, peak
// memory under 16 MB.
//
//   update_run_bench [consignments]   (default 14000, about 10,000 events)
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
  return 0;
}

// Peak resident memory (KiB) of a child process running this program in mode.
long ChildPeakKiB(const char* self, const char* mode) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(self, self, mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]).rfind("--child", 0) == 0) return Child(argv[1]);
  const int consignments = argc > 1 ? std::atoi(argv[1]) : 14000;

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
  for (int round = 0; round < 3; ++round) {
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
  std::printf("backlog: %d consignments, %u events queued by one update run\n",
              counts.consignments, events);
  std::printf("update run:  %.3f s  (%.0f events/s)\n", run, events / run);
  std::printf("floor:       %.3f s  (same main queries + %u cp_wc_mess_set calls)\n", floor,
              events);
  std::printf("ratio run/floor: %.2f  (target <= 1.5)\n", run / floor);
  std::printf("peak memory: update run %.1f MB, connect only %.1f MB, ratio %.2f  (target < 16 MB)\n",
              runKiB / 1024.0, connectKiB / 1024.0,
              connectKiB > 0 ? static_cast<double>(runKiB) / connectKiB : 0.0);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
