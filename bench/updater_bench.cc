// The update program's two heavy steps, each against a baseline of the same
// run: downloading a 24 MB component from the stand-in update server against
// curl fetching the same file, and applying a 2 MB script of 1,000 batches
// (unpack, split, execute) against executing the same 1,000 statements
// directly on the same connection. Prints both ratios at the end (target for
// the download: at most 1.5).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/db/db_settings.h"
#include "agent/db/statement.h"
#include "testing/odbc/standin.h"
#include "tests/temp_folder.h"
#include "tests/updater/update_server_process.h"
#include "updater/apply.h"
#include "updater/download.h"
#include "updater/sql_batches.h"

// The process environment, passed to posix_spawnp so each curl child runs with the same variables
// as this benchmark.
extern char** environ;

namespace {

constexpr std::size_t kComponentSize = 23999000;  // just inside the download buffer
// Each batch is one INSERT followed by a GO line, and BM_Script_Apply counts an iteration as good
// only if the run reports exactly this many batches.
constexpr int kBatches = 1000;

struct Setup {
  Setup() {
    std::string data(kComponentSize, '\0');
    // Fills the component with bytes that vary with the index instead of leaving it all zero.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    update_test::WriteFile(folder.path() + "/component.bin", data);
    server = std::make_unique<update_test::UpdateServerProcess>(folder.path(), folder.path() + "/none.json", "");
    // Each DownloadJob writes into this one buffer, and the component size is chosen to fit inside
    // it.
    buffer.resize(updater::kDownloadBufferSize);

    // A script of 1,000 batches of about 2 KB each.
    for (int i = 0; i < kBatches; ++i) {
      // About 2 KB per statement: 2000 copies of one letter that cycles with i, so i = 27 gives
      // 'a' + 1 = 'b'.
      std::string statement = "INSERT INTO qorvu.dbo.bench_apply(a,b) VALUES(" + std::to_string(i) + ",'" +
                              std::string(2000, static_cast<char>('a' + i % 26)) + "')";
      statements.push_back(statement);
      // The script holds the same statements as the vector, each ended by CRLF, GO and CRLF, so
      // both script benchmarks insert identical rows.
      script += statement + "\r\nGO\r\n";
    }
    std::vector<unsigned char> out(compressBound(script.size()));
    uLongf length = out.size();
    // length goes in as the capacity of out and comes back as the compressed size, which packed
    // keeps.
    compress(out.data(), &length, reinterpret_cast<const Bytef*>(script.data()), script.size());
    packed.assign(reinterpret_cast<char*>(out.data()), length);
    unpacked.reset(new char[updater::kUnpackBufferSize]);

    std::string error;
    standin = standin::Installation::Create(folder.path(), {}, &error);
    // The && chain stops at the first failure, so the DSN is set only after the installation is
    // activated, and the connection is opened last; only Create and Activate fill error, so a
    // later failure prints empty text.
    ok = server->ok() && standin && standin->Activate(&error) && CreateDbEnvironment() &&
         SetDbSetting(g_szDsn, standin->dsn()) && SetDbSetting(g_szUid, "sa") && connection.Open();
    if (!ok) std::fprintf(stderr, "setup failed: %s\n", error.c_str());
  }
  // Drop and create, so each timed iteration inserts into an empty table.
  void ResetTable() {
    RunChange(connection, "DROP TABLE IF EXISTS qorvu.dbo.bench_apply");
    RunChange(connection, "CREATE TABLE qorvu.dbo.bench_apply(a INT, b VARCHAR(4000))");
  }
  TempFolder folder;
  std::unique_ptr<update_test::UpdateServerProcess> server;
  std::vector<char> buffer;
  std::string script;
  std::string packed;
  std::unique_ptr<char[]> unpacked;
  std::vector<std::string> statements;
  std::optional<standin::Installation> standin;
  DbConnection connection;
  bool ok = false;
};

// A function-local static, so setup runs inside the first benchmark and not before main.
Setup& Bench() {
  static Setup setup;
  return setup;
}

void BM_Download_Updater(benchmark::State& state) {
  Setup& s = Bench();
  if (!s.ok) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    updater::DownloadJob job;
    job.server = {"127.0.0.1", static_cast<std::uint16_t>(s.server->port())};
    job.path = "/component.bin";
    job.buffer = s.buffer.data();
    job.phase = 7;
    int reports = 0;
    const int code = updater::RunDownload(platform::Network::Default(), &job, [&](int, int) { ++reports; });
    // An iteration fails on a nonzero code or on any byte count other than the full component.
    if (code != 0 || job.received != static_cast<int>(kComponentSize)) state.SkipWithError("download failed");
    benchmark::DoNotOptimize(reports);
  }
}

