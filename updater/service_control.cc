#include "updater/service_control.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace updater {
namespace {

using platform::ServiceState;

// Opens the manager and checks the service, as opening both handles does:
// 0 when both are there, else 8 or 9.
int OpenService(platform::ServiceManager& manager, std::string_view name) {
  if (!manager.Open().ok()) return kServiceNoManager;
  if (!manager.Find(name).ok()) return kServiceNotFound;
  return 0;
}

void Sleep(const ServiceWaits& waits) {
  if (waits.sleep) {
    waits.sleep(waits.pollMs);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(waits.pollMs));
  }
}

// Polls while the state is `pending`; the last state read, or false on a
// failed query.
bool WaitWhile(platform::ServiceManager& manager, std::string_view name, ServiceState pending,
               const ServiceWaits& waits, ServiceState* state) {
  for (int poll = 0; *state == pending && poll < waits.maxPolls; ++poll) {
    Sleep(waits);
    if (!manager.QueryState(name, state).ok()) return false;
  }
  return true;
}

}  // namespace

int QueryServiceState(platform::ServiceManager& manager, std::string_view name) {
  if (name.empty()) return kStateRunning;
  if (int opened = OpenService(manager, name); opened != 0) return opened;
  ServiceState state;
  if (!manager.QueryState(name, &state).ok()) return kServiceFailed;
  return static_cast<int>(state);
}

namespace {

// Asks for a change of state and waits it out: `already` when the service is
// in the wanted state before, `reached` when it gets there, else a failure.
int ChangeAndWait(platform::ServiceManager& manager, std::string_view name, const ServiceWaits& waits,
                  ServiceState wanted, ServiceState pending, int reached,
                  platform::ServiceResult (platform::ServiceManager::*ask)(std::string_view)) {
  if (int opened = OpenService(manager, name); opened != 0) return opened;
  ServiceState state;
  if (!manager.QueryState(name, &state).ok()) return kServiceFailed;
  if (state == wanted) return 0;
  if (!(manager.*ask)(name).ok()) return kServiceFailed;
  if (!manager.QueryState(name, &state).ok()) return kServiceFailed;
  if (!WaitWhile(manager, name, pending, waits, &state)) return kServiceFailed;
  return state == wanted ? reached : kServiceFailed;
}

}  // namespace

int StopServiceAndWait(platform::ServiceManager& manager, std::string_view name,
                       const ServiceWaits& waits) {
  if (name.empty()) return kStateStopped;
  return ChangeAndWait(manager, name, waits, ServiceState::kStopped, ServiceState::kStopPending,
                       kStateStopped, &platform::ServiceManager::SendStop);
}

int StartServiceAndWait(platform::ServiceManager& manager, std::string_view name,
                        const ServiceWaits& waits) {
  if (name.empty()) return kStateRunning;
  return ChangeAndWait(manager, name, waits, ServiceState::kRunning, ServiceState::kStartPending,
                       kStateRunning, &platform::ServiceManager::Start);
}

int GetServiceFolder(platform::ServiceManager& manager, std::string_view name, char* out,
                     std::size_t capacity) {
  if (int opened = OpenService(manager, name); opened != 0) return opened;
  std::string path;
  if (!manager.QueryProgramPath(name, &path).ok()) return kServiceFailed;
  if (capacity == 0 || path.size() >= capacity) return kServiceFailed;
  std::memcpy(out, path.data(), path.size());
  out[path.size()] = '\0';
  return 0;
}

}  // namespace updater
