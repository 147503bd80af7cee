// A loopback HTTP(S) server that plays scripted reply bytes and records the
// exact request bytes it received, for testing clients the way curl's test
// suite does. It knows nothing of the client under test: it reads a request
// up to its empty line plus a Content-Length body, then plays its script.
//
// Each accepted connection plays the next ConnectionScript of the list (the
// last one repeats). Connections are served one after the other on a thread
// of the server's own.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace testing_http {

struct ReplyPiece {
  std::string bytes;
  int delayMsBefore = 0;  // wait before sending this piece
};

enum class TlsStart {
  kNone,            // plain TCP
  kNormal,          // a TLS handshake with the server's certificate
  kResetInHandshake,  // read the client's first flight, then reset the connection
  kRequireSni,      // refuse, with an alert, a client that sends no server name
};

enum class ConnectionEnd {
  kClose,     // orderly close after the last piece
  kReset,     // reset (RST) after the last piece
  kHoldOpen,  // keep the connection open until the client closes it or the server stops
};

struct ConnectionScript {
  TlsStart tls = TlsStart::kNone;
  bool readRequest = true;  // read the whole request before replying
  std::vector<ReplyPiece> reply;
  ConnectionEnd end = ConnectionEnd::kClose;
};

// PEM files of the server's certificate chain and key.
struct ServerCredentials {
  std::string certificateFile;
  std::string keyFile;
};

class ScriptedServer {
 public:
  // Listens on 127.0.0.1 at a free port. credentials are needed for TLS scripts.
  explicit ScriptedServer(std::vector<ConnectionScript> scripts,
                          ServerCredentials credentials = {});
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // The request bytes of each connection, in order.
  std::vector<std::string> requests() const;
  // The server name each TLS client sent (empty when none), in order.
  std::vector<std::string> serverNames() const;
  int connections() const { return connections_.load(); }

  // A port on 127.0.0.1 where nothing listens (connections are refused), free
  // for a server of the test's own.
  static int RefusedPort();

 private:
  void Serve();
  void ServeOne(int fd, const ConnectionScript& script);
  // The server's TLS context, made once: plain, or one that demands a name.
  ssl_ctx_st* Context(bool requireSni);

  std::vector<ConnectionScript> scripts_;
  ServerCredentials credentials_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> serverNames_;
  std::thread thread_;
  ssl_ctx_st* contexts_[2] = {nullptr, nullptr};
};

// A port on 127.0.0.1 that drops every connection attempt, as a host that
// drops packets does: it listens with a backlog of one, filled at once by a
// connection of its own, so the system answers no further handshake.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int listenFd_ = -1;
  int fillFd_ = -1;
  int port_ = 0;
};

// A test certificate authority and server certificates made with the openssl
// command in a folder: ca.pem (trust it through SSL_CERT_FILE), server.pem /
// server.key for localhost and 127.0.0.1, other.pem / other.key for another
// name, and selfsigned.pem / selfsigned.key that no authority signed.
// Returns false when the openssl command failed.
bool MakeTestCertificates(const std::string& folder);

}  // namespace testing_http
