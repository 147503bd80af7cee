// The four service operations of the update program on the platform's
// service manager (systemd on Linux, the fake in tests). Results are the
// numbers the window acts on:
//   1..7  the service's state (4 = running, 1 = stopped)
//   8     no service manager;  9 no such service;  10 any other failure.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/service_manager.h"

namespace updater {

inline constexpr int kServiceNoManager = 8;
inline constexpr int kServiceNotFound = 9;
inline constexpr int kServiceFailed = 10;
inline constexpr int kStateStopped = 1;
inline constexpr int kStateRunning = 4;

// How a stop or start is awaited: the state is polled every pollMs while it
// is pending, at most maxPolls times; a service still pending then counts as
// a failed stop or start. The bound keeps a hung unit from freezing the
// update; two minutes is longer than systemd's own default stop time-out.
struct ServiceWaits {
  int pollMs = 1000;
  int maxPolls = 120;
  // Sleeps between polls; tests replace it.
  std::function<void(int ms)> sleep;
};

// The state, 4 for an empty name, 8, 9 or 10.
int QueryServiceState(platform::ServiceManager& manager, std::string_view name);
// 1 when the service ends up stopped (also for an empty name), 0 when it was
// stopped already, 8, 9 or 10.
int StopServiceAndWait(platform::ServiceManager& manager, std::string_view name,
                       const ServiceWaits& waits);
// 4 when the service ends up running (also for an empty name), 0 when it was
// running already, 8, 9 or 10.
int StartServiceAndWait(platform::ServiceManager& manager, std::string_view name,
                        const ServiceWaits& waits);
// 0 and the service's program path in out (capacity bytes with its zero; 255
// in the window), 8, 9, or 10 when it cannot be read or does not fit.
int GetServiceFolder(platform::ServiceManager& manager, std::string_view name, char* out,
                     std::size_t capacity);

}  // namespace updater
