// A service that does nothing but run: the stand-in of the agent and of the
// web server when the update program's tests and demo stop, replace and
// start services through the machine's service manager.
//
//   standin_service NAME [--stop-ms N]
//
// Started by the service manager as NAME, it reports running and, on the
// stop control, stop-pending for N milliseconds (default 0) before it ends;
// a large N makes a service that does not stop in time. Started any other
// way, it says so and ends with status 1.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/service_manager.h"

namespace {

constexpr std::uint32_t kAcceptStop = 1;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: standin_service NAME [--stop-ms N]\n");
    return 2;
  }
  const std::string name = argv[1];
  int stopMs = 0;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--stop-ms") stopMs = std::atoi(argv[++i]);
  }
  auto manager = platform::NewSystemServiceManager();
  std::mutex mutex;
  std::condition_variable stopped;
  bool stop = false;

  platform::ServiceCallbacks callbacks;
  callbacks.main = [&](int, char**) {
    platform::ServiceStatus status;
    status.state = platform::ServiceState::kRunning;
    status.controlsAccepted = kAcceptStop;
    manager->SetStatus(status);
    {
      std::unique_lock<std::mutex> lock(mutex);
      stopped.wait(lock, [&] { return stop; });
    }
    status.state = platform::ServiceState::kStopPending;
    status.controlsAccepted = 0;
    status.waitHint = static_cast<std::uint32_t>(stopMs) + 1000;
    manager->SetStatus(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(stopMs));
    status.state = platform::ServiceState::kStopped;
    status.waitHint = 0;
    manager->SetStatus(status);
  };
  callbacks.control = [&](platform::ServiceControl control) {
    if (control != platform::ServiceControl::kStop && control != platform::ServiceControl::kShutdown) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    stopped.notify_all();
  };
  const platform::ServiceResult result = manager->RunDispatcher(name, argc, argv, callbacks);
  if (!result.ok()) {
    std::fprintf(stderr, "standin_service: %s\n", platform::ServiceErrorText(result).c_str());
    return 1;
  }
  return 0;
}
