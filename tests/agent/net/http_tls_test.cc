// The TLS transports against the scripted server with certificates of a test
// authority made for the run and trusted through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "agent/net/http_client.h"
#include "agent/net/stream.h"
#include "platform/network.h"
#include "testing/http_script/scripted_server.h"
#include "tests/agent/net/http_test_util.h"
#include "tests/temp_folder.h"

using testing_http::ConnectionEnd;
using testing_http::ConnectionScript;
using testing_http::ScriptedServer;
using testing_http::ServerCredentials;
using testing_http::TlsStart;

namespace {

const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

ConnectionScript Tls(TlsStart start, ConnectionEnd end = ConnectionEnd::kClose) {
  ConnectionScript script;
  script.tls = start;
  script.readRequest = start == TlsStart::kNormal || start == TlsStart::kRequireSni;
  script.reply = {{kOk, 0}};
  script.end = end;
  return script;
}

class HttpTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As the agent does at start: a peer that has gone must not end the
    // process (the scripted server writes on after the client left).
    std::signal(SIGPIPE, SIG_IGN);
    folder_ = new TempFolder;
    ASSERT_TRUE(testing_http::MakeTestCertificates(folder_->path()));
    ::setenv("SSL_CERT_FILE", (folder_->path() + "/ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", folder_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static ServerCredentials Credentials(const std::string& name) {
    return {folder_->path() + "/" + name + ".pem", folder_->path() + "/" + name + ".key"};
  }
  static TempFolder* folder_;
};

TempFolder* HttpTlsTest::folder_ = nullptr;

std::unique_ptr<Exchange> TlsExchange(const char* host, int port) {
  auto e = std::make_unique<Exchange>(host, port);
  e->r.useTls = 1;
  return e;
}

}  // namespace

TEST_F(HttpTlsTest, VerifiedExchangeKeepsItsConnectionUntilClose) {
  ScriptedServer server({Tls(TlsStart::kNormal, ConnectionEnd::kHoldOpen)}, Credentials("server"));
  auto e = TlsExchange("localhost", server.port());
  ASSERT_EQ(HttpPerform(&e->r), 5) << e->r.errorText;
  EXPECT_EQ(e->Body(), "hello");
  EXPECT_NE(e->r.ssl, nullptr);
  EXPECT_NE(e->r.sslContext, nullptr);
  EXPECT_NE(e->r.socket, 0);
  // The socket transport sends no server name; the Host line carries the port.
  EXPECT_EQ(server.serverNames(), std::vector<std::string>{""});
  EXPECT_NE(server.requests()[0].find("Host: localhost:" + std::to_string(server.port())),
            std::string::npos);
  HttpClose(&e->r);
  EXPECT_EQ(e->r.ssl, nullptr);
  EXPECT_EQ(e->r.sslContext, nullptr);
  EXPECT_EQ(e->r.socket, 0);
}

TEST_F(HttpTlsTest, HandshakeResetFallsBackToTheBioTransportAndIsRemembered) {
  // "127.1" (127.0.0.1 in the short form) is only used here: the fallback list
  // lives as long as the process.
  ScriptedServer server({Tls(TlsStart::kResetInHandshake), Tls(TlsStart::kNormal)},
                        Credentials("server"));
  auto first = TlsExchange("127.1", server.port());
  first->r.tlsNoVerify = 1;  // the test certificate names 127.0.0.1 only
  ASSERT_EQ(HttpPerform(&first->r), 5) << first->r.errorText;
  EXPECT_EQ(first->r.tlsMode, 9);
  EXPECT_TRUE(TlsFallbackHosts::Contains("127.1"));
  // The BIO transport keeps nothing and sent the same head again.
  EXPECT_EQ(first->r.ssl, nullptr);
  EXPECT_EQ(first->r.socket, 0);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1], first->Head());

  auto second = TlsExchange("127.1", server.port());
  second->r.tlsNoVerify = 1;
  ASSERT_EQ(HttpPerform(&second->r), 5);
  EXPECT_EQ(server.connections(), 3);  // straight to the BIO transport
  EXPECT_EQ(server.serverNames().back(), "127.1");
}

