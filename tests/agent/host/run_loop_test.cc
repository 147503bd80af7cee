// The run loop, its workers and the stop request, with a fake clock, fake
// service facilities and the stand-in courier database behind the real
// unixODBC driver manager.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/db/connection.h"
#include "agent/db/db_settings.h"
#include "agent/db/statement.h"
#include "agent/host/agent_app.h"
#include "agent/host/config/settings.h"
#include "agent/host/log/daily_log.h"
#include "agent/host/workers.h"
#include "platform/fake_env.h"
#include "platform/registry.h"
#include "shared/reg_settings.h"
#include "testing/odbc/standin.h"
#include "tests/agent/standin_db.h"
#include "tests/standin_environment.h"
#include "tests/temp_folder.h"

namespace {

using standin_test::Standin;

const auto* const kStandin = standin_test::AddStandinEnvironment({}, FreeDbEnvironment);

using platform::LocalTime;

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    std::string error;
    ASSERT_TRUE(Standin().ResetDatabases(&error)) << error;
    Standin().ClearStatements();
    ASSERT_TRUE(standin_test::PointAgentAtStandin());
    env_.SetLocalTime({2026, 12, 9, 8, 0, 0, 0});
    g_log.SetEnv(&env_);
    g_log.SetFolder((tmp_.path() + "/").c_str(), "LOG_WC", true);
    g_log.SetEcho([this](std::string_view entry) {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.emplace_back(entry.substr(entry.find(']') + 1));
    });
    ForgetDbReachability();
    // Whatever an earlier test left, the token starts taken.
    while (g_evWorker.Wait(0)) {
    }
    g_nPackLastHour = g_nArrearsLastHour = 0;
  }
  void TearDown() override {
    g_log.SetEcho(nullptr);
    g_log.SetJournal(nullptr);
    g_log.SetFolder("/nonexistent-qorvu/", "LOG_WC", false);
    g_log.SetEnv(platform::Env::Default());
    g_evWorker.Set();
    ResetSettings();
  }

  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  // The worker kinds in the order their begin lines were logged: 'U' or 'S'.
  std::string Jobs() {
    std::string jobs;
    for (const std::string& e : Entries()) {
      if (e == "***Begin MessUpdateProc") jobs += 'U';
      if (e == "***Begin MessSendProc") jobs += 'S';
    }
    return jobs;
  }

  // Hooks of a loop that ticks without sleeping: each wait moves the fake
  // clock on by its time-out, and the stop event is signalled after `ticks`
  // waits. Jobs run at once on the loop's thread; the network starts.
  RunLoopHooks FakeHooks(int ticks) {
    RunLoopHooks hooks;
    hooks.waitStop = [this, ticks](unsigned ms) {
      if (++waits_ > ticks) return 1;
      env_.Advance(ms);
      return 0;
    };
    hooks.startThread = [](std::function<void()> job) {
      job();
      return true;
    };
    hooks.initNetwork = [] { return 1; };
    return hooks;
  }

  // The fake facilities of an application.
  AgentAppDeps Deps() {
    AgentAppDeps deps;
    deps.env = &env_;
    deps.registry = &registry_;
    deps.host = ServiceHostDeps{&manager_, &eventLog_, &console_, &env_};
    return deps;
  }

  // InitInstance with the program's name and, when given, one switch.
  static bool Init(CAgentApp& app, std::string action = {}) {
    char prog[] = "CSTessaly";
    char* argv[] = {prog, action.empty() ? nullptr : action.data(), nullptr};
    return app.InitInstance(action.empty() ? 1 : 2, argv);
  }

  // An application on fake facilities whose loop runs on FakeHooks(ticks).
  std::unique_ptr<CAgentApp> MakeApp(int ticks) {
    auto app = std::make_unique<CAgentApp>(Deps());
    app->SetRunLoopHooks(FakeHooks(ticks));
    return app;
  }

  TempFolder tmp_;
  platform::FakeClockEnv env_;
  platform::FakeRegistry registry_;
  platform::FakeServiceManager manager_;
  platform::FakeEventLog eventLog_;
  platform::FakeConsole console_;
  int waits_ = 0;
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

TEST_F(RunLoopTest, UpdateEveryLoopMinuteSendAtTheOtherTicks) {
  g_nLoopMinute = 1;
  auto app = MakeApp(13);
  app->Run();
  EXPECT_EQ(Jobs(), "USSSSSUSSSSSU");
  const std::vector<std::string> e = Entries();
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e.front(), "Begin Running...");
  EXPECT_EQ(e.back(), "End Running!!!");
}

