// One connection's bytes, whatever carries them: a plain socket or a TLS
// session. The HTTP client reads and writes through it, and so may any other
// program that needs a verified TLS connection on a socket it opened itself.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class Network;
}

namespace http_net {

class HttpStream {
 public:
  virtual ~HttpStream() = default;
  // One receive: bytes read (> 0), 0 when the peer has ended the stream, < 0
  // for a failure or a time-out. Either of the last two ends a read step.
  virtual long Receive(char* data, std::size_t size) = 0;
  // Writes all of data; false when the transport failed.
  bool SendAll(const char* data, std::size_t size) { return Write(data, size, false); }
  // The same; more says that further bytes follow at once (a request head
  // before its body), so that a transport may send both together.
  virtual bool Write(const char* data, std::size_t size, bool more) = 0;
};

// The plain socket as a stream. Does not own the socket.
class SocketStream final : public HttpStream {
 public:
  SocketStream(platform::Network* network, int fd) : network_(network), fd_(fd) {}
  long Receive(char* data, std::size_t size) override;
  bool Write(const char* data, std::size_t size, bool more) override;

 private:
  platform::Network* network_;
  int fd_;
};

// A TLS client session on a connected socket (not owned), with the server
// name sent and, unless verify is false, the server's certificate checked
// against the system's trust store and against host. Null when the handshake
// fails; *error then says why.
std::unique_ptr<HttpStream> OpenTlsStream(int fd, std::string_view host, bool verify,
                                          std::string* error);

}  // namespace http_net
