// The service host on fakes, the same on every system: the command line,
// install and remove, start and stop, status reports, debug runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/agent/host/service_host_fixture.h"
#include "tests/temp_folder.h"

namespace {

using namespace service_host_test;

// Each case runs one command line through Process on fresh fakes and checks the single action that
// results: the manager calls, the printed text, the runs and the detaches. Mixed switches still
// yield one action, so "-i -u" removes, "-u x -i" installs and "-d -i" debugs without installing.
TEST_F(ServiceHostTest, CommandLineRunsOneAction) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;  // of the service manager
    std::string output;
    // How many entries the fixture's runs_ holds after Process.
    std::size_t runs;
    // How many times the console was detached; only the "-f" case expects one.
    int detaches;
  } cases[] = {
      {{"-i"}, {"Open", "Create CSTessaly"}, "CS Tessaly installed.\n", 0, 0},
      {{"-i", "-u"}, {"Open", "Find CSTessaly", "SendStop CSTessaly", "Delete CSTessaly"},
       "CS Tessaly removed.\n", 0, 0},
      {{"-u", "x", "-i"}, {"Open", "Create CSTessaly"}, "CS Tessaly installed.\n", 0, 0},
      {{"-d", "-i"}, {}, "Debugging CS Tessaly.\n", 1, 0},
      {{"-x", "-f", "-i"}, {}, "", 1, 1},
      {{"-s"}, {"Open", "Find CSTessaly", "Start CSTessaly", "QueryState CSTessaly"},
       "Starting up CS Tessaly.\nCS Tessaly failed to start.\n", 0, 0},
      {{"-e"}, {"Open", "Find CSTessaly", "SendStop CSTessaly"}, "", 0, 0},
      {{"-install"}, {"RunDispatcher CSTessaly"}, NotByTheManager(), 0, 0},  // not a switch
      {{"i", "/i"}, {"RunDispatcher CSTessaly"}, NotByTheManager(), 0, 0},
  };
  for (Case& c : cases) {
    std::string label;
    // Joins the arguments, each followed by a space, so every failure names the command line it
    // came from.
    for (const std::string& a : c.args) label += a + " ";
    platform::FakeServiceManager manager;
    platform::FakeConsole console;
    // The service counts as already installed unless the case expects a Create, so install finds
    // no service while remove, start and stop find one.
    manager.installed =
        std::find(c.calls.begin(), c.calls.end(), "Create CSTessaly") == c.calls.end();
    // A stop request answers "not active", which is why "-e" prints nothing and "-i -u" goes from
    // SendStop straight to Delete without a stopping message.
    manager.stopResult = {ServiceErrc::kNotActive, ""};
    // The service built next takes its fakes from deps_, so the local ones are put there first.
    deps_.manager = &manager;
    deps_.console = &console;
    // runs_ belongs to the fixture and outlives each loop pass, so it is emptied to count only
    // this case's runs.
    runs_.clear();
    auto service = QuickService();
    Process(*service, c.args);
    EXPECT_EQ(manager.calls(), c.calls) << label;
    EXPECT_EQ(console.output(), c.output) << label;
    // Failures say why on standard error, the rest goes to standard output.
    const bool failed = c.output.find("fail") != std::string::npos ||
                        c.output.find("CSTessaly:") != std::string::npos;
    // Standard error must be written exactly in the cases judged failed just above, by "fail" or
    // "CSTessaly:" in the expected output.
    EXPECT_EQ(console.errors().empty(), !failed) << label << console.errors();
    EXPECT_EQ(runs_.size(), c.runs) << label;
    EXPECT_EQ(console.detaches(), c.detaches) << label;
    // Both the "-d" case and the "-f" case must record 1 as their first run.
    if (!runs_.empty()) {
      EXPECT_EQ(runs_[0], 1) << "a debug run sets the debug flag";
    }
  }
}