// Regression: the mirror began in Run, so the start-up (DoInit, the
// summary, "InitInstance() ok.") never reached the journal.
TEST_F(RunLoopTest, AServiceRunMirrorsItsMainLogToTheJournalFromTheFirstEntry) {
  g_nLoopMinute = 1;
  registry_.exists = true;
  env_.SetProgramPath(tmp_.path() + "/bin/CSTessaly");
  ASSERT_TRUE(env_.CreateFolder(tmp_.path() + "/bin"));
  manager_.startedByManager = true;
  std::vector<std::string> journal;
  AgentAppDeps deps = Deps();
  deps.journal = [&journal](std::string_view utf8) { journal.emplace_back(utf8); };
  CAgentApp app(deps);
  app.SetRunLoopHooks(FakeHooks(1));
  EXPECT_FALSE(Init(app));
  EXPECT_EQ(app.ExitStatus(), kExitOk);
  g_log.SetJournal(nullptr);
  ASSERT_GE(journal.size(), 8u);
  EXPECT_EQ(journal[0], "Try DoInit()...");
  EXPECT_EQ(journal[1], tmp_.path() + "/bin/TessalyAgent.ini");
  EXPECT_EQ(journal[2], "Init end");
  EXPECT_EQ(journal[3].rfind("Days=3\nMaxRec=10000\n", 0), 0u) << journal[3];
  EXPECT_EQ(journal[4], "DoInit() OK!");
  EXPECT_EQ(journal[5], "InitInstance() ok.");
  EXPECT_EQ(journal[6], "Begin Running...");
  EXPECT_EQ(journal.back(), "End Running!!!");
}

TEST_F(RunLoopTest, TenMinutesGiveOneUpdateInSixtyTicks) {
  g_nLoopMinute = 10;
  auto app = MakeApp(121);
  app->Run();
  const std::string jobs = Jobs();
  ASSERT_EQ(jobs.size(), 121u);
  EXPECT_EQ(jobs[0], 'U');
  EXPECT_EQ(jobs[60], 'U');
  EXPECT_EQ(jobs[120], 'U');
  EXPECT_EQ(std::count(jobs.begin(), jobs.end(), 'U'), 3);
}

TEST_F(RunLoopTest, NoWorkerBeforeTheProbeSucceeds) {
  g_nLoopMinute = 1;
  auto app = MakeApp(5);
  int probes = 0;
  RunLoopHooks hooks = FakeHooks(5);
  hooks.probe = [&probes] { return ++probes >= 3 ? 1 : 0; };  // fails at start and once more
  app->SetRunLoopHooks(hooks);
  app->Run();
  EXPECT_EQ(probes, 3);
  EXPECT_EQ(Jobs(), "USS");  // the counter did not move while probing
}

TEST_F(RunLoopTest, RealProbeReadsTheDetailSuffix) {
  EXPECT_EQ(LoadDictionarySettings(), 1);
  EXPECT_STREQ(g_szDetailSuffix, "");

  DbConnection c;
  ASSERT_TRUE(c.Open());
  ASSERT_TRUE(DbSucceeded(RunChange(
      c, "INSERT INTO qorvu.dbo.sys_dict (dcname, dcvalue) VALUES ('55', '0')")));
  EXPECT_EQ(LoadDictionarySettings(), 1);
  EXPECT_STREQ(g_szDetailSuffix, "") << "a value not beginning with 1 keeps it empty";

  ASSERT_TRUE(DbSucceeded(RunChange(c, "UPDATE qorvu.dbo.sys_dict SET dcvalue='1' WHERE dcname='55'")));
  EXPECT_EQ(LoadDictionarySettings(), 1);
  EXPECT_STREQ(g_szDetailSuffix, "_en");

  ASSERT_TRUE(SetDbSetting(g_szDsn, "NoSuchQorvuDsn"));
  EXPECT_EQ(LoadDictionarySettings(), 0);
}

TEST_F(RunLoopTest, BusyTokenSkipsTheTickAndTheJobIsNotKept) {
  g_nLoopMinute = 1;
  auto app = MakeApp(4);
  std::vector<std::function<void()>> held;
  RunLoopHooks hooks = FakeHooks(4);
  hooks.startThread = [&held](std::function<void()> job) {
    held.push_back(std::move(job));  // the worker is still "running"
    return true;
  };
  app->SetRunLoopHooks(hooks);
  app->Run();
  ASSERT_EQ(held.size(), 1u) << "ticks 2 to 4 found the token taken";
  held.front()();  // the worker ends and gives the token back
  EXPECT_TRUE(g_evWorker.Wait(0));
}

TEST_F(RunLoopTest, AnUpdateDueWhileTheWorkerIsBusyRunsAtTheNextFreeTickBeforeAnySend) {
  g_nLoopMinute = 1;
  RunLoopHooks hooks = FakeHooks(14);
  // The send run of tick 1 holds the worker for eight ticks, over the update
  // tick 6 (a provider that does not answer); every other job ends at once.
  std::function<void()> held;
  int started = 0;
  int releaseAtWait = 0;
  hooks.startThread = [&](std::function<void()> job) {
    if (++started == 2) {
      held = std::move(job);
      releaseAtWait = waits_ + 8;
    } else {
      job();
    }
    return true;
  };
  const auto tick = hooks.waitStop;
  hooks.waitStop = [&, tick](unsigned ms) {
    if (held && waits_ >= releaseAtWait) std::exchange(held, nullptr)();
    return tick(ms);
  };
  auto app = MakeApp(14);
  app->SetRunLoopHooks(hooks);
  app->Run();
  // Ticks 0..13: U; the long S of tick 1; ticks 2 to 9 find the worker busy;
  // tick 10 runs the update owed since tick 6, then S, the update of tick 12
  // on time, S.
  EXPECT_EQ(Jobs(), "USUSUS");
}

