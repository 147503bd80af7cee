// The service host against systemd's side of the platform: the unit's
// environment and account checks, status reports on the notify socket,
// SIGTERM under systemd, debug runs stopped by signals in a child process.
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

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

// The unit carries what the agent needs to find its settings, and an
// account must be able to use the registry file and the log folder that a
// root install found or made: else the service ran without a log or ended
// without a word.
TEST_F(ServiceHostTest, InstallCarriesTheSettingsEnvironmentAndChecksTheAccount) {
  // The test makes its files in a fresh temporary folder, so the chmod and chown calls below touch
  // only files it created.
  TempFolder tmp;
  const std::string registry = tmp.path() + "/registry";
  const std::string logs = tmp.path() + "/LOG_WC";
  // Mode 0755 lets only the folder's owner write into it, so the write check fails for any account
  // until the folder is handed to that account.
  ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
  { std::ofstream(registry) << "QORVU-REGISTRY 1\n"; }
  // Mode 0600 leaves the registry readable by its owner alone, so the read check fails for another
  // account until the file is handed over.
  ASSERT_EQ(::chmod(registry.c_str(), 0600), 0);
  // The log folder named in the expected refusals lies in the same temporary folder as this
  // program path.
  env_.SetProgramPath(tmp.path() + "/CSTessaly");
  // The third argument, 1, overwrites any value the runner already set. ODBCINI is removed so the
  // expectation below lists exactly the three variables set here.
  ASSERT_EQ(::setenv("QORVU_REGISTRY", registry.c_str(), 1), 0);
  ASSERT_EQ(::setenv("ODBCSYSINI", "/srv/odbc", 1), 0);
  ASSERT_EQ(::setenv("ODBCINSTINI", "odbcinst.ini", 1), 0);
  ::unsetenv("ODBCINI");

  auto service = QuickService();
  // Here -i installs. ProcessCommandLine returns 1 for an install and 0 for a refusal, as the
  // cases below also expect.
  EXPECT_EQ(Process(*service, {"-i"}), 1);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The created unit carries the three variables in the order shown, and nothing for the unset
  // ODBCINI.
  EXPECT_EQ(manager_.created.environment, (Pairs{{"QORVU_REGISTRY", registry},
                                                  {"ODBCSYSINI", "/srv/odbc"},
                                                  {"ODBCINSTINI", "odbcinst.ini"}}));

  const struct passwd* nobody = ::getpwnam("nobody");
  // The account checks need root, to chown, and a nobody account. Without them the test checks
  // only the environment.
  if (::geteuid() == 0 && nobody != nullptr) {
    // nobody cannot read a registry file of root's, nor write root's log folder.
    struct Case {
      const char* name;
      std::string refusal;  // empty: installed
    } cases[] = {
        {"root's files", "nobody may not read " + registry},
        {"registry given", "nobody may not write into " + logs},
        {"both given", ""},
    };
    // The cases run in order and each chown persists. The first case sees both files owned by
    // root. The second hands the registry to nobody. The third also hands over the log folder, so
    // only the last install succeeds.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (std::string(c.name) == "registry given") {
        // Group 0 keeps root as the file's group while nobody becomes its owner, which lets nobody
        // read the 0600 registry.
        ASSERT_EQ(::chown(registry.c_str(), nobody->pw_uid, 0), 0);
      }
      if (std::string(c.name) == "both given") {
        ASSERT_EQ(::chown(logs.c_str(), nobody->pw_uid, 0), 0);
      }
      // Each case gets fresh fakes, so one case's created unit, installed flag and console output
      // cannot leak into the next. QuickService builds the installer from deps_, which now points
      // at them.
      platform::FakeServiceManager manager;
      platform::FakeConsole console;
      deps_.manager = &manager;
      deps_.console = &console;
      auto installer = QuickService();
      EXPECT_EQ(Process(*installer, {"-l", "nobody", "-i"}), c.refusal.empty() ? 1 : 0);
      if (c.refusal.empty()) {
        EXPECT_EQ(manager.created.account, "nobody");
      } else {
        // Says what the account lacks, not that its name is wrong.
        EXPECT_EQ(console.output().rfind("Unable to install CS Tessaly - the service's account "
                                         "cannot use a file it needs: " + c.refusal,
                                         0),
                  0u)
            << console.output();
        // A refused install must leave the fake manager untouched.
        EXPECT_FALSE(manager.installed);
      }
    }
  }
  ::unsetenv("QORVU_REGISTRY");
  ::unsetenv("ODBCSYSINI");
  ::unsetenv("ODBCINSTINI");
}

