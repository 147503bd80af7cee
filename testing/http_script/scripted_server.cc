/*
 * Runs the scripted loopback server on one background thread. Serve accepts connections one at a
 * time, and ServeOne plays each through a Link, plain or over OpenSSL. Request bytes and TLS
 * server names are recorded under mutex_ so the test thread can read them. A pipe wakes the
 * thread's polls when the destructor sets stopping_. Helpers give a refused port, a listener whose
 * backlog is already full, and a set of test certificates made with the openssl command.
 */
#include "testing/http_script/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace testing_http {
namespace {

// A socket listening on 127.0.0.1 at a free port (in *port) with the given
// backlog.
int ListenOnLoopback(int backlog, int* port) {
  // The bind uses port 0, so the system picks a free port, which getsockname reads back.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, backlog);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

constexpr int kReadWaitMs = 3000;  // a client that sends nothing for this long is done

bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// Bytes in and out of one connection, plain or TLS.
class Link {
 public:
  Link(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  long Read(char* data, int size) {
    if (ssl_) {
      // Bytes OpenSSL has already decrypted do not show on the socket, so the poll is skipped
      // while SSL_pending reports some.
      if (SSL_pending(ssl_) == 0 && !WaitReadable(fd_, kReadWaitMs)) return -1;
      return SSL_read(ssl_, data, size);
    }
    // Returns -1 after kReadWaitMs of silence, which callers treat as the end of input.
    if (!WaitReadable(fd_, kReadWaitMs)) return -1;
    return ::recv(fd_, data, static_cast<size_t>(size), 0);
  }
  bool Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                          : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// The request: up to the empty line, then as many bytes as its
// Content-Length says (searched without regard to case).
std::string ReadRequest(Link* link) {
  std::string request;
  char block[4096];
  std::size_t headEnd = std::string::npos;
  std::size_t wanted = 0;
  for (;;) {
    // Stops once the head and Content-Length bytes of body are in. For example, a head ending at
    // byte 120 with length 30 stops at 150 bytes. A request without Content-Length stops right
    // after its head.
    if (headEnd != std::string::npos && request.size() >= headEnd + wanted) break;
    const long n = link->Read(block, sizeof block);
    // A closed connection, an error or a silent client ends reading with whatever has arrived.
    if (n <= 0) break;
    request.append(block, static_cast<size_t>(n));
    if (headEnd == std::string::npos) {
      const std::size_t blank = request.find("\r\n\r\n");
      if (blank == std::string::npos) continue;
      headEnd = blank + 4;
      std::string lower = request.substr(0, headEnd);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::size_t length = lower.find("\ncontent-length:");
      // 16 skips the text "\ncontent-length:", and strtoul skips the spaces after the colon. The
      // leading newline means the request line itself never matches.
      if (length != std::string::npos) wanted = std::strtoul(lower.c_str() + length + 16, nullptr, 10);
    }
  }
  return request;
}

void Reset(int fd) {
  // Linger on with a zero timeout makes the later close in Serve send a reset instead of an
  // orderly close.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

int RequireSni(SSL* ssl, int* alert, void*) {
  // A client that sent no server name fails the handshake with an unrecognized_name alert.
  if (SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) != nullptr) return SSL_TLSEXT_ERR_OK;
  *alert = SSL_AD_UNRECOGNIZED_NAME;
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<ConnectionScript> scripts,
                               ServerCredentials credentials)
    : scripts_(std::move(scripts)), credentials_(std::move(credentials)) {
  listenFd_ = ListenOnLoopback(16, &port_);
  // If the pipe cannot be made, both ends stay -1. poll ignores a negative descriptor.
  if (::pipe(wakeFds_) != 0) wakeFds_[0] = wakeFds_[1] = -1;
  // Started last, once every field the thread reads has been set.
  thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  // One byte on the pipe wakes the thread's poll in Serve or in a held-open connection.
  if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  // Contexts are freed only after the thread has joined, because ServeOne uses them.
  for (SSL_CTX* context : contexts_) {
    if (context) SSL_CTX_free(context);
  }
  if (wakeFds_[0] >= 0) ::close(wakeFds_[0]);
  if (wakeFds_[1] >= 0) ::close(wakeFds_[1]);
}

std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> ScriptedServer::serverNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return serverNames_;
}

int ScriptedServer::RefusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // bound, never listened: the port refuses
  return ntohs(address.sin_port);
}

SilentListener::SilentListener() {
  listenFd_ = ListenOnLoopback(0, &port_);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  // This connection fills the single backlog slot. Nothing ever accepts it, so later handshakes
  // get no answer.
  fillFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(fillFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

SilentListener::~SilentListener() {
  ::close(fillFd_);
  ::close(listenFd_);
}

void ScriptedServer::Serve() {
  std::size_t next = 0;
  while (!stopping_) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    // A readable wake pipe or a failed poll ends serving.
    if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) break;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    // Past the end of the list, the last script repeats: with two scripts, connections 3, 4 and so
    // on all play the second.
    const ConnectionScript& script = scripts_[std::min(next, scripts_.size() - 1)];
    ++next;
    // Serves one connection at a time; the next is accepted only after this one ends.
    ServeOne(fd, script);
    ::close(fd);
  }
}

void ScriptedServer::ServeOne(int fd, const ConnectionScript& script) {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  if (script.tls == TlsStart::kResetInHandshake) {
    char hello[2048];
    // Reads the client's first flight once, so the reset comes after the client hello.
    if (WaitReadable(fd, kReadWaitMs)) (void)!::recv(fd, hello, sizeof hello, 0);
    Reset(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    // The empty request keeps requests() at one entry per connection, in order.
    requests_.emplace_back();
    return;
  }
  if (script.tls != TlsStart::kNone) {
    context = Context(script.tls == TlsStart::kRequireSni);
    ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    const bool accepted = SSL_accept(ssl) == 1;
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The name is recorded even when the handshake failed. A client refused for sending no name
      // is recorded as "".
      serverNames_.emplace_back(name ? name : "");
    }
    if (!accepted) {
      // Empties OpenSSL's error queue so one connection's errors do not reach the next.
      ERR_clear_error();
      SSL_free(ssl);
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.emplace_back();
      return;
    }
  }
  Link link(fd, ssl);
  // With readRequest false, an empty request is recorded and the reply starts at once.
  std::string request = script.readRequest ? ReadRequest(&link) : std::string();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  bool sent = true;
  for (const ReplyPiece& piece : script.reply) {
    // Checked before each piece, so the destructor does not wait out every remaining delay.
    if (stopping_) break;
    if (piece.delayMsBefore > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(piece.delayMsBefore));
    }
    if (!(sent = link.Write(piece.bytes))) break;
  }
  // The connection is held open only if every piece went out. Each time poll wakes, the bytes are
  // read and discarded, until a read returns 0 or less (the client's close) or the wake pipe
  // fires.
  if (script.end == ConnectionEnd::kHoldOpen && sent) {
    // Until the client closes (or the test ends).
    char sink[4096];
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) break;
      if (link.Read(sink, sizeof sink) <= 0) break;
    }
  } else if (script.end == ConnectionEnd::kReset) {
    Reset(fd);
  } else if (ssl) {
    // An orderly end of a TLS connection sends close_notify. A plain connection is simply closed
    // by Serve.
    SSL_shutdown(ssl);
  }
  if (ssl) SSL_free(ssl);
  ERR_clear_error();
}