TEST_F(RunLoopTest, SendRunsBackOffWhileAProviderFailsAndUpdatesKeepTheirTicks) {
  g_nLoopMinute = 5;  // updates at ticks 0 and 30
  auto app = MakeApp(40);
  const std::uint64_t start = env_.TickCount();
  std::vector<int> sendTicks;
  app->SetSendJob([&](DbConnection&, char*, std::size_t) {
    sendTicks.push_back(static_cast<int>((env_.TickCount() - start) / CAgentApp::kTickMs) - 1);
    return sendTicks.size() <= 4;  // the first four runs meet a provider that fails
  });
  app->Run();
  // Waits of 20, 40, 80 and 160 s after the failed runs of ticks 1, 3, 7 and
  // 15; the run of tick 31 ends the back-off. The update of tick 30 ran.
  EXPECT_EQ(sendTicks, (std::vector<int>{1, 3, 7, 15, 31, 32, 33, 34, 35, 36, 37, 38, 39}));
  const std::string jobs = Jobs();
  EXPECT_EQ(jobs, "USSSSUSSSSSSSSS");
  const std::vector<std::string> e = Entries();
  EXPECT_EQ(std::count(e.begin(), e.end(),
                       "Send runs back off: a provider failed, next send run in 20 s, the wait "
                       "doubling up to 300 s"),
            1);
  EXPECT_EQ(std::count(e.begin(), e.end(),
                       "Send runs resume at every tick: the provider answers again"),
            1);
}

TEST(SendBackoffTest, TheWaitDoublesUpToFiveMinutes) {
  SendBackoff backoff;
  std::uint64_t now = 1000000;
  EXPECT_FALSE(backoff.Holds(now));
  for (const std::uint64_t wait : {20000u, 40000u, 80000u, 160000u, 300000u, 300000u}) {
    SCOPED_TRACE(wait);
    backoff.RunEnded(true, now);
    EXPECT_TRUE(backoff.Holds(now + wait - 1));
    EXPECT_FALSE(backoff.Holds(now + wait));
    now += wait;
  }
  backoff.RunEnded(false, now);
  backoff.RunEnded(true, now);
  EXPECT_FALSE(backoff.Holds(now + 20000)) << "a success starts the doubling anew";
}

TEST_F(RunLoopTest, AThreadThatCannotStartGivesTheTokenBack) {
  g_nLoopMinute = 1;
  auto app = MakeApp(3);
  int attempts = 0;
  RunLoopHooks hooks = FakeHooks(3);
  hooks.startThread = [&attempts](std::function<void()>) {
    ++attempts;
    return false;
  };
  app->SetRunLoopHooks(hooks);
  app->Run();
  EXPECT_EQ(attempts, 3) << "every tick could take the token again";
}

TEST_F(RunLoopTest, NetworkFailureEndsTheRunWithoutBeginLine) {
  auto app = MakeApp(3);
  RunLoopHooks hooks;
  hooks.initNetwork = [] { return 0; };
  app->SetRunLoopHooks(hooks);
  app->Run();
  EXPECT_TRUE(Entries().empty());
}

struct WindowCase {
  const char* begin;
  const char* end;
  int hour, minute;
  bool open;
};

TEST(SendWindowTest, BoundsAreExclusiveAndNeverWrap) {
  const WindowCase cases[] = {
      {"08:00", "20:00", 8, 0, false},  {"08:00", "20:00", 8, 1, true},
      {"08:00", "20:00", 19, 59, true}, {"08:00", "20:00", 20, 0, false},
      {"08:00", "20:00", 3, 0, false},  {"22:00", "06:00", 23, 0, false},
      {"22:00", "06:00", 2, 0, false},  {"", "18:00", 0, 0, true},
      {"", "18:00", 17, 59, true},      {"", "18:00", 18, 0, false},
      {"06:30", "", 23, 59, true},      {"", "", 12, 0, true},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(std::string(c.begin) + "-" + c.end + " at " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute));
    LocalTime now{2026, 12, 9, c.hour, c.minute, 30, 0};
    EXPECT_EQ(SendWindowOpen(c.begin, c.end, now), c.open);
  }
}

TEST_F(RunLoopTest, ClosedSendWindowSkipsSendTicksOnly) {
  g_nLoopMinute = 1;
  std::snprintf(g_szSendBegin, sizeof g_szSendBegin, "08:00");
  std::snprintf(g_szSendEnd, sizeof g_szSendEnd, "20:00");
  env_.SetLocalTime({2026, 12, 9, 7, 59, 20, 0});
  auto app = MakeApp(10);
  app->Run();
  // Ticks every 10 s from 07:59:30: updates at 07:59:30 and 08:00:30; the
  // send ticks wait for 08:01:00, the first minute after the window's start.
  EXPECT_EQ(Jobs(), "UUS");
}

// Update runs once a minute through a day; returns the admitted times "hh:mm".
std::vector<std::string> AdmissionsOverADay(const std::vector<std::uint32_t>& times, int days) {
  platform::FakeClockEnv env;
  env.SetLocalTime({2026, 12, 9, 0, 0, 5, 0});
  int lastHour = 0;
  std::vector<std::string> admitted;
  for (int minute = 0; minute < days * 24 * 60; ++minute) {
    if (xNeedUpdate(times, lastHour, 18, &env)) {
      LocalTime t = env.LocalNow();
      char text[16];
      std::snprintf(text, sizeof text, "%d %02d:%02d", t.day, t.hour, t.minute);
      admitted.push_back(text);
    }
    env.Advance(60000);
  }
  return admitted;
}