// Plays systemd's end of the notify protocol: a Unix datagram socket bound at the path, which
// NOTIFY_SOCKET names for as long as the object lives.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size. snprintf writes at most that many bytes and always ends the path
    // with a null.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // bind creates the socket file. Each test asserts bound() before going on.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // The previous value is kept so the destructor can restore it, or unset the variable if it had
    // none.
    const char* old = std::getenv("NOTIFY_SOCKET");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    if (hadOld_) ::setenv("NOTIFY_SOCKET", old_.c_str(), 1); else ::unsetenv("NOTIFY_SOCKET");
    ::close(fd_);
  }
  bool bound() const { return bound_; }
  // The next message, or "" after five seconds.
  std::string Receive() {
    pollfd p{fd_, POLLIN, 0};
    // A poll result of 0 (timeout) or -1 (error) both yield "", which callers read as silence.
    if (::poll(&p, 1, 5000) != 1) return "";
    char buffer[1024];
    // Each recv returns one whole datagram, so each call yields exactly one status report of up to
    // 1024 bytes.
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  bool hadOld_ = false;
  std::string old_;
};

TEST_F(ServiceHostTest, StatusReportsReachTheNotifySocket) {
  TempFolder tmp;
  NotifySocket socket(tmp.path() + "/notify");
  ASSERT_TRUE(socket.bound());
  // This is the real systemd manager, so its reports must appear on the socket that NOTIFY_SOCKET
  // names.
  auto systemd = platform::NewSystemdServiceManager();
  deps_.manager = systemd.get();
  CAgentService service("CSTessaly", "CS Tessaly", deps_);

  // The 3000 ms wait hint adds no timeout field to the Running report.
  ASSERT_EQ(service.ReportStatus(ServiceState::kRunning, 3000), 1);
  EXPECT_EQ(socket.Receive(), "READY=1\nSTATUS=Running\n");
  // The hint is in milliseconds and the field in microseconds: 11000 ms × 1000 =
  // EXTEND_TIMEOUT_USEC=11000000.
  ASSERT_EQ(service.ReportStatus(ServiceState::kStopPending, 11000), 1);
  EXPECT_EQ(socket.Receive(),
            "STOPPING=1\nSTATUS=Stopping (check point 1)\nEXTEND_TIMEOUT_USEC=11000000\n");
  EXPECT_TRUE(eventLog_.entries().empty());
}