TEST_F(HttpTlsTest, RememberedHostsAreComparedByteForByte) {
  TlsFallbackHosts::Add("fallback.example");
  EXPECT_TRUE(TlsFallbackHosts::Contains("fallback.example"));
  EXPECT_FALSE(TlsFallbackHosts::Contains("FALLBACK.example"));
}

// Regression: a host stayed with the BIO transport (no keep-alive) for the
// life of the process after one broken handshake, a gateway's restart say.
TEST_F(HttpTlsTest, ARememberedHostGetsTheSocketTransportBackAfterAnHour) {
  const std::uint64_t t = 5000;
  TlsFallbackHosts::Add("restarted.example", t);
  EXPECT_TRUE(TlsFallbackHosts::Contains("restarted.example", t + kTlsFallbackHoldMs - 1));
  EXPECT_FALSE(TlsFallbackHosts::Contains("restarted.example", t + kTlsFallbackHoldMs));
  EXPECT_FALSE(TlsFallbackHosts::Contains("restarted.example", t + 1)) << "it left the list";
  TlsFallbackHosts::Add("restarted.example", t + kTlsFallbackHoldMs + 10);  // failed again
  EXPECT_TRUE(TlsFallbackHosts::Contains("restarted.example", t + kTlsFallbackHoldMs + 20));
}

// Regression: the BIO transport connected with the system's blocking connect
// (over two minutes to a host that drops packets) whatever the record said.
TEST_F(HttpTlsTest, BioTransportConnectsWithinTheConnectTimeOut) {
  testing_http::SilentListener silent;
  auto e = TlsExchange("127.0.0.1", silent.port());
  e->r.tlsMode = 9;
  e->r.connectTimeoutSec = 1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpPerform(&e->r), kTlsConnectFail);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_STREQ(e->r.errorText, "-410,BIO_do_connect fail!");
}

// A server that takes the connection and never answers the handshake: the
// receive time-out ends it, and the BIO transport is not tried on top.
TEST_F(HttpTlsTest, AHandshakeThatTimesOutDoesNotFallBack) {
  ConnectionScript mute;
  mute.readRequest = false;
  mute.end = ConnectionEnd::kHoldOpen;
  ScriptedServer server({mute});
  auto e = TlsExchange("127.0.0.1", server.port());
  e->r.receiveTimeoutMs = 300;
  // OpenSSL reports the time-out of a blocking socket as "want read".
  EXPECT_EQ(HttpPerform(&e->r), kTlsWantRead);
  EXPECT_STREQ(e->r.errorText, "-181,SSL_connect timeout!");
  EXPECT_EQ(e->r.tlsMode, 0);
  EXPECT_FALSE(TlsFallbackHosts::Contains("127.0.0.1"));
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpTlsTest, ServerDemandingAServerNameIsReachedThroughTheBioTransport) {
  // Host names that fall back are remembered for the process: each test that
  // falls back uses a spelling of its own.
  ScriptedServer server({Tls(TlsStart::kRequireSni)}, Credentials("server"));
  auto e = TlsExchange("LocalHost", server.port());
  ASSERT_EQ(HttpPerform(&e->r), 5) << e->r.errorText;
  EXPECT_EQ(server.serverNames(), (std::vector<std::string>{"", "LocalHost"}));
}

TEST_F(HttpTlsTest, BioConnectFailureLeavesNoTlsObjects) {
  auto e = TlsExchange("127.0.0.1", ScriptedServer::RefusedPort());
  e->r.tlsMode = 9;
  EXPECT_EQ(HttpPerform(&e->r), kTlsConnectFail);
  EXPECT_STREQ(e->r.errorText, "-410,BIO_do_connect fail!");
  EXPECT_EQ(e->r.ssl, nullptr);
  EXPECT_EQ(e->r.sslContext, nullptr);
}

TEST_F(HttpTlsTest, ModeTwoHasNoContextAndModeFiveSpeaksTls12) {
  {
    ScriptedServer server({Tls(TlsStart::kNormal)}, Credentials("server"));
    auto e = TlsExchange("localhost", server.port());
    e->r.tlsMode = 2;
    EXPECT_EQ(HttpPerform(&e->r), kHttpUnzipError);
    EXPECT_STREQ(e->r.errorText, "-201,");
    EXPECT_EQ(e->r.sslContext, nullptr);
  }
  ScriptedServer server({Tls(TlsStart::kNormal)}, Credentials("server"));
  auto tls12 = TlsExchange("localhost", server.port());
  tls12->r.tlsMode = 5;
  EXPECT_EQ(HttpPerform(&tls12->r), 5) << tls12->r.errorText;
}

