// The HTTP client on Winsock: an exchange with a loopback server, and the
// two ways a connect fails, which Winsock reports differently from Linux
// (a refusal in the exception set of the wait, a silent host by the wait's
// end): -123 at once for a refused port, after connectTimeoutSec for a
// silent one.
#include "tests/windows_loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "agent/net/http_client.h"
#include "platform/network.h"

namespace {

using windows_loopback::FixedAnswers;
using windows_loopback::Listener;

struct Exchange {
  HttpRequest request{};
  char buffer[8192] = {};
  char head[1024] = {};

  explicit Exchange(std::uint16_t port, int connectTimeoutSec = 5) {
    request.httpVersion = 1.1;
    request.port = port;
    request.host = "127.0.0.1";
    request.target = "/cgi-bin/token?x=1";
    request.sendTimeoutMs = 5000;
    request.receiveTimeoutMs = 5000;
    request.connectTimeoutSec = connectTimeoutSec;
    request.buffer = buffer;
    request.headArea = buffer;
    request.bufferSize = sizeof buffer;
    request.requestText = head;
    HttpRequestInit(&request, 90000);
  }
  ~Exchange() { HttpClose(&request); }
  int Perform() { return HttpPerform(&request); }
};

TEST(WinsockHttpTest, AnExchangeWithALoopbackServer) {
  ASSERT_TRUE(platform::StartNetwork());
  FixedAnswers server({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"});
  Exchange exchange(server.port());
  ASSERT_EQ(exchange.Perform(), 5) << exchange.request.errorText;
  EXPECT_EQ(exchange.request.status, 200);
  EXPECT_EQ(std::string(exchange.request.bodyStart, 5), "hello");
  EXPECT_EQ(std::string(exchange.head).rfind("GET /cgi-bin/token?x=1 HTTP/1.1\r\n", 0), 0u);
}

TEST(WinsockHttpTest, ARefusedPortFailsAtOnceWith123) {
  std::uint16_t port = 0;
  {
    Listener closed;
    port = closed.port();
  }
  Exchange exchange(port, 30);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange.Perform(), kHttpConnectTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15))
      << "a refusal must not wait out the 30 s connect time-out";
  EXPECT_NE(std::strstr(exchange.request.errorText, "timeout!"), nullptr)
      << exchange.request.errorText;
}

TEST(WinsockHttpTest, ASilentPortFailsWith123AfterTheConnectTimeOut) {
  Listener silent(1);
  // Fill the listener's queue so that the next handshake is dropped.
  std::vector<platform::UniqueFd> fillers;
  std::uint32_t address = 0;
  platform::Network* network = platform::Network::Default();
  ASSERT_TRUE(network->ResolveIPv4("127.0.0.1", &address));
  for (int i = 0; i < 4; ++i) {
    platform::UniqueFd fd = network->OpenTcpSocket();
    network->SetBlocking(fd.get(), false);
    network->ConnectWait(fd.get(), address, silent.port(), 500);
    fillers.push_back(std::move(fd));
  }
  Exchange exchange(silent.port(), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange.Perform(), kHttpConnectTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900))
      << "a silent host is given the whole connect time-out";
}

}  // namespace