TEST_F(ServiceHostTest, UnderSystemdSigtermStopsTheService) {
  TempFolder tmp;
  NotifySocket socket(tmp.path() + "/notify");
  ASSERT_TRUE(socket.bound());
  auto systemd = platform::NewSystemdServiceManager();
  deps_.manager = systemd.get();
  CAgentService service("CSTessaly", "CS Tessaly", deps_);

  // SIGTERM must be blocked in every thread, or the helper thread would take
  // it with its default action; the dispatcher blocks it in its own.
  sigset_t term, old;
  // SIGTERM is blocked before the helper thread starts, so the thread inherits the blocked mask.
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  std::vector<std::string> messages;
  // The helper plays systemd. It collects each report and sends SIGTERM to this process once
  // READY=1 arrives.
  std::thread systemdSide([&] {
    for (;;) {
      std::string m = socket.Receive();
      messages.push_back(m);
      // An empty message means five silent seconds. Returning then keeps join from hanging if the
      // service never reports Stopped.
      if (m.empty() || m.rfind("STATUS=Stopped", 0) == 0) return;
      if (m.rfind("READY=1", 0) == 0) ::kill(::getpid(), SIGTERM);
    }
  });
  // With no switches and NOTIFY_SOCKET set, the host runs as a systemd service. The call returns
  // once the SIGTERM stop has finished.
  int result = Process(service, {});
  systemdSide.join();
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

  EXPECT_EQ(result, 1);
  // Check points count up across the whole run: 1 and 2 while starting, 3 while stopping. Each
  // pending report extends the timeout by its hint (3 s, then 11 s).
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "STATUS=Starting (check point 1)\nEXTEND_TIMEOUT_USEC=3000000\n",
                          "STATUS=Starting (check point 2)\nEXTEND_TIMEOUT_USEC=3000000\n",
                          "READY=1\nSTATUS=Running\n",
                          "STOPPING=1\nSTATUS=Stopping (check point 3)\nEXTEND_TIMEOUT_USEC=11000000\n",
                          "STATUS=Stopped\n"}));
  EXPECT_TRUE(eventLog_.entries().empty());
}

TEST_F(ServiceHostTest, InstallWritesTheUnitIntoTheUnitFolder) {
  TempFolder tmp;
  std::string units = tmp.path() + "/units";
  std::string marker = tmp.path() + "/run-systemd-system";
  ::mkdir(units.c_str(), 0755);
  // Joins each command's arguments with spaces and reports success, so no real systemctl runs.
  struct Recorder : platform::CommandRunner {
    int Run(const std::vector<std::string>& args, std::string*, std::string*) override {
      std::string line;
      for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
      commands.push_back(line);
      return 0;
    }
    std::vector<std::string> commands;
  } recorder;
  platform::SystemdOptions options;
  options.unitFolder = units;
  // The manager treats this path's existence as a sign that systemd is running. It is not created
  // until after the first attempt.
  options.bootedMarker = marker;
  options.runner = &recorder;
  auto systemd = platform::NewSystemdServiceManager(options);
  deps_.manager = systemd.get();

  {
    // Without a running systemd the manager cannot be opened.
    CAgentService service("CSTessaly", "CS Tessaly", deps_);
    // The result 0 means the install was refused.
    EXPECT_EQ(Process(service, {"-i"}), 0);
    EXPECT_EQ(console_.output(),
              "OpenSCManager failed - systemd is not running (no /run/systemd/system), so there "
              "is no service manager\n");
    EXPECT_TRUE(recorder.commands.empty());
  }
  ::mkdir(marker.c_str(), 0755);
  // A fresh console, so the output checked below holds only the second install.
  platform::FakeConsole console;
  deps_.console = &console;
  CAgentService service("CSTessaly", "CS Tessaly", deps_);
  EXPECT_EQ(Process(service, {"-l", "root", "-p", "pw", "-i"}), 1);
  EXPECT_EQ(console.output(),
            "Note: -p is ignored on Linux: systemd starts the service as the -l user, without a "
            "password.\nCS Tessaly installed.\n");
  std::ifstream unit(units + "/CSTessaly.service");
  std::stringstream text;
  text << unit.rdbuf();
  // ExecStart quotes the program path that the fixture set.
  EXPECT_NE(text.str().find("ExecStart=\"/opt/qorvu/CSTessaly\"\n"), std::string::npos);
  EXPECT_NE(text.str().find("Type=notify\n"), std::string::npos);
  EXPECT_NE(text.str().find("User=root\n"), std::string::npos);
  EXPECT_NE(text.str().find("Restart=on-failure\n"), std::string::npos);
  // daemon-reload runs before enable, so systemd has read the new unit file before enabling it.
  EXPECT_EQ(recorder.commands, (std::vector<std::string>{"systemctl daemon-reload",
                                                          "systemctl enable CSTessaly.service"}));
}

