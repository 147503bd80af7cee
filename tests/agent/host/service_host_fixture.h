// The service host's test fixture: the host on fakes of the service
// manager, the event log, the console and the clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/host/agent_service.h"
#include "platform/fake_env.h"

namespace service_host_test {

using platform::ServiceErrc;
using platform::ServiceState;

// Builds an argv that lives as long as the object.
class Args {
 public:
  explicit Args(std::vector<std::string> args) : strings_(std::move(args)) {
    strings_.insert(strings_.begin(), "CSTessaly");
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

inline std::string ErrorText(ServiceErrc code, const std::string& detail = "") {
  return platform::ServiceErrorText({code, detail});
}

// What a start without switches outside systemd prints on standard error.
inline std::string NotByTheManager() {
  return "CSTessaly: " + ErrorText(ServiceErrc::kNotStartedByManager) +
         "; start it with systemctl start CSTessaly, or in the console with -d\n";
}

class ServiceHostTest : public ::testing::Test {
 protected:
  ServiceHostTest() {
    env_.SetProgramPath("/opt/qorvu/CSTessaly");
    deps_.manager = &manager_;
    deps_.eventLog = &eventLog_;
    deps_.console = &console_;
    deps_.env = &env_;
  }

  // A service whose run records that it ran and returns at once.
  std::unique_ptr<CAgentService> QuickService() {
    auto service = std::make_unique<CAgentService>("CSTessaly", "CS Tessaly", deps_);
    service->SetPollInterval(0);
    service->SetHooks([this](CAgentService& s, int, char**) { runs_.push_back(s.IsDebug()); },
                      [this](CAgentService&) { ++stops_; });
    return service;
  }

  int Process(CAgentService& service, std::vector<std::string> args) {
    Args a(std::move(args));
    return service.ProcessCommandLine(a.argc(), a.argv());
  }

  platform::FakeServiceManager manager_;
  platform::FakeEventLog eventLog_;
  platform::FakeConsole console_;
  platform::FakeClockEnv env_;
  ServiceHostDeps deps_;
  std::vector<int> runs_;  // the debug flag of each run
  int stops_ = 0;
};

}  // namespace service_host_test
