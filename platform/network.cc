// The steps of a timed connection, the same on every system.
#include <utility>

#include "platform/network.h"

namespace platform {

// Each step returns at its first failure and leaves *fd untouched. socket is a local UniqueFd, so
// an early return closes it. Non-blocking mode covers only ConnectWait, so later sends and
// receives block up to the time-outs set before it.
OpenStep OpenTimedConnection(Network* network, const TimedConnectOptions& options,
                             UniqueFd* fd) {
  UniqueFd socket = network->OpenTcpSocket();
  if (!socket.valid()) return OpenStep::kSocket;
  std::uint32_t address = 0;
  if (!network->ResolveIPv4(options.host, &address)) return OpenStep::kResolve;
  if (!network->SetSendTimeout(socket.get(), options.sendTimeoutMs)) return OpenStep::kSendTimeout;
  if (!network->SetReceiveTimeout(socket.get(), options.receiveTimeoutMs)) {
    return OpenStep::kReceiveTimeout;
  }
  if (!network->SetBlocking(socket.get(), false)) return OpenStep::kNonBlocking;
  if (network->ConnectWait(socket.get(), address, options.port, options.connectTimeoutMs) !=
      ConnectOutcome::kConnected) {
    return OpenStep::kConnect;
  }
  if (!network->SetBlocking(socket.get(), true)) return OpenStep::kBlocking;
  *fd = std::move(socket);
  return OpenStep::kDone;
}

}  // namespace platform
