// The agent's HTTP client against libcurl, on the same loopback server and the
// same reply bytes, each exchange on a new connection: a GET of a 300-byte
// and of a 100 KB body, a 2 KB JSON POST, and a GET of the small body over a
// new TLS connection (full handshake, certificate verified by both). The
// clients take turns exchange by exchange and each figure is a median.
// Prints microseconds per exchange, the ratio client/libcurl, the same ratio
// above a raw-socket floor (what is left is each client's own work), and the
// socket calls our client makes per exchange. `--syscalls` (below) lets strace
// count all system calls of either client.
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/net/http_client.h"
#include "platform/network.h"
#include "testing/http_script/scripted_server.h"
#include "tests/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_http::ConnectionScript;
using testing_http::ScriptedServer;
using testing_http::TlsStart;

struct Case {
  const char* name;
  bool tls;
  int bodyBytes;      // reply body
  int postBytes;      // request body, 0 for a GET
  int exchanges;      // per round
};

// Counts the socket calls of our client (SetBlocking is two fcntl calls).
class CountingNetwork : public platform::NetworkWrapper {
 public:
  CountingNetwork() : NetworkWrapper(platform::Network::Default()) {}
  platform::UniqueFd OpenTcpSocket() override { ++calls; return NetworkWrapper::OpenTcpSocket(); }
  bool SetSendTimeout(int fd, int ms) override { ++calls; return NetworkWrapper::SetSendTimeout(fd, ms); }
  bool SetReceiveTimeout(int fd, int ms) override {
    ++calls;
    return NetworkWrapper::SetReceiveTimeout(fd, ms);
  }
  bool SetBlocking(int fd, bool blocking) override {
    calls += 2;
    return NetworkWrapper::SetBlocking(fd, blocking);
  }
  platform::ConnectOutcome ConnectWait(int fd, std::uint32_t a, std::uint16_t p, int ms) override {
    calls += 3;  // connect, poll, getsockopt
    return NetworkWrapper::ConnectWait(fd, a, p, ms);
  }
  long Send(int fd, const void* d, std::size_t n, bool more) override {
    ++calls;
    return NetworkWrapper::Send(fd, d, n, more);
  }
  long Receive(int fd, void* d, std::size_t n) override { ++calls; return NetworkWrapper::Receive(fd, d, n); }
  void Shutdown(int fd) override { calls += 2; NetworkWrapper::Shutdown(fd); }  // and close
  long calls = 0;
};

size_t Discard(char*, size_t size, size_t count, void* total) {
  *static_cast<size_t*>(total) += size * count;
  return size * count;
}

bool Ours(const Case& c, int port, const std::string& post, std::vector<char>* buffer,
          platform::Network* network) {
  HttpRequest r{};
  char requestText[1024] = {};
  r.host = c.tls ? "localhost" : "127.0.0.1";
  r.port = port;
  r.useTls = c.tls;
  r.target = "/bench";
  r.body = c.postBytes ? post.c_str() : nullptr;
  r.buffer = buffer->data();
  r.bufferSize = static_cast<int>(buffer->size());
  r.headArea = r.buffer + r.bufferSize - 33000;
  r.headAreaSize = 32000;
  r.httpVersion = 1.1;
  r.sendTimeoutMs = r.receiveTimeoutMs = 10000;
  r.connectTimeoutSec = 5;
  r.requestText = requestText;
  r.acceptLine = "Accept: application/json, */*\r\n";
  if (c.postBytes) r.requestContentType = "application/json; charset=utf-8";
  HttpRequestInit(&r, 90000);
  const int result = HttpPerform(&r, network);
  HttpClose(&r);
  return result == c.bodyBytes;
}

bool Curl(CURL* curl, const Case& c, int port, const std::string& post, const std::string& ca) {
  const std::string url = std::string(c.tls ? "https://localhost:" : "http://127.0.0.1:") +
                          std::to_string(port) + "/bench";
  size_t total = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
  if (c.postBytes) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  return curl_easy_perform(curl) == CURLE_OK && total == static_cast<size_t>(c.bodyBytes);
}

// The least any client can do for a plain exchange: connect, one send, read
// to the declared end, close. What is left above it is the client's own work.
bool Floor(int port, const std::string& head, int bodyBytes, std::vector<char>* buffer) {
  platform::Network* net = platform::Network::Default();
  platform::UniqueFd fd = net->OpenTcpSocket();
  std::uint32_t address = 0;
  net->ResolveIPv4("127.0.0.1", &address);
  if (net->ConnectWait(fd.get(), address, static_cast<std::uint16_t>(port), 5000) !=
      platform::ConnectOutcome::kConnected) {
    return false;
  }
  net->Send(fd.get(), head.data(), head.size(), false);
  long total = 0;
  const long wanted = bodyBytes + 60;  // the reply head is about this long
  while (total < wanted) {
    const long n = net->Receive(fd.get(), buffer->data(), buffer->size());
    if (n <= 0) break;
    total += n;
  }
  return total > bodyBytes;
}

}  // namespace

