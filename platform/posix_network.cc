// The POSIX sockets behind platform::Network.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/network.h"
#include "platform/ipv4_common.h"

namespace platform {
namespace {

// With milliseconds zero or negative tv stays zero, which for SO_SNDTIMEO and SO_RCVTIMEO means
// waiting without limit; 1500 becomes 1 second and 500000 microseconds.
bool SetTimeout(int fd, int option, int milliseconds) {
  timeval tv{};
  if (milliseconds > 0) {
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
  }
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

class PosixNetwork final : public Network {
 public:
  UniqueFd OpenTcpSocket() override {
    return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  }

  bool ResolveIPv4(std::string_view host, std::uint32_t* address) override {
    return ResolveIPv4WithSystem(host, address);
  }


  bool SetSendTimeout(int fd, int ms) override { return SetTimeout(fd, SO_SNDTIMEO, ms); }
  bool SetReceiveTimeout(int fd, int ms) override { return SetTimeout(fd, SO_RCVTIMEO, ms); }

  // Only O_NONBLOCK changes; the other status flags are written back as they were read.
  bool SetBlocking(int fd, bool blocking) override {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, wanted) == 0;
  }

  ConnectOutcome ConnectWait(int fd, std::uint32_t address, std::uint16_t port,
                             int milliseconds) override {
    const sockaddr_in peer = Ipv4Peer(address, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
      return ConnectOutcome::kConnected;
    }
    // An interrupted connect keeps going in the kernel, so EINTR is waited on like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) return ConnectOutcome::kFailed;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - Clock::now()).count();
      // left is recomputed after each interrupted poll, so signals do not stretch the total wait;
      // milliseconds 0 allows one poll that returns at once.
      if (left < 0) return ConnectOutcome::kTimedOut;
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      // A failing poll counts as a timeout too.
      if (ready <= 0) return ConnectOutcome::kTimedOut;
      int error = 0;
      socklen_t length = sizeof error;
      // Writability only says the attempt ended; SO_ERROR tells whether it succeeded.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return ConnectOutcome::kFailed;
      }
      return ConnectOutcome::kConnected;
    }
  }

  // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE; more
  // sets MSG_MORE so the kernel may hold bytes for the next send. Returns the count sent, possibly
  // below size, or -1 with errno.
  long Send(int fd, const void* data, std::size_t size, bool more) override {
    for (;;) {
      const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
      if (sent < 0 && errno == EINTR) continue;
      return static_cast<long>(sent);
    }
  }

  long Receive(int fd, void* data, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::recv(fd, data, size, 0);
      // A datagram-size failure is repeated, as the original client does; on
      // a TCP socket it does not happen, an interrupted call does.
      if (got < 0 && (errno == EINTR || errno == EMSGSIZE)) continue;
      return static_cast<long>(got);
    }
  }

  void Shutdown(int fd) override { ::shutdown(fd, SHUT_RDWR); }
  bool ReadableNow(int fd) override {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;  // readable, ended, or a failure of the socket
  }
};

}  // namespace

// Created on the first call and never deleted, so the pointer stays valid for the whole process.
Network* Network::Default() {
  static PosixNetwork* network = new PosixNetwork;
  return network;
}

// Ignoring SIGPIPE also covers writes made without MSG_NOSIGNAL, so a vanished peer yields EPIPE
// instead of ending the process.
bool StartNetwork() {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace platform
