// Fetching 10,000 rows with bound columns and 10,000 cp_wc_mess_set calls,
// through the stand-in driver and, on a copy of the same data, through
// Debian's SQLite ODBC driver (plain SQL; the procedure becomes an INSERT).
// Both go through the unixODBC driver manager. Prints stand-in/reference
// throughput ratios at the end.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench/rate_reporter.h"
#include "testing/odbc/standin.h"
#include "tests/temp_folder.h"
#include "tools/demo_db/demo_db.h"

namespace {

constexpr int kRows = 10000;
constexpr const char* kReferenceDsn = "SqliteReference";

// Setup holds the temporary folder and the installation; ok stays false if any step returns early,
// and every benchmark then skips with "setup failed".
struct Setup {
  Setup();
  TempFolder folder;
  std::optional<standin::Installation> standin;
  bool ok = false;
};

// FetchRows requires exactly this many rows from each query, and Calls makes this many calls per
// iteration, so one iteration of any benchmark here is kRows items.
Setup::Setup() {
  std::string error;
  standin::Options options;
  options.wal = true;
  standin = standin::Installation::Create(folder.path(), options, &error);
  demo_db::DemoOptions demo;
  demo.accounts = 500;
  demo.consignments = kRows + 500;
  if (!standin || !demo_db::GenerateDemoDatabase(standin->qorvu_db(), standin->pandel_db(), demo, nullptr, &error)) {
    std::fprintf(stderr, "setup: %s\n", error.c_str());
    return;
  }
  const std::string reference = folder.path() + "/reference.db";
  // With default options, copy_file throws if reference.db already exists.
  std::filesystem::copy_file(standin->qorvu_db(), reference);
  // The reference driver beside ours in the same private configuration.
  std::ofstream(folder.path() + "/odbcinst.ini", std::ios::app)
      << "\n[SQLite3Reference]\nDriver=" << QORVU_SQLITEODBC_DRIVER << "\n";
  // The reference DSN points at the copy and uses WAL journaling, the same mode that options.wal
  // asked of the installation.
  std::ofstream(folder.path() + "/odbc.ini", std::ios::app)
      << "\n[" << kReferenceDsn << "]\nDriver=SQLite3Reference\nDatabase=" << reference
      << "\nStepAPI=1\nSyncPragma=NORMAL\nJournalMode=WAL\nTimeout=5000\n";
  // ok becomes true only when Activate succeeds, after every earlier step has passed.
  ok = standin->Activate(&error);
}

// As a function-local static, Setup is built once, on the first call; main makes that call before
// any benchmark runs.
Setup& Bench() {
  static Setup setup;
  return setup;
}

// Owns one ODBC 3 environment and one connection to a DSN, connected with no user or password. The
// destructor disconnects only when the connect succeeded, then frees the connection before the
// environment. Copies are deleted because two copies would free the same handles twice.
class Connection {
 public:
  explicit Connection(const std::string& dsn) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    ok_ = SQL_SUCCEEDED(SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn.c_str())), SQL_NTS, nullptr,
                                   0, nullptr, 0));
  }
  ~Connection() {
    if (ok_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool ok() const { return ok_; }
  SQLHDBC get() const { return dbc_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool ok_ = false;
};

// Each iteration allocates a statement, executes the query, binds the seven columns after
// execution, and counts rows by fetching to the end. The bound buffers are overwritten on every
// row, so only the last row's values remain.
void FetchRows(benchmark::State& state, const std::string& dsn, const std::string& sql) {
  if (!Bench().ok) return state.SkipWithError("setup failed");
  Connection db(dsn);
  if (!db.ok()) return state.SkipWithError("connect failed");
  SQLUINTEGER irid = 0, icid = 0, nstate = 0;
  char cnum[32], cdes[64];
  SQL_TIMESTAMP_STRUCT ddate{};
  double famount = 0;
  // One length/indicator slot per bound column, in column order 1 to 7.
  SQLLEN ind[7];
  for (auto _ : state) {
    SQLHSTMT s = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, db.get(), &s);
    if (!SQL_SUCCEEDED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      return state.SkipWithError("query failed");
    }
    SQLBindCol(s, 1, SQL_C_ULONG, &irid, 0, &ind[0]);
    SQLBindCol(s, 2, SQL_C_ULONG, &icid, 0, &ind[1]);
    SQLBindCol(s, 3, SQL_C_CHAR, cnum, sizeof cnum, &ind[2]);
    SQLBindCol(s, 4, SQL_C_CHAR, cdes, sizeof cdes, &ind[3]);
    SQLBindCol(s, 5, SQL_C_TYPE_TIMESTAMP, &ddate, sizeof ddate, &ind[4]);
    SQLBindCol(s, 6, SQL_C_DOUBLE, &famount, 0, &ind[5]);
    SQLBindCol(s, 7, SQL_C_ULONG, &nstate, 0, &ind[6]);
    int rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(s))) ++rows;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // A result set of any other size skips the benchmark rather than report a rate for different
    // work.
    if (rows != kRows) return state.SkipWithError("wrong row count");
    // Marks irid as used, so the writes the fetches make into it are not treated as dead.
    benchmark::DoNotOptimize(irid);
  }
  // For example, 40 iterations report 400,000 items; RateReporter keeps the resulting items per
  // second.
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Same columns in the same order as the reference query, but written with TOP and a three-part
// table name instead of LIMIT.
void BM_Fetch_Standin(benchmark::State& state) {
  FetchRows(state, "QorvuStandin",
            "SELECT TOP 10000 irid,icid,cnum,cdes,ddate,famount,nstate FROM qorvu.dbo.client_rec ORDER BY irid");
}
void BM_Fetch_SqliteOdbc(benchmark::State& state) {
  FetchRows(state, kReferenceDsn, "SELECT irid,icid,cnum,cdes,ddate,famount,nstate FROM client_rec ORDER BY irid LIMIT 10000");
}