TEST(XNeedUpdateTest, EachTimeAdmitsOnceInItsHour) {
  EXPECT_EQ(AdmissionsOverADay({93000, 150000}, 1),
            (std::vector<std::string>{"9 09:30", "9 15:00"}));
  // Two times in one hour give one run; minute 59 never admits.
  EXPECT_EQ(AdmissionsOverADay({101000, 104000}, 1), (std::vector<std::string>{"9 10:10"}));
  EXPECT_EQ(AdmissionsOverADay({115900}, 1), (std::vector<std::string>{}));
}

TEST(XNeedUpdateTest, HourZeroWaitsForAnotherEntryToFireFirst) {
  // The hour mark starts at 0, the mark of hour 0: 00:10 is passed over on
  // the first day and admitted on the next, once 05:00 has fired.
  EXPECT_EQ(AdmissionsOverADay({1000, 50000}, 2),
            (std::vector<std::string>{"9 05:00", "10 00:10", "10 05:00"}));
}

TEST_F(RunLoopTest, XNeedUpdateLogsItsAdmission) {
  env_.SetLocalTime({2026, 12, 9, 9, 31, 7, 0});
  int lastHour = 80000;
  ASSERT_EQ(xNeedUpdate({93000, 150000}, lastHour, 18, &env_), 1);
  EXPECT_EQ(lastHour, 90000);
  std::string data;
  ASSERT_TRUE(env_.ReadFile(tmp_.path() + "/LOG_WC/xNeedUpdate_2026_12_09.txt", 1000, &data));
  EXPECT_EQ(data, "\r\r\n[09:31:07]18:93000(93107<80000)*");
}

// Scanners for the chain tests: each records its name.
std::vector<std::string>* g_calls = nullptr;
int Records(const char* name, int result) {
  g_calls->push_back(name);
  return result;
}
int ScanA(DbConnection&, char*, DbConnection&, int) { return Records("A", 2); }
int ScanFails(DbConnection&, char*, DbConnection&, int) { return Records("Fails", -9); }
int ScanB(DbConnection&, char*, DbConnection&, int) { return Records("B", 0); }
int ScanKind(DbConnection& first, char* work, DbConnection& second, int kind) {
  EXPECT_TRUE(first.IsOpen());
  EXPECT_TRUE(second.IsOpen());
  EXPECT_EQ(work[0], 0);
  EXPECT_EQ(work[kWorkBufferSize - 1], 0);
  g_calls->push_back("Kind" + std::to_string(kind));
  return 0;
}

TEST_F(RunLoopTest, NegativeScannerResultSkipsTheRestButNotTheEndLine) {
  std::vector<std::string> calls;
  g_calls = &calls;
  std::vector<std::uint32_t> due{80000};
  int lastHour = 0;
  const std::vector<ScannerStep> chain = {
      {"A", ScanA}, {"Kind", ScanKind, 1}, {"Kind", ScanKind, 0},
      {"Fails", ScanFails}, {"Gated", ScanB, 0, &due, &lastHour, 18}, {"B", ScanB}};
  MessUpdateProc(chain, &env_);
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "Kind1", "Kind0", "Fails"}));
  EXPECT_EQ(lastHour, 0) << "the gate after the failure is not even asked";
  const std::vector<std::string> e = Entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], "***Begin MessUpdateProc");
  EXPECT_EQ(e[1].rfind("*****End MessUpdateProc ok!Time:", 0), 0u) << e[1];
  EXPECT_TRUE(g_evWorker.Wait(0)) << "the token is given back";

  // A gate that does not admit counts as done: the chain goes on.
  calls.clear();
  std::vector<std::uint32_t> later{230000};
  const std::vector<ScannerStep> gated = {{"Gated", ScanB, 0, &later, &lastHour, 20},
                                          {"A", ScanA}};
  MessUpdateProc(gated, &env_);
  EXPECT_EQ(calls, (std::vector<std::string>{"A"}));
  g_calls = nullptr;
}