TEST_F(HttpTlsTest, CertificatesAreCheckedUnlessTurnedOff) {
  struct Case {
    const char* name;
    const char* credentials;
    const char* host;
    int noVerify;
    int expected;
    const char* reason;
  } cases[] = {
      {"untrusted", "selfsigned", "LOCALHOST", 0, kTlsHandshakeFail, "self-signed certificate"},
      {"untrusted, check off", "selfsigned", "LOCALHOST", 1, 5, ""},
      {"other name", "other", "LOCALHOST", 0, kTlsHandshakeFail, "hostname mismatch"},
      {"address literal", "server", "127.0.0.1", 0, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({Tls(TlsStart::kNormal)}, Credentials(c.credentials));
    auto e = TlsExchange(c.host, server.port());
    e->r.tlsNoVerify = c.noVerify;
    EXPECT_EQ(HttpPerform(&e->r), c.expected) << e->r.errorText;
    // A refused certificate is no handshake failure of the kind the
    // fallback list is for.
    EXPECT_FALSE(TlsFallbackHosts::Contains(c.host));
    if (c.expected < 0) {
      const std::string text = e->r.errorText;
      EXPECT_EQ(text.rfind("-411,BIO_do_handshake fail! certificate verify failed: ", 0), 0u)
          << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
  }
}

TEST_F(HttpTlsTest, StreamOnAnOwnSocketSendsTheNameAndChecksTheCertificate) {
  for (const char* credentials : {"server", "other"}) {
    SCOPED_TRACE(credentials);
    ScriptedServer server({Tls(TlsStart::kRequireSni)}, Credentials(credentials));
    platform::UniqueFd fd;
    platform::TimedConnectOptions options;
    options.host = "localhost";
    options.port = static_cast<std::uint16_t>(server.port());
    options.sendTimeoutMs = options.receiveTimeoutMs = options.connectTimeoutMs = 5000;
    ASSERT_EQ(platform::OpenTimedConnection(platform::Network::Default(), options, &fd),
              platform::OpenStep::kDone);
    std::string error;
    auto stream = http_net::OpenTlsStream(fd.get(), "localhost", true, &error);
    if (std::string(credentials) == "other") {
      EXPECT_EQ(stream, nullptr);
      EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
      continue;
    }
    ASSERT_NE(stream, nullptr) << error;
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(stream->SendAll(request.data(), request.size()));
    std::string reply;
    char block[256];
    for (long n; (n = stream->Receive(block, sizeof block)) > 0;) reply.append(block, n);
    EXPECT_EQ(reply, kOk);
  }
}

// Regression: receive time-outs counted per receive, so a server that sent a
// byte now and then kept the exchange (and the agent's one worker) as long as
// it liked. The exchange ends at the connect wait plus twice the receive
// time-out, here 1 s + 2 x 1 s, long before the server's 15 s of dripping.
TEST_F(HttpTlsTest, ADrippingServerIsCutOffAtTheExchangeDeadline) {
  struct Case {
    const char* name;
    TlsStart tls;
    int tlsMode;
  } cases[] = {
      {"plain", TlsStart::kNone, 0},
      {"socket transport", TlsStart::kNormal, 0},
      {"BIO transport", TlsStart::kNormal, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionScript drip;
    drip.tls = c.tls;
    drip.reply = {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 0}};
    for (int i = 0; i < 30; ++i) drip.reply.push_back({"x", 500});
    ScriptedServer server({drip}, Credentials("server"));
    auto e = TlsExchange("127.0.0.1", server.port());
    e->r.useTls = c.tls == TlsStart::kNone ? 0 : 1;
    e->r.tlsMode = c.tlsMode;
    e->r.connectTimeoutSec = 1;
    e->r.receiveTimeoutMs = 1000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpPerform(&e->r), kHttpShortBody) << e->r.errorText;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10));
    HttpClose(&e->r);  // the server stops writing once the client is gone
  }
}