// -l and -p take their value either joined to the switch or from the next argument, whatever that
// argument is.
TEST_F(ServiceHostTest, AccountAndPasswordTakeTheirValueBothWays) {
  // root: an account every system has, which may use every file.
  struct Case {
    std::vector<std::string> args;
    std::string account;
    std::string password;
  } cases[] = {
      {{"-lroot", "-i"}, "root", ""},
      {{"-l", "root", "-i"}, "root", ""},
      {{"-i", "-l"}, "", ""},
      {{"-psecret", "-lroot", "-i"}, "root", "secret"},
      {{"-i", "-p", "secret"}, "", "secret"},
      {{"-l", "-i"}, "-i", ""},  // the next argument is the value, whatever it looks like
  };
  for (Case& c : cases) {
    platform::FakeServiceManager manager;
    platform::FakeConsole console;
    deps_.manager = &manager;
    deps_.console = &console;
    auto service = QuickService();
    Process(*service, c.args);
    EXPECT_EQ(service->Account(), c.account) << c.args[0];
    EXPECT_EQ(service->Password(), c.password) << c.args[0];
    // When -l swallows "-i" as its value, no install runs, so the created account stays empty.
    bool installs = c.account != "-i";
    EXPECT_EQ(manager.created.account, installs ? c.account : "") << c.args[0];
    // The note about -p must appear exactly when a password was given.
    bool noted = console.output().find("Note: -p is ignored") != std::string::npos;
    EXPECT_EQ(noted, !c.password.empty()) << c.args[0];
  }
}

// With no switches and no service manager behind the process, Process still returns 0 after asking
// for the dispatcher. The reason is logged once and also written to standard error.
TEST_F(ServiceHostTest, NoSwitchesOutsideTheServiceManagerWritesOneErrorRecord) {
  auto service = QuickService();
  EXPECT_EQ(Process(*service, {}), 0);
  auto entries = eventLog_.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "CSTessaly");
  EXPECT_EQ(entries[0].type, platform::EventType::kError);
  // The same id that LogEvent gives to an error record.
  EXPECT_EQ(entries[0].eventId, 0xC0000002u);
  EXPECT_EQ(entries[0].message, ErrorText(ServiceErrc::kNotStartedByManager));
  EXPECT_EQ(manager_.calls(), std::vector<std::string>{"RunDispatcher CSTessaly"});
  // Regression: the reason went to syslog only, which a machine may lack.
  EXPECT_EQ(console_.errors(), NotByTheManager());
  // The output must hold the error text alone, so nothing else is printed.
  EXPECT_EQ(console_.output(), console_.errors()) << "nothing on standard output";
  // This failure opens no console.
  EXPECT_EQ(console_.opens(), 0);
  EXPECT_TRUE(runs_.empty());
}

// A successful install returns 1 and passes the name, the program's own path and a description to
// the manager. It also logs one information record and opens the console once.
TEST_F(ServiceHostTest, InstallPrintsAndLogsItsOutcome) {
  {
    auto service = QuickService();
    EXPECT_EQ(Process(*service, {"-i"}), 1);
    EXPECT_EQ(manager_.created.name, "CSTessaly");
    EXPECT_EQ(manager_.created.programPath, "/opt/qorvu/CSTessaly");
    EXPECT_FALSE(manager_.created.description.empty());
    auto entries = eventLog_.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Service installed");
    EXPECT_EQ(entries[0].type, platform::EventType::kInformation);
    EXPECT_EQ(entries[0].eventId, 0x40000000u);
    EXPECT_EQ(console_.opens(), 1);
  }
  // Each failure returns 0, prints the failing step with its error text and logs nothing.
  struct Case {
    const char* setup;
    std::string output;
  } cases[] = {
      {"no systemd", "OpenSCManager failed - " + ErrorText(ServiceErrc::kNoServiceManager) + "\n"},
      {"exists", "CreateService failed - " + ErrorText(ServiceErrc::kServiceExists) + "\n"},
      {"no path", "Unable to install CS Tessaly - " +
                      ErrorText(ServiceErrc::kInvalidPath, "the program's own path cannot be read") +
                      "\n"},
  };
  for (const Case& c : cases) {
    platform::FakeServiceManager manager;
    platform::FakeConsole console;
    platform::FakeEventLog eventLog;
    platform::FakeClockEnv env;
    // Only the "no path" case gets an empty program path, which install reports as kInvalidPath.
    env.SetProgramPath(std::string(c.setup) == "no path" ? "" : "/opt/qorvu/CSTessaly");
    // Only "no systemd" fails to open the manager, and only "exists" finds the service already
    // there.
    if (std::string(c.setup) == "no systemd") manager.openResult = {ServiceErrc::kNoServiceManager, ""};
    manager.installed = std::string(c.setup) == "exists";
    // All four dependencies are replaced, in the order manager, event log, console, environment,
    // so the event log checked below belongs to this case alone.
    deps_ = {&manager, &eventLog, &console, &env};
    auto service = QuickService();
    EXPECT_EQ(Process(*service, {"-i"}), 0) << c.setup;
    EXPECT_EQ(console.output(), c.output) << c.setup;
    EXPECT_TRUE(eventLog.entries().empty()) << c.setup;
  }
}