// One call as the agent makes it: a statement per call, the return value
// bound as output, the statement freed afterwards.
void Calls(benchmark::State& state, const std::string& dsn, bool procedure) {
  if (!Bench().ok) return state.SkipWithError("setup failed");
  Connection db(dsn);
  if (!db.ok()) return state.SkipWithError("connect failed");
  char text[512];
  int n = 0;
  for (auto _ : state) {
    // n keeps counting across iterations, so the second argument never repeats. The first
    // argument, 1 + n % 500, stays in 1..500; for example, n = 500 gives 1.
    for (int i = 0; i < kRows; ++i, ++n) {
      SQLHSTMT s = SQL_NULL_HSTMT;
      SQLAllocHandle(SQL_HANDLE_STMT, db.get(), &s);
      SQLINTEGER iid = -1;
      SQLLEN ind = 0;
      if (procedure) {
        std::snprintf(text, sizeof text,
                      "{?=CALL qorvu.dbo.cp_wc_mess_set(%d,%d,%d,'%s','%s','%s','%s')}", 1 + n % 500, n, 6, "",
                      "oQvAbCdEfGhIjKlMnOpQrStUvWxY", "QV0100000001|Wang|2024-05-10 10:00|", "");
        // The leading ? of {?=CALL ...} is parameter 1, bound as output so that iid receives the
        // return value; 0 or less counts as a failed call.
        SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &iid, 0, &ind);
      } else {
        // The INSERT has no output parameter, so only its return code is checked.
        std::snprintf(text, sizeof text,
                      "INSERT INTO wc_mess(icid,iidref,ntype,cextra,copenid,cparam,curl,nstate,ddate) "
                      "VALUES(%d,%d,%d,'%s','%s','%s','%s',0,datetime('now','localtime'))",
                      1 + n % 500, n, 6, "", "oQvAbCdEfGhIjKlMnOpQrStUvWxY", "QV0100000001|Wang|2024-05-10 10:00|", "");
      }
      const SQLRETURN rc = SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(text), SQL_NTS);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      if (!SQL_SUCCEEDED(rc) || (procedure && iid <= 0)) return state.SkipWithError("call failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_WcMessSet_Standin(benchmark::State& state) { Calls(state, "QorvuStandin", true); }
void BM_WcMessInsert_SqliteOdbc(benchmark::State& state) { Calls(state, kReferenceDsn, false); }

// Fetch benchmarks run for at least one second. The call benchmarks run exactly 3 iterations,
// which is 30,000 calls each.
BENCHMARK(BM_Fetch_Standin)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Fetch_SqliteOdbc)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WcMessSet_Standin)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WcMessInsert_SqliteOdbc)->Unit(benchmark::kMillisecond)->Iterations(3);

// Prints one stand-in/reference ratio from the rates of the run.
void PrintRatio(const RateReporter& reporter, const char* what, const std::string& ours,
                const std::string& theirs) {
  // Rate gives 0 for a name that never reported, so nothing is printed instead of a division by
  // zero.
  const double a = reporter.Rate(ours), b = reporter.Rate(theirs);
  if (a <= 0 || b <= 0) return;
  std::printf("%s: stand-in %.0f/s, libsqliteodbc %.0f/s, ratio %.2f (target >= 0.67)\n", what, a, b,
              a / b);
}

}  // namespace

int main(int argc, char** argv) {
  Bench();  // configures the driver manager before any ODBC call
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These names must match the ones the library builds from the BENCHMARK options: MinTime(1.0)
  // adds /min_time:1.000 and Iterations(3) adds /iterations:3. Changing those options means
  // changing these strings.
  PrintRatio(reporter, "rows fetched", "BM_Fetch_Standin/min_time:1.000",
             "BM_Fetch_SqliteOdbc/min_time:1.000");
  PrintRatio(reporter, "cp_wc_mess_set calls", "BM_WcMessSet_Standin/iterations:3",
             "BM_WcMessInsert_SqliteOdbc/iterations:3");
  benchmark::Shutdown();
  return 0;
}