// --- a real debug run in a child process ---

// Runs CSTessaly with args in a child whose standard output goes into a pipe,
// sends signal once its run loop runs, and returns the child's exit status
// and what it printed.
struct ChildResult {
  // Stays -1 unless the child exited normally.
  int exitCode = -1;
  std::string output;
  bool stopped = false;
};

// Two pipes are used. out carries the child's standard output. ready carries one byte when the run
// loop starts, then a final 's' if the stop hook ran, or '-' otherwise.
ChildResult DebugRunInChild(const std::vector<std::string>& args, const std::vector<int>& signals) {
  int out[2], ready[2];
  // On failure the default result (exitCode -1, stopped false) fails every test's expectations.
  if (::pipe(out) != 0 || ::pipe(ready) != 0) return {};
  pid_t pid = ::fork();
  // The child replaces only the manager and event log with fakes. The console and signal handling
  // come from DefaultServiceHostDeps.
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(ready[0]);
    platform::FakeServiceManager manager;
    platform::FakeEventLog eventLog;
    ServiceHostDeps deps = DefaultServiceHostDeps();
    deps.manager = &manager;
    deps.eventLog = &eventLog;
    CAgentService service("CSTessaly", "CS Tessaly", deps);
    int readyFd = ready[1];
    std::atomic<bool> stopped{false};
    service.SetHooks(
        [readyFd](CAgentService& s, int, char**) {
          s.CreateStopEvent();
          // 'r' is written only after CreateStopEvent, so any signal the parent sends after
          // reading it finds the stop event already made.
          ssize_t ignored = ::write(readyFd, "r", 1);
          (void)ignored;
          // Blocks until the stop hook signals the event.
          s.WaitStopEvent(CAgentService::kInfinite);
          s.CloseStopEvent();
        },
        [&stopped](CAgentService& s) {
          stopped = true;
          s.SignalStopEvent();
        });
    Args a(args);
    int result = service.ProcessCommandLine(a.argc(), a.argv());
    ssize_t ignored = ::write(readyFd, stopped ? "s" : "-", 1);
    (void)ignored;
    // _Exit ends the child without running the destructors and atexit handlers inherited from the
    // test process. It maps a result of 1 to exit status 0, and anything else to 3.
    std::_Exit(result == 1 ? 0 : 3);
  }
  ::close(out[1]);
  ::close(ready[1]);
  ChildResult child;
  char flag = 0;
  // If the child ends without writing, read returns 0, because the parent has closed its own write
  // end. No signals are sent then.
  if (::read(ready[0], &flag, 1) == 1) {
    for (int signal : signals) {
      ::kill(pid, signal);
      // The 50 ms gap lets each signal be handled before the next, so SIGHUP lands before SIGTERM.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Blocks until the child writes its last byte or exits.
  child.stopped = ::read(ready[0], &flag, 1) == 1 && flag == 's';
  char buffer[256];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) child.output.append(buffer, n);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit status of 0 means ProcessCommandLine returned 1.
  if (WIFEXITED(status)) child.exitCode = WEXITSTATUS(status);
  ::close(out[0]);
  ::close(ready[0]);
  return child;
}

TEST(DebugRunProcessTest, CtrlCStopsAConsoleRun) {
  // -d runs in the console, and SIGINT plays the role of Ctrl-C.
  ChildResult child = DebugRunInChild({"-d"}, {SIGINT});
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_TRUE(child.stopped);
  EXPECT_EQ(child.output, "Debugging CS Tessaly.\nStopping CS Tessaly.\n");
}

TEST(DebugRunProcessTest, AFacelessRunOutlivesAHangUpAndStopsOnTerm) {
  // -f runs without a console: SIGHUP must not end it, SIGTERM must, and nothing reaches standard
  // output.
  ChildResult child = DebugRunInChild({"-f"}, {SIGHUP, SIGTERM});
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_TRUE(child.stopped);
  EXPECT_EQ(child.output, "");
}

}  // namespace
