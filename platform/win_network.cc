// Winsock 2.2 behind platform::Network.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win_common.h"

#include <chrono>
#include <mutex>
#include <string>

#include "platform/network.h"
#include "platform/ipv4_common.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// Turns a descriptor back into the socket handle that OpenTcpSocket stored in it, going through
// unsigned so the value is widened without sign extension.
SOCKET AsSocket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

bool SetTimeout(int fd, int option, int milliseconds) {
  // Winsock takes these timeouts as a DWORD of milliseconds, not a timeval, and 0 means no
  // timeout; zero or negative input therefore makes send or receive wait without limit.
  const DWORD value = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
  return ::setsockopt(AsSocket(fd), SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0;
}

class WinsockNetwork final : public Network {
 public:
  UniqueFd OpenTcpSocket() override {
    // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the socket.
    const SOCKET s = ::WSASocketA(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    // Socket handles are small numbers the descriptor type holds whole.
    if (s == INVALID_SOCKET) return UniqueFd();
    return UniqueFd(static_cast<int>(s));
  }

  bool ResolveIPv4(std::string_view host, std::uint32_t* address) override {
    return ResolveIPv4WithSystem(host, address);
  }


  bool SetSendTimeout(int fd, int ms) override { return SetTimeout(fd, SO_SNDTIMEO, ms); }
  bool SetReceiveTimeout(int fd, int ms) override { return SetTimeout(fd, SO_RCVTIMEO, ms); }

  bool SetBlocking(int fd, bool blocking) override {
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(AsSocket(fd), FIONBIO, &nonBlocking) == 0;
  }

  // The socket is expected to be non-blocking (SetBlocking false), so connect returns
  // WSAEWOULDBLOCK and the wait happens in select; on a blocking socket connect itself decides the
  // outcome.
  ConnectOutcome ConnectWait(int fd, std::uint32_t address, std::uint16_t port,
                             int milliseconds) override {
    const sockaddr_in peer = Ipv4Peer(address, port);
    const SOCKET s = AsSocket(fd);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
      return ConnectOutcome::kConnected;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return ConnectOutcome::kFailed;
    // Winsock reports a refused connect in the exception set, not as a
    // writable socket with an error: both sets are watched.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval wait{};
    // Splits the wait into a timeval, e.g. 2500 ms gives 2 seconds and 500000 microseconds.
    wait.tv_sec = milliseconds / 1000;
    wait.tv_usec = (milliseconds % 1000) * 1000;
    // The first argument of select is ignored by Winsock; 0 means the wait ran out with neither
    // set signalled.
    const int ready = ::select(0, nullptr, &writable, &failed, &wait);
    if (ready == 0) return ConnectOutcome::kTimedOut;
    if (ready < 0 || FD_ISSET(s, &failed)) return ConnectOutcome::kFailed;
    int error = 0;
    // SO_ERROR is checked even when the socket became writable, as the last word on whether the
    // connect succeeded.
    int length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
        error != 0) {
      return ConnectOutcome::kFailed;
    }
    return ConnectOutcome::kConnected;
  }

  long Send(int fd, const void* data, std::size_t size, bool) override {
    // The size is capped at 1u << 30 (1073741824) so it fits the int that send takes; the caller
    // gets back only the count sent and must loop for the rest.
    const int n = static_cast<int>(std::min<std::size_t>(size, 1u << 30));
    for (;;) {
      const int sent = ::send(AsSocket(fd), static_cast<const char*>(data), n, 0);
      if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR) continue;
      return sent == SOCKET_ERROR ? -1 : sent;
    }
  }

  long Receive(int fd, void* data, std::size_t size) override {
    const int n = static_cast<int>(std::min<std::size_t>(size, 1u << 30));
    for (;;) {
      // Returns 0 at an orderly end of the stream, -1 on a failure not retried here.
      const int got = ::recv(AsSocket(fd), static_cast<char*>(data), n, 0);
      if (got == SOCKET_ERROR) {
        const int error = ::WSAGetLastError();
        if (error == WSAEINTR || error == WSAEMSGSIZE) continue;
        return -1;
      }
      return got;
    }
  }

  void Shutdown(int fd) override { ::shutdown(AsSocket(fd), SD_BOTH); }
  bool ReadableNow(int fd) override {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(AsSocket(fd), &readable);
    timeval none{0, 0};
    // A zero timeval makes this a poll; select returns -1 on failure, which is nonzero and so also
    // reports true.
    return ::select(0, &readable, nullptr, nullptr, &none) != 0;  // data, end, or a failure
  }
};

}  // namespace

bool StartNetwork() {
  static std::once_flag once;
  static bool started = false;
  // call_once runs WSAStartup exactly once even when threads race, and its result is kept: a
  // failed start is not retried.
  std::call_once(once, [] {
    WSADATA data{};
    started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

Network* Network::Default() {
  // The socket library is started before the first socket, whoever asks.
  StartNetwork();
  static WinsockNetwork* network = new WinsockNetwork;
  return network;
}

// Sockets are not CRT descriptors, so closesocket rather than close releases them.
void CloseDescriptor(int fd) { ::closesocket(AsSocket(fd)); }

}  // namespace platform