// With --syscalls ours|curl N: N small plain GETs of one client against a
// server in a child process, so that `strace -c` (without -f) on this
// process counts the client's system calls alone; run it with N and with 0
// and divide the difference by N.
int CountSyscalls(const std::string& client, int count) {
  int ports[2];
  if (::pipe(ports) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ConnectionScript script;
    script.reply = {{"HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n" + std::string(300, 'b'), 0}};
    ScriptedServer server({script});
    const int port = server.port();
    (void)!::write(ports[1], &port, sizeof port);
    ::pause();
    ::_exit(0);
  }
  int port = 0;
  if (::read(ports[0], &port, sizeof port) != sizeof port) return 1;
  const Case c{"GET 300 B", false, 300, 0, count};
  std::vector<char> buffer(128000);
  CURL* curl = curl_easy_init();
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    ok = ok && (client == "curl" ? Curl(curl, c, port, "", "")
                                 : Ours(c, port, "", &buffer, platform::Network::Default()));
  }
  curl_easy_cleanup(curl);
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  return ok ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--syscalls") {
    return CountSyscalls(argv[2], std::atoi(argv[3]));
  }
  TempFolder folder;
  if (!testing_http::MakeTestCertificates(folder.path())) {
    std::fprintf(stderr, "could not make test certificates\n");
    return 1;
  }
  const std::string ca = folder.path() + "/ca.pem";
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();

  const Case cases[] = {
      {"GET 300 B", false, 300, 0, 300},
      {"GET 100 KB", false, 100 * 1024, 0, 200},
      {"POST 2 KB JSON", false, 300, 2048, 300},
      {"TLS GET 300 B", true, 300, 0, 60},
  };
  constexpr int kRounds = 5;
  std::printf("%-16s %10s %12s %8s %10s %20s %8s\n", "exchange", "ours (us)", "libcurl (us)",
              "ratio", "floor (us)", "ratio above floor", "calls");
  std::vector<char> buffer(128000);
  for (const Case& c : cases) {
    ConnectionScript script;
    script.tls = c.tls ? TlsStart::kNormal : TlsStart::kNone;
    script.reply = {{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(c.bodyBytes) + "\r\n\r\n" + std::string(c.bodyBytes, 'b'),
                     0}};
    ScriptedServer server({script}, {folder.path() + "/server.pem", folder.path() + "/server.key"});
    const std::string post = "{\"data\":\"" + std::string(c.postBytes > 12 ? c.postBytes - 12 : 0, 'p') + "\"}";
    CountingNetwork counting;
    if (!Ours(c, server.port(), post, &buffer, &counting) || !Curl(curl, c, server.port(), post, ca)) {
      std::fprintf(stderr, "%s: an exchange failed\n", c.name);
      return 1;
    }
    // The floor's request: the same method and body in one send.
    const std::string head =
        c.postBytes ? "POST /bench HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                          std::to_string(post.size()) + "\r\n\r\n" + post
                    : "GET /bench HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<double> ours, theirs, floor;
    // One exchange of each client in turn, timed alone; the medians decide,
    // so that a disturbed moment hits one sample, not a whole side.
    auto time = [](auto&& exchange) {
      const auto start = Clock::now();
      exchange();
      return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    for (int i = 0; i < c.exchanges * kRounds; ++i) {
      ours.push_back(time([&] { Ours(c, server.port(), post, &buffer, platform::Network::Default()); }));
      theirs.push_back(time([&] { Curl(curl, c, server.port(), post, ca); }));
      if (!c.tls) floor.push_back(time([&] { Floor(server.port(), head, c.bodyBytes, &buffer); }));
    }
        std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::sort(floor.begin(), floor.end());
    const double a = ours[ours.size() / 2];
    const double b = theirs[theirs.size() / 2];
    if (floor.empty()) {
      std::printf("%-16s %10.0f %12.0f %8.2f %10s %20s %8ld\n", c.name, a, b, a / b, "-", "-",
                  counting.calls);
    } else {
      const double f = floor[floor.size() / 2];
      std::printf("%-16s %10.0f %12.0f %8.2f %10.0f %20.2f %8ld\n", c.name, a, b, a / b, f,
                  (a - f) / (b - f), counting.calls);
    }
  }
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  return 0;
}