// Removal stops the service, polls its state until it settles and then deletes it. The expected
// text shows one dot per state read, so three states give "...".
TEST_F(ServiceHostTest, UninstallStopsWaitsAndRemoves) {
  manager_.installed = true;
  // The states the fake answers to successive queries.
  manager_.states = {ServiceState::kStopPending, ServiceState::kStopPending,
                     ServiceState::kStopped};
  auto service = QuickService();
  EXPECT_EQ(Process(*service, {"-u"}), 1);
  EXPECT_EQ(console_.output(),
            "Stopping CS Tessaly...\nCS Tessaly stopped.\nCS Tessaly removed.\n");
  // Deletion clears the fake's installed flag.
  EXPECT_FALSE(manager_.installed);

  // Both cases return 0. A missing service ends at OpenService, while a stop that fails still goes
  // on to the delete, whose error is then printed.
  struct Case {
    const char* setup;
    std::string output;
  } cases[] = {
      {"not installed", "OpenService failed - " + ErrorText(ServiceErrc::kNoSuchService) + "\n"},
      {"delete fails", "Stopping CS Tessaly.\nCS Tessaly failed to stop.\nDeleteService failed - " +
                           ErrorText(ServiceErrc::kAccessDenied) + "\n"},
  };
  for (const Case& c : cases) {
    platform::FakeServiceManager manager;
    platform::FakeConsole console;
    manager.installed = std::string(c.setup) != "not installed";
    // A single Running state makes the stop fail after one read, hence the one dot.
    manager.states = {ServiceState::kRunning};
    // Only reached in the "delete fails" case.
    manager.deleteResult = {ServiceErrc::kAccessDenied, ""};
    deps_.manager = &manager;
    deps_.console = &console;
    auto other = QuickService();
    EXPECT_EQ(Process(*other, {"-u"}), 0) << c.setup;
    EXPECT_EQ(console.output(), c.output) << c.setup;
  }
}

// Starting polls the state through two pending reads to Running, prints three dots and returns 1.
TEST_F(ServiceHostTest, StartAndStopPollUntilTheStateSettles) {
  manager_.installed = true;
  manager_.states = {ServiceState::kStartPending, ServiceState::kStartPending,
                     ServiceState::kRunning};
  auto service = QuickService();
  EXPECT_EQ(Process(*service, {"-s"}), 1);
  EXPECT_EQ(console_.output(), "Starting up CS Tessaly...\nCS Tessaly started.\n");
  EXPECT_EQ(console_.opens(), 0) << "-s opens no console of its own";

  // In these cases a request returns 1 only when it succeeds and the wanted state is reached; a
  // "not active" stop prints nothing.
  struct Case {
    std::string arg;
    platform::ServiceResult request;
    ServiceState end;
    int result;
    std::string output;
  } cases[] = {
      {"-s", {ServiceErrc::kAlreadyRunning, ""}, ServiceState::kRunning, 0,
       "Starting up CS Tessaly.\nCS Tessaly failed to start: " +
           ErrorText(ServiceErrc::kAlreadyRunning) + "\n"},
      {"-e", {ServiceErrc::kOk, ""}, ServiceState::kStopped, 1, "Stopping CS Tessaly..\nCS Tessaly stopped.\n"},
      {"-e", {ServiceErrc::kOk, ""}, ServiceState::kRunning, 0, "Stopping CS Tessaly..\nCS Tessaly failed to stop.\n"},
      {"-e", {ServiceErrc::kNotActive, ""}, ServiceState::kStopped, 0, ""},
  };
  for (Case& c : cases) {
    platform::FakeServiceManager manager;
    platform::FakeConsole console;
    manager.installed = true;
    // One result feeds both requests because each case sends only one of them.
    manager.startResult = c.request;
    manager.stopResult = c.request;
    // A stop reads StopPending and then the end state, hence two dots; the failed start reads
    // once, hence one.
    manager.states = {ServiceState::kStopPending, c.end};
    deps_.manager = &manager;
    deps_.console = &console;
    auto other = QuickService();
    EXPECT_EQ(Process(*other, {c.arg}), c.result) << c.output;
    EXPECT_EQ(console.output(), c.output);
  }
}

