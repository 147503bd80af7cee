/*
 * Records each call in order and answers from preset results, for tests of code that installs,
 * starts, stops and runs a service. It keeps two kinds of state. One is a single installed flag
 * with the last created config, used by Create, Delete, Find and QueryAccount. The other is the
 * named Units from SetUnit, each a script of states that QueryState steps through and that Start
 * and SendStop replace with afterStart or afterStop. RunDispatcher runs the service's main on a
 * thread, SetStatus collects the statuses it reports and SendControl passes controls to its
 * handler. mutex_ is taken for the call list, units, statuses and callbacks.
 */
#include <condition_variable>
#include <thread>

#include "platform/service_manager.h"

namespace platform {

void FakeServiceManager::Record(std::string call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

ServiceResult FakeServiceManager::Open() {
  Record("Open");
  return openResult;
}

ServiceResult FakeServiceManager::Create(const ServiceConfig& config) {
  Record("Create " + config.name);
  // A preset failure is returned first and installs nothing. Otherwise a second Create gets
  // kServiceExists until Delete clears the flag.
  if (!createResult.ok()) return createResult;
  if (installed) return {ServiceErrc::kServiceExists, ""};
  std::lock_guard<std::mutex> lock(mutex_);
  created = config;
  installed = true;
  return {};
}

ServiceResult FakeServiceManager::Find(std::string_view name) {
  Record("Find " + std::string(name));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A unit from SetUnit is found whether or not Create has run. Any other name is found exactly
    // when something is installed.
    if (units_.find(name) != units_.end()) return {};
  }
  if (!installed) return {ServiceErrc::kNoSuchService, ""};
  return {};
}

ServiceResult FakeServiceManager::Delete(std::string_view name) {
  Record("Delete " + std::string(name));
  if (!deleteResult.ok()) return deleteResult;
  installed = false;
  return {};
}

namespace {

ServiceState Current(const FakeServiceManager::Unit& unit) {
  if (unit.states.empty()) return ServiceState::kStopped;
  // next may run past the end of the script, and then the last state repeats. Example: with states
  // {kStartPending, kRunning}, successive queries give kStartPending, kRunning, kRunning, and so
  // on.
  return unit.states[std::min(unit.next, unit.states.size() - 1)];
}

}  // namespace

ServiceResult FakeServiceManager::Start(std::string_view name) {
  Record("Start " + std::string(name));
  if (!startResult.ok()) return startResult;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = units_.find(name);
  if (it != units_.end()) {
    // A unit whose current state is not kStopped cannot be started. Otherwise its script restarts
    // from afterStart. A name with no unit simply succeeds.
    if (Current(it->second) != ServiceState::kStopped) return {ServiceErrc::kAlreadyRunning, ""};
    it->second.states = it->second.afterStart;
    it->second.next = 0;
  }
  return {};
}

ServiceResult FakeServiceManager::SendStop(std::string_view name) {
  Record("SendStop " + std::string(name));
  if (!stopResult.ok()) return stopResult;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = units_.find(name);
  if (it != units_.end()) {
    // A unit that is already stopped returns kNotActive. Otherwise its script restarts from
    // afterStop.
    if (Current(it->second) == ServiceState::kStopped) return {ServiceErrc::kNotActive, ""};
    it->second.states = it->second.afterStop;
    it->second.next = 0;
  }
  return {};
}

ServiceResult FakeServiceManager::QueryProgramPath(std::string_view name, std::string* path) {
  Record("QueryProgramPath " + std::string(name));
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = units_.find(name);
  if (it == units_.end()) return {ServiceErrc::kNoSuchService, ""};
  *path = it->second.programPath;
  return {};
}

// This call is not recorded in calls(), and the name is ignored. The account comes from the last
// successful Create, or is empty with kNoSuchService when nothing is installed.
ServiceResult FakeServiceManager::QueryAccount(std::string_view /*name*/, std::string* account) {
  std::lock_guard<std::mutex> lock(mutex_);
  account->clear();
  if (!installed) return {ServiceErrc::kNoSuchService, ""};
  *account = created.account;
  return {};
}

void FakeServiceManager::SetUnit(const std::string& name, Unit unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  units_[name] = std::move(unit);
}

ServiceState FakeServiceManager::UnitState(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = units_.find(name);
  return it == units_.end() ? ServiceState::kStopped : Current(it->second);
}

ServiceResult FakeServiceManager::QueryState(std::string_view name, ServiceState* state) {
  Record("QueryState " + std::string(name));
  std::lock_guard<std::mutex> lock(mutex_);
  auto unit = units_.find(name);
  if (unit != units_.end()) {
    *state = Current(unit->second);
    // Each query moves the unit's script on by one, so states change only as the code under test
    // polls.
    ++unit->second.next;
    return {};
  }
  // Names without a unit use the shared states list, stepped by nextState_ in the same way. An
  // empty list gives kUnknownState.
  if (states.empty()) return {ServiceErrc::kUnknownState, ""};
  *state = states[std::min(nextState_, states.size() - 1)];
  ++nextState_;
  return {};
}

ServiceResult FakeServiceManager::RunDispatcher(std::string_view name, int argc, char** argv,
                                                const ServiceCallbacks& callbacks) {
  Record("RunDispatcher " + std::string(name));
  if (!startedByManager) return {ServiceErrc::kNotStartedByManager, ""};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_ = callbacks;
  }
  // callbacks is captured by reference. This works because the thread is joined before
  // RunDispatcher returns.
  std::thread service([&callbacks, argc, argv] { callbacks.main(argc, argv); });
  if (stopWhenMainRuns) {
    // Waits for the service to report running, then stops it as systemd's
    // SIGTERM would.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bool running = false;
        // Any kRunning entry in statuses_ ends the wait.
        for (const ServiceStatus& s : statuses_) running |= s.state == ServiceState::kRunning;
        if (running) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    SendControl(ServiceControl::kStop);
  }
  service.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // This is cleared only after the join, so a later SendControl finds no handler and does nothing.
  callbacks_ = {};
  return {};
}

ServiceResult FakeServiceManager::SetStatus(const ServiceStatus& status) {
  Record("SetStatus");
  std::lock_guard<std::mutex> lock(mutex_);
  // The status is kept only when statusResult is ok. A preset failure drops it.
  if (!statusResult.ok()) return statusResult;
  statuses_.push_back(status);
  return {};
}

void FakeServiceManager::SendControl(ServiceControl control) {
  std::function<void(ServiceControl)> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The handler is copied under the lock and called outside it, because a handler that reports
    // through SetStatus takes mutex_ itself.
    handler = callbacks_.control;
  }
  if (handler) handler(control);
}

std::vector<std::string> FakeServiceManager::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<ServiceStatus> FakeServiceManager::statuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statuses_;
}

}  // namespace platform