// Regression: the hour marks lived in memory only, so every restart within
// a listed hour told the balance notices of that hour again.
TEST_F(RunLoopTest, HourMarksKeepATimedScannerToOneRunAnHourAcrossRestarts) {
  std::vector<std::string> calls;
  g_calls = &calls;
  g_adwPackTimes = {160000};
  const std::vector<ScannerStep> chain = {
      {"Gated", ScanB, 0, &g_adwPackTimes, &g_nPackLastHour, 18}};
  const std::string marks = tmp_.path() + "/" + kHourMarksFile;
  env_.SetLocalTime({2026, 12, 9, 16, 5, 0, 0});

  MessUpdateProc(chain, &env_, marks);
  EXPECT_EQ(calls.size(), 1u);
  std::string text;
  ASSERT_TRUE(env_.ReadFile(marks, 64, &text));
  EXPECT_EQ(text, "2026-12-09 160000 0\n");

  for (int restart = 0; restart < 3; ++restart) {
    g_nPackLastHour = 0;  // a new process
    EXPECT_TRUE(LoadHourMarks(marks, &env_));
    env_.Advance(10 * 60 * 1000);
    MessUpdateProc(chain, &env_, marks);
  }
  EXPECT_EQ(calls.size(), 1u);

  // The next day the marks of yesterday are no longer taken.
  env_.SetLocalTime({2026, 12, 10, 16, 5, 0, 0});
  g_nPackLastHour = 0;
  EXPECT_FALSE(LoadHourMarks(marks, &env_));
  MessUpdateProc(chain, &env_, marks);
  EXPECT_EQ(calls.size(), 2u);

  // A file that is not what the agent writes is ignored.
  for (const char* bad : {"", "2026-12-10 160001 0\n", "2026-12-10 160000\n", "garbage"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(env_.ReplaceFile(marks, bad));
    g_nPackLastHour = 0;
    EXPECT_FALSE(LoadHourMarks(marks, &env_));
    EXPECT_EQ(g_nPackLastHour, 0);
  }
  g_calls = nullptr;
}

TEST_F(RunLoopTest, WorkerWithoutDatabaseGivesTheTokenBackWithoutEndLine) {
  ASSERT_TRUE(SetDbSetting(g_szDsn, "NoSuchQorvuDsn"));
  MessUpdateProc({}, &env_);
  EXPECT_TRUE(g_evWorker.Wait(0));
  int sends = 0;
  MessSendProc(
      [&sends](DbConnection&, char*, std::size_t) {
        ++sends;
        return false;
      },
      &env_);
  EXPECT_TRUE(g_evWorker.Wait(0));
  EXPECT_EQ(sends, 0);
  const std::string unreachable = Entries().at(1);
  EXPECT_EQ(unreachable.rfind("Database unreachable: [IM002] ", 0), 0u) << unreachable;
  EXPECT_EQ(Entries(), (std::vector<std::string>{"***Begin MessUpdateProc", unreachable,
                                                 "***Begin MessSendProc"}))
      << "the same diagnostic is not logged again";
}

// Regression: while the probe failed at every tick, the log showed nothing
// but "Begin Running...".
TEST_F(RunLoopTest, AnUnreachableDatabaseIsLoggedWhenItsDiagnosticChangesAndWhenItAnswers) {
  const std::string dsn = g_szDsn;
  ASSERT_TRUE(SetDbSetting(g_szDsn, "NoSuchQorvuDsn"));
  EXPECT_EQ(LoadDictionarySettings(), 0);
  EXPECT_EQ(LoadDictionarySettings(), 0);
  standin::Faults refuse;
  refuse.fail_connect = true;
  ASSERT_TRUE(Standin().SetFaults(refuse));
  ASSERT_TRUE(SetDbSetting(g_szDsn, dsn));
  EXPECT_EQ(LoadDictionarySettings(), 0);
  EXPECT_EQ(LoadDictionarySettings(), 0);
  ASSERT_TRUE(Standin().ClearFaults());
  EXPECT_EQ(LoadDictionarySettings(), 1);
  EXPECT_EQ(LoadDictionarySettings(), 1);

  const std::vector<std::string> e = Entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].rfind("Database unreachable: [IM002] ", 0), 0u) << e[0];
  EXPECT_EQ(e[1],
            "Database unreachable: [08001] [unixODBC][Qorvu][Standin]injected connect failure");
  EXPECT_EQ(e[2], "Database answers again");
}

TEST_F(RunLoopTest, SendRunHandsItsConnectionAndBufferOver) {
  std::size_t seen = 0;
  MessSendProc(
      [&seen](DbConnection& c, char* work, std::size_t size) {
        EXPECT_TRUE(c.IsOpen());
        EXPECT_EQ(work[0], 0);
        seen = size;
        return false;
      },
      &env_);
  EXPECT_EQ(seen, kWorkBufferSize);
  ASSERT_EQ(Entries().size(), 2u);
  EXPECT_EQ(Entries()[1].rfind("*****End MessSendProc ok!Time:", 0), 0u);
}

// A scanner that keeps its worker busy on the database until released.
std::atomic<bool> g_release{false};
std::atomic<bool> g_scanning{false};
std::atomic<bool> g_scanEnded{false};
int SlowScanner(DbConnection& first, char*, DbConnection&, int) {
  g_scanning = true;
  while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Still uses its connection after the stop request came in.
  DbStatement st;
  EXPECT_TRUE(st.Allocate(first));
  EXPECT_TRUE(st.Execute("SELECT dcvalue FROM qorvu.dbo.sys_dict WHERE dcname='55'"));
  st.Free();
  g_scanEnded = true;
  return 0;
}

TEST_F(RunLoopTest, StopWaitsForARunningWorkerBeforeFreeingTheEnvironment) {
  g_nLoopMinute = 1;
  AgentAppDeps deps = Deps();
  CAgentApp app(deps);
  app.SetScannerChain({{"Slow", SlowScanner}});
  RunLoopHooks hooks;
  hooks.initNetwork = [] { return 1; };
  hooks.waitStop = [&app](unsigned) { return app.Service().WaitStopEvent(5); };
  app.SetRunLoopHooks(hooks);  // real worker threads

  g_release = false;
  g_scanning = false;
  g_scanEnded = false;
  std::thread loop([&app] { app.Run(); });
  while (!g_scanning) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    app.Stop();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stopped) << "Stop must not free what the worker still uses";
  EXPECT_TRUE(g_hEnv != SQL_NULL_HENV);
  g_release = true;
  stopper.join();
  loop.join();
  EXPECT_TRUE(g_scanEnded);
  EXPECT_TRUE(g_hEnv == SQL_NULL_HENV);
  const std::vector<std::string> e = Entries();
  EXPECT_EQ(e.back(), "End Running!!!");
}