// The check point counts up across the whole life of the service rather than restarting at each
// pending state: 1 and 2 for the start, 3 for the stop, 4 for a later start. It is 0 in Running
// and Stopped. Controls are accepted in every state except StartPending.
TEST_F(ServiceHostTest, CheckPointsGrowAcrossTheProcessAndAreZeroWhenSettled) {
  auto service = QuickService();
  struct Step {
    ServiceState state;
    unsigned exitCode;
    std::uint32_t checkPoint;
    std::uint32_t controls;
  } steps[] = {
      {ServiceState::kStartPending, 0, 1, 0}, {ServiceState::kStartPending, 0, 2, 0},
      {ServiceState::kRunning, 0, 0, 1},      {ServiceState::kStopPending, 0, 3, 1},
      {ServiceState::kStopped, 0, 0, 1},      {ServiceState::kStartPending, 0, 4, 0},
      {ServiceState::kStopped, 5, 0, 1},
  };
  for (const Step& step : steps) {
    // Each report that reaches the manager returns 1.
    EXPECT_EQ(service->ReportStatus(step.state, 3000, step.exitCode), 1);
  }
  auto statuses = manager_.statuses();
  ASSERT_EQ(statuses.size(), std::size(steps));
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i].state, steps[i].state) << i;
    EXPECT_EQ(statuses[i].checkPoint, steps[i].checkPoint) << i;
    EXPECT_EQ(statuses[i].controlsAccepted, steps[i].controls) << i;
    EXPECT_EQ(statuses[i].waitHint, 3000u);
  }
  // A nonzero exit code appears in both exit fields, while a zero one leaves win32ExitCode at 0.
  EXPECT_EQ(statuses.back().serviceExitCode, 5u);
  EXPECT_EQ(statuses.back().win32ExitCode, 1066u);
  EXPECT_EQ(statuses.front().win32ExitCode, 0u);

  // A report that does not arrive is written to the event log.
  manager_.statusResult = {ServiceErrc::kNotifyFailed, ""};
  // A failed report returns 0 and leaves exactly one log record.
  EXPECT_EQ(service->ReportStatus(ServiceState::kRunning), 0);
  ASSERT_EQ(eventLog_.entries().size(), 1u);
  EXPECT_EQ(eventLog_.entries()[0].message, "SetServiceStatus() failed");
}

// The stop hook counts stops, reports StopPending with an 11000 hint and sets the stop event.
TEST_F(ServiceHostTest, DebugRunReportsNothingAndStopsOnceOnCtrlC) {
  auto service = std::make_unique<CAgentService>("CSTessaly", "CS Tessaly", deps_);
  service->SetHooks({}, [this](CAgentService& s) {
    ++stops_;
    s.ReportStatus(ServiceState::kStopPending, 11000);
    s.SignalStopEvent();
  });
  // Signals are raised only once the console watches for them. The second SIGINT must not run the
  // hook again.
  std::thread signals([this] {
    while (!console_.watching()) std::this_thread::yield();
    console_.Raise(SIGTERM);  // not a stop signal of a console run
    console_.Raise(SIGINT);
    console_.Raise(SIGINT);
  });
  EXPECT_EQ(Process(*service, {"-d"}), 1);
  signals.join();
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(console_.output(), "Debugging CS Tessaly.\nStopping CS Tessaly.\n");
  // The hook's status report reaches no manager during a debug run.
  EXPECT_TRUE(manager_.statuses().empty());
  EXPECT_TRUE(manager_.calls().empty());
  EXPECT_FALSE(console_.watching()) << "the signals are released after the run";
}