SSL_CTX* ScriptedServer::Context(bool requireSni) {
  // Index 1 is the context that demands a server name. Each context is made at first use and kept
  // until the destructor.
  SSL_CTX*& context = contexts_[requireSni ? 1 : 0];
  if (!context) {
    context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context, credentials_.certificateFile.c_str());
    SSL_CTX_use_PrivateKey_file(context, credentials_.keyFile.c_str(), SSL_FILETYPE_PEM);
    if (requireSni) SSL_CTX_set_tlsext_servername_callback(context, RequireSni);
  }
  return context;
}

bool MakeTestCertificates(const std::string& folder) {
  const std::string script =
      "set -e; cd '" + folder + "'; "
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Qorvu Test CA' "
      "  -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE "
      "  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null; "
      "for n in server:DNS:localhost,IP:127.0.0.1 other:DNS:other.example; do "
      "  name=${n%%:*}; san=${n#*:}; "
      "  openssl req -newkey rsa:2048 -nodes -subj \"/CN=$name\" -keyout $name.key "
      "    -out $name.csr 2>/dev/null; "
      "  printf 'subjectAltName=%s\\nbasicConstraints=CA:FALSE\\n' \"$san\" > $name.ext; "
      "  openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "    -extfile $name.ext -out $name.pem 2>/dev/null; "
      "done; "
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=localhost' "
      "  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 "
      "  -keyout selfsigned.key -out selfsigned.pem 2>/dev/null";
  // True only when the shell exited with 0. set -e stops the script at the first command that
  // fails.
  return std::system(script.c_str()) == 0;
}

}  // namespace testing_http