void BM_Download_Curl(benchmark::State& state) {
  Setup& s = Bench();
  if (!s.ok) return state.SkipWithError("setup failed");
  const std::string url = "http://127.0.0.1:" + std::to_string(s.server->port()) + "/component.bin";
  // -f makes curl exit nonzero on an HTTP error status, and -o /dev/null discards the body.
  std::vector<std::string> args = {"curl", "-s", "-f", "-o", "/dev/null", url};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must outlive every spawn below.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = -1;
    int status = -1;
    // A failed spawn, a failed wait and any nonzero status, whether from an exit code or a signal,
    // all count as a failure.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 || ::waitpid(pid, &status, 0) < 0 ||
        status != 0) {
      state.SkipWithError("curl failed");
    }
  }
}

// Times `apply` on an empty table, once per iteration.
template <typename Apply>
void ScriptBenchmark(benchmark::State& state, Apply apply) {
  Setup& s = Bench();
  if (!s.ok) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    // The table reset is left out of the measured time.
    state.PauseTiming();
    s.ResetTable();
    state.ResumeTiming();
    if (!apply(s)) state.SkipWithError("the script failed");
  }
}

void BM_Script_Apply(benchmark::State& state) {
  ScriptBenchmark(state, [](Setup& s) {
    std::size_t length = 0;
    // The limit given to Unpack is one byte less than the buffer.
    if (!updater::Unpack(s.packed, s.unpacked.get(), updater::kUnpackBufferSize - 1, &length)) return false;
    const updater::ScriptRun run =
        updater::RunScriptBatches(s.connection, std::string_view(s.unpacked.get(), length));
    return run.batches == kBatches && run.errors == 0;
  });
}

// The baseline runs the same statements, one DbStatement each, with no unpacking or batch
// splitting.
void BM_Script_Direct(benchmark::State& state) {
  ScriptBenchmark(state, [](Setup& s) {
    for (const std::string& statement : s.statements) {
      DbStatement st;
      if (!st.Allocate(s.connection) || !st.Execute(statement.c_str())) return false;
    }
    return true;
  });
}

// Fixed iteration counts, measured in wall-clock time, since curl runs in a child process and the
// server in another.
BENCHMARK(BM_Download_Updater)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Download_Curl)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Script_Apply)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Script_Direct)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Keeps the adjusted real time of each run under its full name, then prints the runs as the
    // console reporter does.
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const char* what, const std::string& a, const std::string& b, const char* target) {
    auto x = Find(a);
    auto y = Find(b);
    // A time that was never recorded comes back as -1, so a skipped benchmark prints a note
    // instead of a ratio.
    if (x <= 0 || y <= 0) {
      std::printf("%s: no figure (a benchmark failed)\n", what);
      return;
    }
    std::printf("%s: %.1f ms against %.1f ms, ratio %.2f%s\n", what, x, y, x / y, target);
  }

 private:
  double Find(const std::string& prefix) const {
    for (const auto& [name, time] : times_) {
      // Matches by prefix, because the reported name carries suffixes after the function name; the
      // map is ordered, so the first match in name order wins.
      if (name.rfind(prefix, 0) == 0) return time;
    }
    return -1;
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("24 MB download, updater / curl", "BM_Download_Updater", "BM_Download_Curl",
                      " (target <= 1.5)");
  reporter.PrintRatio("2 MB script of 1,000 batches, apply / direct statements", "BM_Script_Apply",
                      "BM_Script_Direct", "");
  // The connection is closed before the database environment is freed.
  Bench().connection.Close();
  FreeDbEnvironment();
  return 0;
}