// Regression: the dictionary probe uses the environment on the loop's own
// thread; a stop must not free it under a probe that is still querying.
TEST_F(RunLoopTest, StopWaitsForARunningProbeToo) {
  AgentAppDeps deps = Deps();
  CAgentApp app(deps);
  std::atomic<bool> probing{false};
  std::atomic<bool> release{false};
  RunLoopHooks hooks;
  hooks.initNetwork = [] { return 1; };
  hooks.waitStop = [&app](unsigned) { return app.Service().WaitStopEvent(5); };
  hooks.probe = [&] {
    probing = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(g_hEnv != SQL_NULL_HENV) << "the environment is still there for the probe";
    return LoadDictionarySettings();
  };
  app.SetRunLoopHooks(hooks);

  std::thread loop([&app] { app.Run(); });
  while (!probing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    app.Stop();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(stopped);
  release = true;
  stopper.join();
  loop.join();
  EXPECT_TRUE(g_hEnv == SQL_NULL_HENV);

  // A second request finds the work done: it does not wait for the token the
  // first one keeps, so it never gives up on a "running" worker.
  app.Stop();
  for (const std::string& e : Entries()) EXPECT_EQ(e.find("Stop: a worker is still running"), std::string::npos);
}

// Regression: a stop that gave up on a busy worker let main return, and the
// process's destructors ran under the worker (the log, the token, the chain).
TEST_F(RunLoopTest, AStopThatLeavesAWorkerRunningEndsTheProcessAtOnce) {
  g_nLoopMinute = 1;
  registry_.exists = true;
  unsigned char dsn[shared::kRegValueSize];
  ASSERT_TRUE(shared::ScrambleRegValue(Standin().dsn(), 7, dsn));
  registry_.values["Item1"] = std::string(reinterpret_cast<char*>(dsn), sizeof dsn);
  env_.SetProgramPath(tmp_.path() + "/bin/CSTessaly");
  ASSERT_TRUE(env_.CreateFolder(tmp_.path() + "/bin"));
  AgentAppDeps deps = Deps();
  CAgentApp app(deps);
  app.SetScannerChain({{"Slow", SlowScanner}});
  std::atomic<bool> ended{false};
  std::atomic<bool> envAtEnd{false};
  RunLoopHooks hooks;
  hooks.initNetwork = [] { return 1; };
  hooks.waitStop = [&app](unsigned) { return app.Service().WaitStopEvent(5); };
  hooks.stopWorkerWaitMs = 50;
  hooks.endProcess = [&] {
    ended = true;
    envAtEnd = g_hEnv != SQL_NULL_HENV;
    // What the real process end spares the worker: let it finish here.
    g_release = true;
    while (!g_scanEnded) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  app.SetRunLoopHooks(hooks);

  g_release = false;
  g_scanning = false;
  g_scanEnded = false;
  std::thread interrupt([this] {
    while (!g_scanning) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    console_.Raise(SIGINT);
  });
  EXPECT_FALSE(Init(app, "-d"));
  interrupt.join();
  EXPECT_TRUE(ended) << "the process must end before InitInstance returns";
  EXPECT_TRUE(envAtEnd) << "the environment stays for the worker";
  // A debug run echoes the log to its terminal instead of the fixture: read the file.
  std::string log;
  ASSERT_TRUE(env_.ReadFile(tmp_.path() + "/bin/LOG_WC/2026_12_09.txt", 1 << 16, &log));
  EXPECT_NE(log.find("Stop: a worker is still running, the process ends without waiting for it"),
            std::string::npos);
  FreeDbEnvironment();
}

// A job started while a stop waits for the token would make the stop wait
// for that one too, or give up on it.
TEST_F(RunLoopTest, NoWorkerStartsOnceAStopHasBegun) {
  g_nLoopMinute = 1;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(CreateDbEnvironment());
    auto app = MakeApp(1000);
    std::thread stopper;
    std::thread release;
    std::atomic<int> startsAfterStop{0};
    RunLoopHooks hooks = FakeHooks(1000);
    hooks.waitStop = [&, this](unsigned ms) {
      if (app->Service().WaitStopEvent(0) == 1) return 1;
      env_.Advance(ms);
      if (!stopper.joinable() && waits_++ == 2) {
        // A worker holds the token while the stop comes in, and gives it
        // back just as the loop looks for it.
        EXPECT_TRUE(g_evWorker.Wait(0));
        stopper = std::thread([&] { app->Stop(); });
        while (!app->StopBegun()) std::this_thread::yield();
        release = std::thread([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          g_evWorker.Set();
        });
      }
      return 0;
    };
    hooks.startThread = [&](std::function<void()> job) {
      if (app->StopBegun()) ++startsAfterStop;
      job();
      return true;
    };
    app->SetRunLoopHooks(hooks);
    waits_ = 0;
    app->Run();
    stopper.join();
    release.join();
    EXPECT_EQ(startsAfterStop, 0);
    EXPECT_TRUE(g_hEnv == SQL_NULL_HENV);
    while (g_evWorker.Wait(0)) {
    }
  }
}

// Regression: a stop before the loop had handed the token out freed the
// environment at once, and the first probe then queried through it.
TEST_F(RunLoopTest, AStopBeforeTheFirstProbeKeepsTheProbeFromTheEnvironment) {
  auto app = MakeApp(5);
  int probes = 0;
  RunLoopHooks hooks = FakeHooks(5);
  hooks.probe = [&probes] {
    ++probes;
    return LoadDictionarySettings();
  };
  app->SetRunLoopHooks(hooks);
  app->Stop();
  EXPECT_TRUE(g_hEnv == SQL_NULL_HENV);
  app->Run();
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(Jobs(), "");
  ASSERT_TRUE(CreateDbEnvironment());
}

// No log and no command without the registry, but one line on standard
// error and a status a service manager can act on: under systemd a silent
// status 0 was a restart loop without a hint.
TEST_F(RunLoopTest, AMissingOrRefusedRegistryFileEndsWithOneErrorLineAndStatus78) {
  env_.SetProgramPath(tmp_.path() + "/bin/CSTessaly");
  ASSERT_TRUE(env_.CreateFolder(tmp_.path() + "/bin"));
  const std::string file = tmp_.path() + "/registry";
  struct Case {
    const char* name;
    mode_t mode;  // 0: no file
    std::string reason;
  } cases[] = {
      {"missing", 0, "registry key not found"},
      {"readable by others", 0644, "registry file refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(file.c_str());
    if (c.mode != 0) {
      platform::FileRegistry writer(file);
      ASSERT_TRUE(writer.Save({{"Item1", "x"}}).ok());
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    }
    ASSERT_EQ(::setenv("QORVU_REGISTRY", file.c_str(), 1), 0);
    std::vector<std::string> lines;
    AgentAppDeps deps;
    deps.env = &env_;
    deps.host = ServiceHostDeps{&manager_, &eventLog_, &console_, &env_};
    deps.errorLine = [&lines](std::string_view line) { lines.emplace_back(line); };
    CAgentApp app(deps);
    EXPECT_FALSE(Init(app));
    ::unsetenv("QORVU_REGISTRY");
    EXPECT_EQ(app.ExitStatus(), kExitConfig);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("CSTessaly: cannot use the registry file " + file + ": " + c.reason, 0),
              0u)
        << lines[0];
    std::vector<platform::FolderEntry> files;
    ASSERT_TRUE(env_.ListFolder(tmp_.path() + "/bin/LOG_WC", &files));
    EXPECT_TRUE(files.empty()) << "no log line";
    EXPECT_TRUE(manager_.calls().empty());
    EXPECT_TRUE(eventLog_.entries().empty());
    EXPECT_EQ(console_.output(), "");
  }
}

// Regression: -i -l could never succeed. The account had to own the
// registry file, which root's own read refused (status 78, before -i was
// even read), and the refusal then called the account name invalid.
TEST_F(RunLoopTest, TheStepsForAServiceAccountInstallAndLaterRunsAsRootStillStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another account need root";
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  env_.SetProgramPath(tmp_.path() + "/bin/CSTessaly");
  ASSERT_TRUE(env_.CreateFolder(tmp_.path() + "/bin"));
  const std::string file = tmp_.path() + "/registry";
  const std::string logs = tmp_.path() + "/bin/LOG_WC";
  // The operator writes the registry file as root (qorvu_regset); an
  // earlier run as root made LOG_WC.
  ASSERT_TRUE(platform::FileRegistry(file).Save({{"Item1", "x"}}).ok());
  ASSERT_TRUE(env_.CreateFolder(logs));
  ASSERT_EQ(::setenv("QORVU_REGISTRY", file.c_str(), 1), 0);

  std::size_t printedFrom = 0;  // the console's output of the last run starts here
  auto run = [&](std::vector<std::string> args, std::vector<std::string>* errors) {
    AgentAppDeps deps = Deps();
    deps.registry = nullptr;  // the file
    deps.errorLine = [errors](std::string_view line) { errors->emplace_back(line); };
    printedFrom = console_.output().size();
    CAgentApp app(deps);
    std::vector<char*> argv;
    std::string prog = "CSTessaly";
    argv.push_back(prog.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    app.InitInstance(static_cast<int>(argv.size() - 1), argv.data());
    return app.ExitStatus();
  };
  struct Step {
    const char* name;
    std::function<void()> before;
    int status;
    std::string printed;  // what the console shows first
  } steps[] = {
      {"root's registry file", [] {}, kExitFailed,
       "Unable to install CS Tessaly - the service's account cannot use a file it needs: "
       "nobody may not read " + file},
      {"registry file given to the account",
       [&] { ASSERT_EQ(::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0); }, kExitFailed,
       "Unable to install CS Tessaly - the service's account cannot use a file it needs: "
       "nobody may not write into " + logs},
      {"log folder given to the account",
       [&] { ASSERT_EQ(::chown(logs.c_str(), nobody->pw_uid, nobody->pw_gid), 0); }, kExitOk,
       "CS Tessaly installed."},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    std::vector<std::string> errors;
    EXPECT_EQ(run({"-i", "-l", "nobody"}, &errors), step.status);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(console_.output().compare(printedFrom, step.printed.size(), step.printed), 0)
        << console_.output().substr(printedFrom);
  }
  EXPECT_EQ(manager_.created.account, "nobody");

  // Root's later runs trust the installed service's files: the registry and
  // LOG_WC both belong to its account.
  manager_.states = {platform::ServiceState::kStopped};
  std::vector<std::string> errors;
  EXPECT_EQ(run({"-u"}, &errors), kExitOk);
  EXPECT_TRUE(errors.empty()) << errors.front();
  std::string log;
  ASSERT_TRUE(env_.ReadFile(logs + "/2026_12_09.txt", 1 << 16, &log));
  EXPECT_NE(log.find("InitInstance() ok."), std::string::npos);

  // Without LOG_WC, the install makes it for the account.
  std::filesystem::remove_all(logs);
  EXPECT_EQ(run({"-i", "-l", "nobody"}, &errors), kExitOk);
  struct stat st {};
  ASSERT_EQ(::stat(logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(run({"-u"}, &errors), kExitOk);

  // Once removed, a foreign registry file is refused again.
  EXPECT_EQ(run({"-d"}, &errors), kExitConfig);
  ::unsetenv("QORVU_REGISTRY");
}

TEST_F(RunLoopTest, StartUpReadsTheRegistryThenHandsTheCommandLineOver) {
  registry_.exists = true;
  env_.SetProgramPath(tmp_.path() + "/bin/CSTessaly");
  ASSERT_TRUE(env_.CreateFolder(tmp_.path() + "/bin"));
  // A value too long for the 32-byte data source name keeps the default.
  unsigned char dsn[shared::kRegValueSize];
  ASSERT_TRUE(shared::ScrambleRegValue(std::string(40, 'd'), 7, dsn));
  registry_.values["Item1"] = std::string(reinterpret_cast<char*>(dsn), sizeof dsn);
  unsigned char user[shared::kRegValueSize];
  ASSERT_TRUE(shared::ScrambleRegValue("courier", 8, user));
  registry_.values["Item5"] = std::string(reinterpret_cast<char*>(user), sizeof user);
  FreeDbEnvironment();

  AgentAppDeps deps = Deps();
  CAgentApp app(deps);
  EXPECT_FALSE(Init(app));
  EXPECT_EQ(app.ExitStatus(), kExitFailed) << "not started by the service manager";
  EXPECT_STREQ(g_szDsn, "qorvu");
  EXPECT_STREQ(g_szUid, "courier");
  EXPECT_STREQ(g_szPwd, "8067");
  EXPECT_TRUE(g_hEnv != SQL_NULL_HENV);
  // Without switches and outside the service manager: one event-log record.
  EXPECT_EQ(eventLog_.entries().size(), 1u);
  const std::vector<std::string> e = Entries();
  ASSERT_GE(e.size(), 4u);
  EXPECT_EQ(e[0].rfind("Registry value Item1 not used", 0), 0u) << e[0];
  EXPECT_EQ(e[1], "Try DoInit()...");
  EXPECT_EQ(e[e.size() - 2], "DoInit() OK!");
  EXPECT_EQ(e.back(), "InitInstance() ok.");
}


// The printed texts say what happened; the status tells a script or a
// service manager the same.
TEST_F(RunLoopTest, ActionsEndWithAStatusThatSaysWhetherTheyWorked) {
  registry_.exists = true;
  env_.SetProgramPath(tmp_.path() + "/bin/CSTessaly");
  ASSERT_TRUE(env_.CreateFolder(tmp_.path() + "/bin"));
  using platform::ServiceState;
  struct Case {
    const char* action;
    std::vector<ServiceState> states;  // what the manager reports while waiting
    int status;
  } cases[] = {
      {"-s", {}, kExitFailed},  // not installed
      {"-e", {}, kExitFailed},
      {"-u", {}, kExitFailed},
      {"-i", {}, kExitOk},
      {"-s", {ServiceState::kStopped}, kExitFailed},  // it did not come up
      {"-s", {ServiceState::kRunning}, kExitOk},
      {"-e", {ServiceState::kStopped}, kExitOk},
      {"-u", {ServiceState::kStopped}, kExitOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    if (!c.states.empty()) manager_.states = c.states;
    CAgentApp app(Deps());
    EXPECT_FALSE(Init(app, c.action));
    EXPECT_EQ(app.ExitStatus(), c.status);
  }
}

// Regression: the log turned itself off for a program folder over 259
// characters, while the configuration load recomputed the folder uncapped
// and read its files all the same.
TEST_F(RunLoopTest, AProgramFolderTooLongForTheLogReadsNoConfiguration) {
  registry_.exists = true;
  const std::string folder = tmp_.path() + "/" + std::string(150, 'a') + "/" + std::string(150, 'b');
  ASSERT_TRUE(env_.CreateFolder(tmp_.path() + "/" + std::string(150, 'a')));
  ASSERT_TRUE(env_.CreateFolder(folder));
  {
    auto ini = env_.OpenAppend(folder + "/TessalyAgent.ini");
    ASSERT_TRUE(ini);
    ASSERT_TRUE(ini->Append("\xC2\xD6\xD1\xB0\xB7\xD6\xD6\xD3\xCA\xFD=5\r\n"));  // 轮寻分钟数=5
  }
  env_.SetProgramPath(folder + "/CSTessaly");
  FreeDbEnvironment();

  AgentAppDeps deps = Deps();
  CAgentApp app(deps);
  EXPECT_FALSE(Init(app));
  EXPECT_STREQ(app.ProgramFolder(), "");
  EXPECT_EQ(g_nLoopMinute, 10);
  EXPECT_FALSE(env_.Exists(folder + "/LOG_WC"));
}

}  // namespace
