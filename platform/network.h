// TCP sockets as both programs use them: an IPv4 stream socket, the system's
// host-name lookup (first IPv4 address), send and receive time-outs, and a
// non-blocking connect with a bounded wait. Every call goes through a Network
// so that tests can wrap the real one and make a chosen step fail
// (NetworkWrapper), as EnvWrapper does for files and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// How a connect attempt ended.
enum class ConnectOutcome {
  kConnected,
  kTimedOut,  // no answer within the wait
  kFailed,    // the peer refused, the network is unreachable, ... (answered at once)
};

class Network {
 public:
  virtual ~Network() = default;

  // The process-wide network of the real machine. Never null, never freed.
  static Network* Default();

  // Opens an IPv4 stream socket; an invalid descriptor on failure.
  virtual UniqueFd OpenTcpSocket() = 0;
  // Resolves host (a name or a dotted address) to its first IPv4 address, in
  // network byte order. False when it cannot be resolved.
  virtual bool ResolveIPv4(std::string_view host, std::uint32_t* address) = 0;
  virtual bool SetSendTimeout(int fd, int milliseconds) = 0;
  virtual bool SetReceiveTimeout(int fd, int milliseconds) = 0;
  virtual bool SetBlocking(int fd, bool blocking) = 0;
  // Starts a connect on a non-blocking socket and waits at most milliseconds
  // for it to complete. The socket's own result is read once it is writable, so
  // a refused connection is answered at once as kFailed.
  virtual ConnectOutcome ConnectWait(int fd, std::uint32_t address, std::uint16_t port,
                                     int milliseconds) = 0;
  // One send or receive call. Results as the system's: bytes moved, 0 for an
  // orderly end (receive), -1 for a failure (a time-out included). An
  // interrupted call is repeated inside. more: further bytes follow at once,
  // so the system may hold these back to send them in one segment with them.
  virtual long Send(int fd, const void* data, std::size_t size, bool more) = 0;
  virtual long Receive(int fd, void* data, std::size_t size) = 0;
  // Shuts the connection down in both directions (the descriptor stays open).
  virtual void Shutdown(int fd) = 0;
  // Whether a connection that sits idle between requests has something to
  // read at once: the peer's end (or reset), or bytes nobody asked for.
  // Either way it is no longer fit for a request. Does not wait.
  virtual bool ReadableNow(int fd) = 0;
};

// Starts the system's socket library for the process (Winsock 2.2 on
// Windows); on Linux a write to a closed connection must not end the process,
// so SIGPIPE is ignored. True on success; harmless when repeated.
bool StartNetwork();

// Forwards every call to another Network; tests derive from it and override
// the step they want to fail.
class NetworkWrapper : public Network {
 public:
  explicit NetworkWrapper(Network* target) : target_(target) {}

  UniqueFd OpenTcpSocket() override { return target_->OpenTcpSocket(); }
  bool ResolveIPv4(std::string_view host, std::uint32_t* address) override {
    return target_->ResolveIPv4(host, address);
  }
  bool SetSendTimeout(int fd, int ms) override { return target_->SetSendTimeout(fd, ms); }
  bool SetReceiveTimeout(int fd, int ms) override { return target_->SetReceiveTimeout(fd, ms); }
  bool SetBlocking(int fd, bool blocking) override { return target_->SetBlocking(fd, blocking); }
  ConnectOutcome ConnectWait(int fd, std::uint32_t address, std::uint16_t port,
                             int ms) override {
    return target_->ConnectWait(fd, address, port, ms);
  }
  long Send(int fd, const void* data, std::size_t size, bool more) override {
    return target_->Send(fd, data, size, more);
  }
  long Receive(int fd, void* data, std::size_t size) override {
    return target_->Receive(fd, data, size);
  }
  void Shutdown(int fd) override { target_->Shutdown(fd); }
  bool ReadableNow(int fd) override { return target_->ReadableNow(fd); }

 private:
  Network* target_;
};

// The steps of opening a timed connection, in the order they run. A failed
// open names the step that failed; each program turns it into its own code.
enum class OpenStep {
  kDone,            // connected, blocking again, time-outs set
  kSocket,          // the socket could not be created
  kResolve,         // the host name did not resolve
  kSendTimeout,     // the send time-out could not be set
  kReceiveTimeout,  // the receive time-out could not be set
  kNonBlocking,     // non-blocking mode could not be set
  kConnect,         // no connection within the wait (or refused)
  kBlocking,        // blocking mode could not be restored
};

struct TimedConnectOptions {
  std::string_view host;
  std::uint16_t port = 80;
  int sendTimeoutMs = 0;
  int receiveTimeoutMs = 0;
  int connectTimeoutMs = 0;
};

// Opens a socket, resolves the host, sets both time-outs, connects without
// blocking within the wait and switches back to blocking mode. On kDone *fd
// holds the connected socket; on any other step nothing stays open.
OpenStep OpenTimedConnection(Network* network, const TimedConnectOptions& options,
                             UniqueFd* fd);

}  // namespace platform