// For each of SIGTERM and SIGINT, a "-f" run detaches once, prints nothing and ends on that
// signal, while a hang-up leaves it running.
TEST_F(ServiceHostTest, FacelessRunStopsOnTermOrInterruptAndOutlivesTheSession) {
  for (int signal : {SIGTERM, SIGINT}) {
    platform::FakeConsole console;
    deps_.console = &console;
    auto service = std::make_unique<CAgentService>("CSTessaly", "CS Tessaly", deps_);
    std::thread signals([&console, signal] {
      while (!console.watching()) std::this_thread::yield();
      // The hang-up of a log-off (SIGHUP, 1 on Linux; no such signal on Windows).
      constexpr int kHangUp = 1;
      // Raise answers false for a signal that does not stop the run.
      EXPECT_FALSE(console.Raise(kHangUp)) << "a log-off is not a stop";
      console.Raise(signal);
    });
    EXPECT_EQ(Process(*service, {"-f"}), 1);
    signals.join();
    EXPECT_EQ(console.output(), "");
    EXPECT_EQ(console.detaches(), 1);
  }
}

// Started by the manager with no switches, the service reports start pending twice, then running,
// stop pending and stopped, with check points 1, 2, 0, 3, 0. It returns 1.
TEST_F(ServiceHostTest, ServiceRunReportsItsStatesAndStopsOnTheStopControl) {
  manager_.startedByManager = true;
  manager_.stopWhenMainRuns = true;
  CAgentService service("CSTessaly", "CS Tessaly", deps_);
  EXPECT_EQ(Process(service, {}), 1);
  auto statuses = manager_.statuses();
  std::vector<std::pair<ServiceState, std::uint32_t>> seen;
  for (const auto& s : statuses) seen.emplace_back(s.state, s.checkPoint);
  EXPECT_EQ(seen, (std::vector<std::pair<ServiceState, std::uint32_t>>{
                      {ServiceState::kStartPending, 1},
                      {ServiceState::kStartPending, 2},
                      {ServiceState::kRunning, 0},
                      {ServiceState::kStopPending, 3},
                      {ServiceState::kStopped, 0}}));
  // The stop-pending report carries an 11000 wait hint.
  EXPECT_EQ(statuses[3].waitHint, 11000u);
  EXPECT_TRUE(eventLog_.entries().empty());
}

// WaitStopEvent gives -1 with no event, 1 once the event is set and 0 on timeout.
TEST_F(ServiceHostTest, StopBeforeTheStopEventExistsIsNotLost) {
  CAgentService service("CSTessaly", "CS Tessaly", deps_);
  EXPECT_EQ(service.WaitStopEvent(0), -1);
  // Signalling fails while there is no event, yet the stop is remembered, so the event created
  // next is already set.
  EXPECT_FALSE(service.SignalStopEvent());
  service.CreateStopEvent();
  EXPECT_EQ(service.WaitStopEvent(0), 1);
  service.CloseStopEvent();
  service.CreateStopEvent();
  // The earlier stop was used up, so the new event starts unset and this wait times out.
  EXPECT_EQ(service.WaitStopEvent(10), 0);
  service.CloseStopEvent();
}

// Error, warning and information records each get their own id, unless an explicit id is given, as
// with 77.
TEST_F(ServiceHostTest, LogEventChoosesIdsByTypeAndErrorTextFitsOrIsEmpty) {
  auto service = QuickService();
  service->LogEvent("e", CServiceHost::kEventError);
  service->LogEvent("w", CServiceHost::kEventWarning);
  service->LogEvent("i", CServiceHost::kEventInformation);
  service->LogEvent("x", CServiceHost::kEventWarning, 77);
  auto entries = eventLog_.entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].eventId, 0xC0000002u);
  EXPECT_EQ(entries[1].eventId, 0x80000001u);
  EXPECT_EQ(entries[1].type, platform::EventType::kWarning);
  EXPECT_EQ(entries[2].eventId, 0x40000000u);
  EXPECT_EQ(entries[3].eventId, 77u);

  // Opening the manager fails, so the last error becomes kNoServiceManager.
  manager_.openResult = {ServiceErrc::kNoServiceManager, ""};
  Process(*service, {"-e"});
  std::string text = ErrorText(ServiceErrc::kNoServiceManager);
  // The buffer is filled with 'z' so that an unterminated result would show.
  std::vector<char> buffer(text.size() + 14, 'z');
  // A buffer of the text's length plus 14 is enough to return the text.
  EXPECT_EQ(std::string(service->GetLastErrorText(buffer.data(), buffer.size())), text);
  // One byte less and the text does not fit, so an empty string comes back.
  EXPECT_EQ(std::string(service->GetLastErrorText(buffer.data(), buffer.size() - 1)), "");
}

// --- with the real systemd layer ---

}  // namespace
