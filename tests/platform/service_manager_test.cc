#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/service_manager.h"
#include "tests/temp_folder.h"

namespace platform {
namespace {

// Stands in for systemctl: records each command and answers from a script.
class ScriptedRunner : public CommandRunner {
 public:
  // Joins the args with single spaces, records the line, then returns the first answer whose
  // contains text occurs anywhere in it. With no match it clears both outputs and returns 0, so
  // commands the test did not script succeed silently.
  int Run(const std::vector<std::string>& args, std::string* out, std::string* err) override {
    std::string line;
    for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
    commands.push_back(line);
    for (const Answer& answer : answers) {
      if (line.find(answer.contains) != std::string::npos) {
        *out = answer.out;
        *err = answer.err;
        return answer.status;
      }
    }
    out->clear();
    err->clear();
    return 0;
  }

  // contains is a substring test against the joined command line, so "enable" also matches
  // "systemctl enable X.service".
  struct Answer {
    std::string contains;
    int status;
    std::string out;
    std::string err;
  };
  // Searched in order; the first match wins.
  std::vector<Answer> answers;
  // Every command run, oldest first, as joined text; tests clear it to look at one step.
  std::vector<std::string> commands;
};

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SystemdManagerTest : public ::testing::Test {
 protected:
  // The marker folder's existence is what Open takes as a running systemd (see
  // OpenNeedsARunningSystemd), and Create writes its unit into units_, so both are made before the
  // manager is built.
  SystemdManagerTest() {
    ::mkdir(marker_.c_str(), 0755);
    ::mkdir(units_.c_str(), 0755);
    SystemdOptions options;
    options.unitFolder = units_;
    options.bootedMarker = marker_;
    options.runner = &runner_;
    manager_ = NewSystemdServiceManager(options);
  }

  // A valid base configuration that tests change one field at a time; it sets no account, so no
  // User= line is written.
  ServiceConfig Config() const {
    ServiceConfig config;
    config.name = "CSTessaly";
    config.description = "CS Tessaly - Qorvu courier notification agent";
    config.programPath = "/opt/qorvu/CSTessaly";
    return config;
  }

  TempFolder tmp_;
  std::string marker_ = tmp_.path() + "/systemd-running";
  std::string units_ = tmp_.path() + "/units";
  std::string unitFile_ = units_ + "/CSTessaly.service";
  // Declared before manager_, which keeps a pointer to it; members are destroyed in reverse order,
  // so the manager goes first.
  ScriptedRunner runner_;
  std::unique_ptr<ServiceManager> manager_;
};

TEST_F(SystemdManagerTest, OpenNeedsARunningSystemd) {
  EXPECT_TRUE(manager_->Open().ok());
  SystemdOptions options;
  options.bootedMarker = tmp_.path() + "/absent";
  options.runner = &runner_;
  // This manager's marker points at a path that does not exist, so Open fails; the message names
  // the standard marker path, not the configured one.
  ServiceResult r = NewSystemdServiceManager(options)->Open();
  EXPECT_EQ(r.code, ServiceErrc::kNoServiceManager);
  EXPECT_EQ(ServiceErrorText(r),
            "systemd is not running (no /run/systemd/system), so there is no service manager");
}

TEST_F(SystemdManagerTest, CreateWritesAnEnabledNotifyUnit) {
  ServiceConfig config = Config();
  config.account = ".\\qorvu";
  // Each pair becomes one Environment= line, in the given order and wrapped in quotes. Inside the
  // line '%' is doubled, because systemd expands % specifiers, and each '"' gets a backslash. The
  // space needs nothing because the whole assignment is quoted.
  config.environment = {{"QORVU_REGISTRY", "/etc/qorvu/registry"},
                        {"ODBCINI", "/srv/odbc dir/100% \"odbc\".ini"}};
  ASSERT_TRUE(manager_->Create(config).ok());
  EXPECT_EQ(ReadAll(unitFile_),
            "# Installed by \"CSTessaly -i\" and removed by \"CSTessaly -u\".\n"
            "[Unit]\n"
            "Description=CS Tessaly - Qorvu courier notification agent\n"
            "Wants=network-online.target\n"
            "After=network-online.target\n"
            "\n[Service]\n"
            "Type=notify\n"
            "NotifyAccess=main\n"
            "Environment=\"QORVU_REGISTRY=/etc/qorvu/registry\"\n"
            "Environment=\"ODBCINI=/srv/odbc dir/100%% \\\"odbc\\\".ini\"\n"
            "ExecStart=\"/opt/qorvu/CSTessaly\"\n"
            "Restart=on-failure\n"
            "RestartPreventExitStatus=78\n"
            "User=qorvu\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
  // Create reloads systemd so it sees the new file, then enables the unit; it issues no start.
  EXPECT_EQ(runner_.commands, (std::vector<std::string>{"systemctl daemon-reload",
                                                         "systemctl enable CSTessaly.service"}));
  EXPECT_EQ(manager_->Create(config).code, ServiceErrc::kServiceExists);

  // The account is read back from the unit, without systemctl.
  std::string account;
  runner_.commands.clear();
  ASSERT_TRUE(manager_->QueryAccount("CSTessaly", &account).ok());
  EXPECT_EQ(account, "qorvu");
  EXPECT_TRUE(runner_.commands.empty());
  EXPECT_EQ(manager_->QueryAccount("Other", &account).code, ServiceErrc::kNoSuchService);
  // For a name with no unit file, the account output is cleared instead of keeping "qorvu" from
  // the query above.
  EXPECT_EQ(account, "");
}

TEST_F(SystemdManagerTest, CreateQuotesThePathAndRefusesWhatAUnitCannotHold) {
  ServiceConfig config = Config();
  config.programPath = "/opt/my \"q\" 100%\\$HOME/CSTessaly";
  ASSERT_TRUE(manager_->Create(config).ok());
  // Following the expected text: a quote becomes backslash-quote, '%' becomes "%%", a backslash is
  // doubled and '$' becomes "$$". The path therefore reaches the program as given instead of being
  // split or expanded.
  EXPECT_NE(ReadAll(unitFile_).find(
                "ExecStart=\"/opt/my \\\"q\\\" 100%%\\\\$$HOME/CSTessaly\"\n"),
            std::string::npos);
  EXPECT_EQ(ReadAll(unitFile_).find("User="), std::string::npos);

  // Each case breaks one rule: a relative path, a newline that would start a new unit line (in the
  // path or in the account), a domain-qualified account, an account starting with '-', and a name
  // containing ".." and '/'.
  struct Case {
    const char* name;
    const char* path;
    const char* account;
    ServiceErrc expected;
  } cases[] = {
      {"Other", "relative/CSTessaly", "", ServiceErrc::kInvalidPath},
      {"Other", "/opt/a\nExecStartPre=/bin/evil", "", ServiceErrc::kInvalidPath},
      {"Other", "/opt/CSTessaly", "root\nExecStartPre=/bin/evil", ServiceErrc::kInvalidAccount},
      {"Other", "/opt/CSTessaly", "DOMAIN\\user", ServiceErrc::kInvalidAccount},
      {"Other", "/opt/CSTessaly", "-flag", ServiceErrc::kInvalidAccount},
      {"../evil", "/opt/CSTessaly", "", ServiceErrc::kInvalidName},
  };
  for (const Case& c : cases) {
    ServiceConfig bad = Config();
    bad.name = c.name;
    bad.programPath = c.path;
    bad.account = c.account;
    EXPECT_EQ(manager_->Create(bad).code, c.expected) << c.path << " " << c.account;
  }
  // None of the refused configurations wrote Other.service.
  EXPECT_FALSE(std::ifstream(units_ + "/Other.service").good());
}

TEST_F(SystemdManagerTest, FailedEnableLeavesNothingInstalled) {
  // Only the enable step fails; its error output ends in a newline.
  runner_.answers = {{"enable", 1, "", "Failed to enable unit: Access denied\n"}};
  ServiceResult r = manager_->Create(Config());
  EXPECT_EQ(r.code, ServiceErrc::kAccessDenied);
  // detail is the error output without its trailing newline, and this output is classified as
  // kAccessDenied.
  EXPECT_EQ(r.detail, "Failed to enable unit: Access denied");
  // The unit file is removed again and systemd reloaded after it, so a failed install leaves no
  // unit behind; the reload is the last command.
  EXPECT_FALSE(std::ifstream(unitFile_).good());
  EXPECT_EQ(runner_.commands.back(), "systemctl daemon-reload");
}

TEST_F(SystemdManagerTest, DeleteDisablesRemovesAndReloads) {
  EXPECT_EQ(manager_->Delete("CSTessaly").code, ServiceErrc::kNoSuchService);
  ASSERT_TRUE(manager_->Create(Config()).ok());
  runner_.commands.clear();
  ASSERT_TRUE(manager_->Delete("CSTessaly").ok());
  EXPECT_FALSE(std::ifstream(unitFile_).good());
  // Delete stops and disables in one call through --now, removes the file, then reloads, in this
  // order.
  EXPECT_EQ(runner_.commands, (std::vector<std::string>{"systemctl disable --now CSTessaly.service",
                                                         "systemctl daemon-reload"}));
}

TEST_F(SystemdManagerTest, StatesComeFromActiveState) {
  struct Case {
    const char* active;
    ServiceState state;
  } cases[] = {{"active", ServiceState::kRunning},         {"reloading", ServiceState::kRunning},
               {"activating", ServiceState::kStartPending}, {"deactivating", ServiceState::kStopPending},
               {"inactive", ServiceState::kStopped},        {"failed", ServiceState::kStopped}};
  for (const Case& c : cases) {
    runner_.answers = {{"ActiveState", 0, std::string(c.active) + "\n", ""}};
    // Preset to kPaused, which no case expects, so an output left unchanged would be caught.
    ServiceState state = ServiceState::kPaused;
    ASSERT_TRUE(manager_->QueryState("CSTessaly", &state).ok()) << c.active;
    EXPECT_EQ(state, c.state) << c.active;
  }
  runner_.answers = {{"ActiveState", 0, "maintenance\n", ""}};
  ServiceState state;
  // An ActiveState text outside the known list gives kUnknownState.
  EXPECT_EQ(manager_->QueryState("CSTessaly", &state).code, ServiceErrc::kUnknownState);
}

TEST_F(SystemdManagerTest, ProgramPathIsTheUnitsExecStart) {
  // Answers for the LoadState check and for the ExecStart property; the path is taken from the
  // path= field, not from argv[].
  runner_.answers = {
      {"LoadState", 0, "loaded\n", ""},
      {"ExecStart", 0,
       "{ path=/opt/qorvu/CSTessaly ; argv[]=/opt/qorvu/CSTessaly -f ; ignore_errors=no ; "
       "start_time=[n/a] ; stop_time=[n/a] ; pid=0 ; code=(null) ; status=0/0 }\n",
       ""}};
  std::string path;
  ASSERT_TRUE(manager_->QueryProgramPath("CSTessaly", &path).ok());
  EXPECT_EQ(path, "/opt/qorvu/CSTessaly");
  // The ExecStart query is the last command, after the LoadState check that the not-found case
  // below depends on.
  EXPECT_EQ(runner_.commands.back(), "systemctl show --property=ExecStart --value CSTessaly.service");

  runner_.answers = {{"LoadState", 0, "not-found\n", ""}};
  EXPECT_EQ(manager_->QueryProgramPath("CSTessaly", &path).code, ServiceErrc::kNoSuchService);
  runner_.answers = {{"LoadState", 0, "loaded\n", ""}, {"ExecStart", 0, "\n", ""}};
  // A loaded unit with an empty ExecStart property gives kInvalidPath, not a missing service.
  EXPECT_EQ(manager_->QueryProgramPath("CSTessaly", &path).code, ServiceErrc::kInvalidPath);
}

TEST(ExecStartTest, PathField) {
  struct Case {
    const char* property;
    bool ok;
    const char* path;
  } cases[] = {
      {"{ path=/usr/sbin/apache2 ; argv[]=/usr/sbin/apache2 -k start ; ignore_errors=no }", true, "/usr/sbin/apache2"},
      {"{ path=/a b/c ; argv[]=x }", true, "/a b/c"},
      {"{ xpath=/x ; argv[]=/x }", false, ""},
      {"{ path=relative ; argv[]=x }", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(ParseExecStartPath(c.property, &path), c.ok) << c.property;
    if (c.ok) {
      EXPECT_EQ(path, c.path);
    }
  }
}

TEST_F(SystemdManagerTest, StartAndStopAskWithoutWaitingAndOnlyWhenUseful) {
  runner_.answers = {{"ActiveState", 0, "active\n", ""}};
  // Start and SendStop first read ActiveState and refuse a request that would change nothing.
  EXPECT_EQ(manager_->Start("CSTessaly").code, ServiceErrc::kAlreadyRunning);
  ASSERT_TRUE(manager_->SendStop("CSTessaly").ok());
  // Requests are queued with --no-block, so the call returns without waiting for the job.
  EXPECT_EQ(runner_.commands.back(), "systemctl stop --no-block CSTessaly.service");

  runner_.answers = {{"ActiveState", 0, "inactive\n", ""}};
  EXPECT_EQ(manager_->SendStop("CSTessaly").code, ServiceErrc::kNotActive);
  ASSERT_TRUE(manager_->Start("CSTessaly").ok());
  EXPECT_EQ(runner_.commands.back(), "systemctl start --no-block CSTessaly.service");

  // Right after the request the job may not have begun: that is still pending.
  ServiceState state;
  runner_.answers = {{"ActiveState", 0, "inactive\n", ""}};
  ASSERT_TRUE(manager_->QueryState("CSTessaly", &state).ok());
  EXPECT_EQ(state, ServiceState::kStartPending);
  // A "failed" state ends the remembered start, so a later "inactive" is reported as stopped and
  // not as pending again.
  runner_.answers = {{"ActiveState", 0, "failed\n", ""}};
  ASSERT_TRUE(manager_->QueryState("CSTessaly", &state).ok());
  EXPECT_EQ(state, ServiceState::kStopped);
  runner_.answers = {{"ActiveState", 0, "inactive\n", ""}};
  ASSERT_TRUE(manager_->QueryState("CSTessaly", &state).ok());
  EXPECT_EQ(state, ServiceState::kStopped) << "the wait ended with the failure";

  runner_.answers = {{"ActiveState", 0, "active\n", ""}};
  // After a stop request, an "active" state reads as kStopPending until systemd catches up.
  ASSERT_TRUE(manager_->SendStop("CSTessaly").ok());
  ASSERT_TRUE(manager_->QueryState("CSTessaly", &state).ok());
  EXPECT_EQ(state, ServiceState::kStopPending);

  // Find answers from LoadState alone: "not-found" means the service does not exist.
  runner_.answers = {{"LoadState", 0, "not-found\n", ""}};
  EXPECT_EQ(manager_->Find("CSTessaly").code, ServiceErrc::kNoSuchService);
  runner_.answers = {{"LoadState", 0, "loaded\n", ""}};
  EXPECT_TRUE(manager_->Find("CSTessaly").ok());
}

TEST(NotifyMessageTest, StatesBecomeSdNotifyFields) {
  ServiceStatus status;
  status.state = ServiceState::kRunning;
  // Only the running state adds READY=1.
  EXPECT_EQ(NotifyMessage(status), "READY=1\nSTATUS=Running\n");
  status.state = ServiceState::kStartPending;
  status.checkPoint = 2;
  status.waitHint = 3000;
  // The wait hint of 3000 ms becomes EXTEND_TIMEOUT_USEC in microseconds, 3000 × 1000 = 3000000,
  // and the check point goes into STATUS.
  EXPECT_EQ(NotifyMessage(status), "STATUS=Starting (check point 2)\nEXTEND_TIMEOUT_USEC=3000000\n");
  status.state = ServiceState::kStopped;
  status.checkPoint = 0;
  status.serviceExitCode = 7;
  // With a zero check point and a stopped state, only the exit code appears and no timeout
  // extension is sent.
  EXPECT_EQ(NotifyMessage(status), "STATUS=Stopped (exit code 7)\n");
}

TEST(SystemdDispatcherTest, FailsWhenNotStartedBySystemd) {
  const char* old = std::getenv("NOTIFY_SOCKET");
  std::string saved = old != nullptr ? old : "";
  ::unsetenv("NOTIFY_SOCKET");
  auto manager = NewSystemdServiceManager();
  bool ran = false;
  ServiceCallbacks callbacks;
  callbacks.main = [&ran](int, char**) { ran = true; };
  EXPECT_EQ(manager->RunDispatcher("CSTessaly", 0, nullptr, callbacks).code,
            ServiceErrc::kNotStartedByManager);
  // main is never entered when the dispatcher refuses.
  EXPECT_FALSE(ran);
  // SetStatus is refused the same way, so there is no status channel outside a managed start.
  EXPECT_EQ(manager->SetStatus(ServiceStatus{}).code, ServiceErrc::kNotStartedByManager);
  if (old != nullptr) ::setenv("NOTIFY_SOCKET", saved.c_str(), 1);
}

}  // namespace
}  // namespace platform
