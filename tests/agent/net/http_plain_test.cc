// The plain HTTP transport against a scripted server on 127.0.0.1: the request
// bytes, the response rules, failures and hostile answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/net/http_client.h"
#include "agent/net/kept_connections.h"
#include "platform/network.h"
#include "testing/http_script/scripted_server.h"
#include "tests/agent/net/http_test_util.h"

using testing_http::ConnectionEnd;
using testing_http::ConnectionScript;
using testing_http::ReplyPiece;
using testing_http::ScriptedServer;

namespace {

// Builds the script for one connection: the reply pieces in order, then the given end, which is a
// close by default.
ConnectionScript Reply(std::vector<ReplyPiece> pieces, ConnectionEnd end = ConnectionEnd::kClose) {
  ConnectionScript script;
  script.reply = std::move(pieces);
  script.end = end;
  return script;
}

// Sends a single piece with no pause before it.
ConnectionScript Reply(const std::string& bytes, ConnectionEnd end = ConnectionEnd::kClose) {
  return Reply(std::vector<ReplyPiece>{{bytes, 0}}, end);
}

// A raw deflate stream of text, with a gzip header (flags as given, a file
// name field when name is set) and trailer around it.
std::string Gzip(const std::string& text, const std::string& name = "") {
  const std::string raw = RawDeflate(text);
  // The gzip magic bytes 1f 8b, then method 8 for deflate.
  std::string out("\x1f\x8b\x08", 3);
  // The flag byte is 0, or 0x08 when a zero-terminated file name follows the fixed header.
  out += name.empty() ? '\0' : '\x08';
  // Modification time, extra flags and OS byte, all zero, which bring the fixed header to 10
  // bytes.
  out += std::string(6, '\0');
  if (!name.empty()) out += name + std::string(1, '\0');
  out += raw;
  // The trailer's CRC-32 is taken over the uncompressed text.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  // The CRC and then the text length modulo 2^32, each little-endian, close the member.
  // Gzip("hellohello") is thus 10 header bytes, the raw stream and 8 trailer bytes.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((crc >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((text.size() >> (8 * i)) & 0xFF);
  return out;
}

// One row of the reading-rules table. errorText is checked only when expectedError is non-empty,
// the content length only when it is not -2, and the body only for non-negative results.
struct ResponseCase {
  const char* name;
  std::vector<ReplyPiece> reply;
  int expectedResult;
  int expectedStatus;
  std::string expectedBody;       // checked when the result is not negative
  const char* expectedError = "";  // errorText, when set
  int accept400 = 0;
  int expectedContentLength = -2;  // checked when not -2
};

}  // namespace

// The exchange's defaults are GET, target /path?q=1, no body and no compression offered. The Host
// line carries the server's port because that port is not 80.
TEST(HttpPlainTest, RequestHeadIsSentByteForByte) {
  ScriptedServer server({Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  Exchange get("127.0.0.1", server.port());
  ASSERT_EQ(HttpPerform(&get.r), 2);
  const std::string expectedGet =
      "GET /path?q=1 HTTP/1.1\r\n"
      "Accept: text/html, application/xhtml+xml, image/png, image/gif, image/jpeg, "
      "image/svg+xml, application/vnd.ms-excel, application/msword, application/poscript, "
      "application/pdf, application/json, text/javascript, */*\r\n"
      "Accept-Language: zh-cn\r\n"
      "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
      "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko\r\n"
      "Connection: Keep-Alive\r\n"
      "Cache-Control: no-cache\r\n"
      "\r\n";
  // Head() is the head the client built. The server's copy must match it byte for byte, with
  // nothing after it for a GET.
  EXPECT_EQ(get.Head(), expectedGet);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], expectedGet);
}

TEST(HttpPlainTest, PostCarriesItsBodyTypeAndCookie) {
  ScriptedServer server({Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  Exchange post("127.0.0.1", server.port());
  // A writable array, because the client trims the trailing "; \r\n" from the cookie in place, as
  // checked below.
  char cookie[] = "sid=42; \r\n";
  // 15 bytes, which become both the Content-Length line and bodyLength.
  post.r.body = "{\"touser\":\"o1\"}";
  post.r.acceptLine = "Accept: application/json, */*\r\n";
  post.r.requestContentType = "application/json; charset=utf-8";
  post.r.acceptCompressed = 1;
  post.r.cookieText = cookie;
  ASSERT_EQ(HttpPerform(&post.r), 2);
  const std::string expected =
      "POST /path?q=1 HTTP/1.1\r\n"
      "Accept: application/json, */*\r\n"
      "Accept-Language: zh-cn\r\n"
      "Accept-Encoding: gzip, deflate\r\n"
      "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
      "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko\r\n"
      "Content-Length: 15\r\n"
      "Content-Type: application/json; charset=utf-8\r\n"
      "Connection: Keep-Alive\r\n"
      "Cache-Control: no-cache\r\n"
      "Cookie: sid=42\r\n"
      "\r\n";
  EXPECT_EQ(post.Head(), expected);
  EXPECT_EQ(post.r.bodyLength, 15);
  EXPECT_STREQ(cookie, "sid=42");
  ASSERT_EQ(server.requests().size(), 1u);
  // The body follows the head in the same request, with nothing in between.
  EXPECT_EQ(server.requests()[0], expected + "{\"touser\":\"o1\"}");
}

// Host omits the port only for 80 without TLS and for 443 with it; 443 in plain and 80 over TLS
// both keep it. keepAlive 0 turns the Connection line into Close. No case offers compression, so
// Accept-Encoding never appears.
TEST(HttpPlainTest, HeadLinesFollowPortTlsCookieAndConnectionRules) {
  struct Case {
    int port;
    int useTls;
    int keepAlive;
    const char* cookie;
    const char* hostLine;
    const char* connectionLine;
    bool cookieLine;
  } cases[] = {
      {80, 0, 1, "", "Host: example.com\r\n", "Connection: Keep-Alive\r\n", false},
      {443, 1, 1, "a;", "Host: example.com\r\n", "Connection: Keep-Alive\r\n", false},
      {443, 0, 0, "abc", "Host: example.com:443\r\n", "Connection: Close\r\n", true},
      {8080, 0, 0, "ab ;\r\n", "Host: example.com:8080\r\n", "Connection: Close\r\n", false},
      {80, 1, 1, "x=1", "Host: example.com:80\r\n", "Connection: Keep-Alive\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostLine);
    Exchange e("example.com", c.port);
    e.r.useTls = c.useTls;
    e.r.keepAlive = c.keepAlive;
    // Copied into a std::string for each case, because the client writes cookieText in place.
    std::string cookie = c.cookie;
    e.r.cookieText = cookie.data();
    // Builds only the head, with no connection made. A positive result is the head's length.
    ASSERT_GT(HttpBuildRequestHead(&e.r), 0);
    const std::string head = e.Head();
    EXPECT_NE(head.find(c.hostLine), std::string::npos) << head;
    EXPECT_NE(head.find(c.connectionLine), std::string::npos);
    EXPECT_EQ(head.find("Cookie: ") != std::string::npos, c.cookieLine);
    EXPECT_EQ(head.find("Accept-Encoding"), std::string::npos);
  }
}

TEST(HttpPlainTest, HeadThatDoesNotFitItsBufferIsRefused) {
  Exchange e("example.com", 80);
  const std::string target(1100, 'a');
  e.r.target = target.c_str();
  // Returns -901 with errorText set, and the guard check shows nothing was written past the head
  // space.
  EXPECT_EQ(HttpBuildRequestHead(&e.r), kHttpHeadTooLong);
  EXPECT_STREQ(e.r.errorText, "-901,Request head too long!");
  EXPECT_TRUE(e.GuardsIntact());
  // A head already in requestText is sent as it is (the second try of a TLS
  // exchange).
  std::strcpy(e.r.requestText, "GET / HTTP/1.1\r\n\r\n");
  // The stored 18-byte head is used as it is rather than rebuilt, and its length is returned.
  EXPECT_EQ(HttpBuildRequestHead(&e.r), 18);
}

TEST(HttpPlainTest, ResponsesFollowTheReadingRules) {
  const std::string hello = "hello";
  // Worked cases: a cut-short chunked answer returns the 5 bytes of hello plus the 4 bytes of worl
  // that arrived of the declared 10, making 9. The two-character line AB is taken as the end of
  // the head, leaving the 24 bytes "Content-Length: 3\r\n\r\nxyz" as a body read up to the close.
  // A length beyond the body space, or beyond the int range, gives -204.
  const std::vector<ResponseCase> cases = {
      {"length 5", {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}}, 5, 200, "hello"},
      {"length 12, 1 byte", {{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nh"}}, -299, 200, "",
       "-299,dLen != CLen."},
      {"length 12, 10 bytes", {{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n0123456789"}}, 12,
       200, "0123456789"},
      {"Cteonnt-Length", {{"HTTP/1.1 200 OK\r\nCteonnt-Length: 7\r\n\r\nabcdefgXYZ"}}, 7, 200,
       "abcdefg", "", 0, 7},
      {"ntCoent-Length", {{"HTTP/1.1 200 OK\r\nntCoent-Length: 7\r\n\r\nabcdefg"}}, 7, 200,
       "abcdefg", "", 0, 7},
      {"length 0", {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nignored"}}, 0, 200, "", "", 0, 0},
      {"read to close", {{"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n"}, {"abc", 50}, {"def", 50}}, 6,
       200, "abcdef", "", 0, 6},
      {"one chunk",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}}, 5, 200,
       "hello"},
      {"two chunks in pieces",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel"},
        {"\r\n2\r\nlo\r\n", 30},
        {"0\r\n\r\n", 30}},
       5, 200, "hello"},
      // The size is read from the line's right end: an extension name ends it
      // at 0, an extension value that ends in a digit gives that digit.
      {"chunk extension",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext\r\nhello\r\n0\r\n\r\n"}}, 0,
       200, ""},
      {"chunk extension with a value",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n\r\n"}}, 1,
       200, "h"},
      {"chunk cut short",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\na\r\nworl"}}, 9, 200,
       "helloworl"},
      {"gzip", {{"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                 std::to_string(Gzip(hello + hello).size()) + "\r\n\r\n" + Gzip(hello + hello)}},
       10, 200, "hellohello"},
      {"gzip with a file name",
       {{"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + Gzip(hello, "a.txt")}}, -201, 200,
       "", "-201,UnzipData Error"},
      {"100 Continue",
       {{"HTTP/1.1 100 Continue\r\n\r\n"}, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 20}},
       2, 200, "ok"},
      {"400 refused", {{"HTTP/1.1 400 Bad Request\r\nContent-Length: 3\r\n\r\nbad"}}, -102, 400, "",
       "-102,HTTP response error!"},
      {"400 accepted", {{"HTTP/1.1 400 Bad Request\r\nContent-Length: 3\r\n\r\nbad"}}, 3, 400,
       "bad", "", 1},
      {"no status line", {{"garbage"}}, -102, 10, "", "-102,HTTP response error!"},
      {"status 1000", {{"HTTP/1.1 1000 X\r\n\r\n"}}, -102, 1000, "", "-102,HTTP response error!"},
      {"two-character line ends the head",
       {{"HTTP/1.1 200 OK\r\nAB\r\nContent-Length: 3\r\n\r\nxyz"}}, 24, 200,
       "Content-Length: 3\r\n\r\nxyz"},
      {"length over the body space",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\nabc"}}, -204, 200, ""},
      {"length over the int range",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\nabc"}}, -204, 200, ""},
  };
  // Each case gets its own server, so no connection left over from one row serves the next.
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({Reply(c.reply)});
    Exchange e("127.0.0.1", server.port());
    e.r.accept400 = c.accept400;
    const int result = HttpPerform(&e.r);
    EXPECT_EQ(result, c.expectedResult);
    EXPECT_EQ(e.r.status, c.expectedStatus);
    // A negative result leaves the body unchecked.
    if (result >= 0) {
      EXPECT_EQ(e.Body(), c.expectedBody);
    }
    if (*c.expectedError) {
      EXPECT_STREQ(e.r.errorText, c.expectedError);
    }
    if (c.expectedContentLength != -2) {
      EXPECT_EQ(e.r.contentLength, c.expectedContentLength);
    }
    // Even rejected answers must leave the exchange's guard areas untouched.
    EXPECT_TRUE(e.GuardsIntact());
  }
}

TEST(HttpPlainTest, RedirectIsRecordedNotFollowed) {
  // The Location value is parsed into the redirect fields, and the zero-length body gives a result
  // of 0.
  ScriptedServer server({Reply(
      "HTTP/1.1 302 Found\r\nLocation: https://name:8443/a/b\r\nContent-Length: 0\r\n\r\n")});
  Exchange e("127.0.0.1", server.port());
  EXPECT_EQ(HttpPerform(&e.r), 0);
  EXPECT_EQ(e.r.status, 302);
  EXPECT_EQ(e.r.redirectTls, 1);
  EXPECT_STREQ(e.r.redirectHost, "name");
  EXPECT_EQ(e.r.redirectPort, 8443);
  EXPECT_STREQ(e.r.redirectPath, "/a/b");
  // A single connection shows the client did not follow the Location.
  EXPECT_EQ(server.connections(), 1);
}

TEST(HttpPlainTest, KeptConnectionStaysInTheRecordUntilClose) {
  // kHoldOpen keeps the server's end open, so the client may keep the socket.
  ScriptedServer server({Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                               ConnectionEnd::kHoldOpen)});
  Exchange kept("127.0.0.1", server.port());
  ASSERT_EQ(HttpPerform(&kept.r), 2);
  // reusable marks a socket left open in the record for a later request.
  EXPECT_EQ(kept.r.reusable, 1);
  EXPECT_NE(kept.r.socket, 0);
  // HttpClose closes the socket and clears socket, keepAlive and reusable in the record.
  HttpClose(&kept.r);
  EXPECT_EQ(kept.r.socket, 0);
  EXPECT_EQ(kept.r.keepAlive, 0);
  EXPECT_EQ(kept.r.reusable, 0);

  // The server's Connection: close makes the client close at once, despite its own Keep-Alive
  // request.
  ScriptedServer closing({Reply("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok")});
  Exchange refused("127.0.0.1", closing.port());
  ASSERT_EQ(HttpPerform(&refused.r), 2);
  EXPECT_EQ(refused.r.reusable, 0);
  EXPECT_EQ(refused.r.socket, 0);
}

// A kept connection that the server has ended by the next request is not
// written to: the request goes, once, over a new connection.
TEST(HttpPlainTest, AKeptConnectionTheServerEndedIsReplacedBeforeTheRequest) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ScriptedServer server({Reply(ok, ConnectionEnd::kClose), Reply(ok, ConnectionEnd::kHoldOpen)});
  // HttpKeptConnections holds sockets between calls itself, so the record's socket is 0 after each
  // Perform.
  HttpKeptConnections kept;
  Exchange first("127.0.0.1", server.port());
  ASSERT_EQ(kept.Perform(&first.r), 2);
  EXPECT_EQ(first.r.socket, 0);  // kept there, not in the record
  // The first script closes after its reply. The pause lets that close reach the client before the
  // second request is made.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server's end arrives
  Exchange second("127.0.0.1", server.port());
  second.r.target = "/second";
  ASSERT_EQ(kept.Perform(&second.r), 2);
  // Two connections, and a first request without /second, show that the second request went only
  // over the new connection.
  EXPECT_EQ(server.connections(), 2);
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].rfind("GET /second ", 0), 0u);
  EXPECT_EQ(requests[0].find("/second"), std::string::npos);
}

TEST(HttpPlainTest, SeparateHeadAreaAndItsLimit) {
  // The head is cut at the area's last byte and parsed as far as it goes: the
  // length header beyond the cut is never seen, so the body runs to the close.
  ScriptedServer server({Reply("HTTP/1.1 200 OK\r\nX-Long: " + std::string(100, 'x') +
                               "\r\nContent-Length: 3\r\n\r\nabc")});
  Exchange e("127.0.0.1", server.port(), 8192);
  // The head is read into a separate 64-byte area, so the body space starts at the buffer's first
  // byte.
  e.SeparateHeadArea(8192 - 100, 64);
  const int result = HttpPerform(&e.r);
  EXPECT_EQ(e.r.status, 200);
  EXPECT_EQ(e.r.bodyStart, e.r.buffer);
  // 63 head bytes are read (the 64th holds the terminator); the other 62 x's,
  // the length line, the empty line and "abc" are the body.
  EXPECT_EQ(result, 62 + 26);
  EXPECT_EQ(e.Body().substr(e.Body().size() - 3), "abc");
  EXPECT_TRUE(e.GuardsIntact());
}

TEST(HttpPlainTest, SmallBufferFailsBeforeAnyConnection) {
  ScriptedServer server({Reply("HTTP/1.1 200 OK\r\n\r\n")});
  // A 4095-byte buffer is refused with kHttpSmallBuffer before any socket is opened, as the zero
  // connection count shows.
  Exchange e("127.0.0.1", server.port(), 4095);
  EXPECT_EQ(HttpPerform(&e.r), kHttpSmallBuffer);
  EXPECT_EQ(server.connections(), 0);
  Exchange noTarget("127.0.0.1", server.port());
  noTarget.r.target = nullptr;
  EXPECT_EQ(HttpPerform(&noTarget.r), kHttpNoTarget);
  Exchange noHost("127.0.0.1", server.port());
  noHost.r.host = nullptr;
  // A null host ends in kHttpNoBuffer, the code this path returns.
  EXPECT_EQ(HttpPerform(&noHost.r), kHttpNoBuffer);
}

TEST(HttpPlainTest, RefusedPortAnswersAtOnceAndSilentHostAfterTheWait) {
  using Clock = std::chrono::steady_clock;
  // A refused connect reports the connect-timeout code and text without waiting out
  // connectTimeoutSec.
  Exchange refused("127.0.0.1", ScriptedServer::RefusedPort());
  refused.r.connectTimeoutSec = 5;
  auto start = Clock::now();
  EXPECT_EQ(HttpPerform(&refused.r), kHttpConnectTimeout);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_STREQ(refused.r.errorText, "-123,connect(127.0.0.1) timeout!");

  // A listener whose accept queue is full drops new connection requests, so
  // the connect is never answered.
  const int full = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Backlog 0 leaves almost no room for pending connections, so the three non-blocking connects
  // below fill the queue.
  ASSERT_EQ(::listen(full, 0), 0);
  socklen_t length = sizeof address;
  ::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(f);
  }
  // Gives the fillers' handshakes 100 ms to complete and occupy the queue.
  usleep(100000);
  Exchange silent("127.0.0.1", ntohs(address.sin_port));
  silent.r.connectTimeoutSec = 1;
  start = Clock::now();
  // With the queue full the connect gets no answer, so the full one-second timeout must pass. 950
  // ms allows for timer granularity.
  EXPECT_EQ(HttpPerform(&silent.r), kHttpConnectTimeout);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));
  for (int f : fillers) ::close(f);
  ::close(full);
}

namespace {

// Fails one step of opening a connection.
class FailingNetwork : public platform::NetworkWrapper {
 public:
  // Names the step the wrapper fails. Every other call passes through to the default network.
  enum class Step { kSocket, kResolve, kSendTimeout, kReceiveTimeout, kNonBlocking, kBlocking };
  explicit FailingNetwork(Step step) : NetworkWrapper(platform::Network::Default()), step_(step) {}
  platform::UniqueFd OpenTcpSocket() override {
    // An empty UniqueFd stands for a socket that could not be opened.
    return step_ == Step::kSocket ? platform::UniqueFd() : NetworkWrapper::OpenTcpSocket();
  }
  bool ResolveIPv4(std::string_view host, std::uint32_t* address) override {
    return step_ != Step::kResolve && NetworkWrapper::ResolveIPv4(host, address);
  }
  bool SetSendTimeout(int fd, int ms) override {
    return step_ != Step::kSendTimeout && NetworkWrapper::SetSendTimeout(fd, ms);
  }
  bool SetReceiveTimeout(int fd, int ms) override {
    return step_ != Step::kReceiveTimeout && NetworkWrapper::SetReceiveTimeout(fd, ms);
  }
  // Two steps share SetBlocking: kNonBlocking fails only the switch to non-blocking, and kBlocking
  // fails only the switch back to blocking.
  bool SetBlocking(int fd, bool blocking) override {
    if (step_ == Step::kNonBlocking && !blocking) return false;
    if (step_ == Step::kBlocking && blocking) return false;
    return NetworkWrapper::SetBlocking(fd, blocking);
  }

 private:
  Step step_;
};

}  // namespace

// Each failed step maps to its own negative code. Only the DNS failure writes errorText, and no
// case leaves a socket in the record.
TEST(HttpPlainTest, EachFailedConnectionStepHasItsCode) {
  using Step = FailingNetwork::Step;
  struct Case {
    Step step;
    int code;
    const char* errorText;
  } cases[] = {
      {Step::kSocket, -100, ""},
      {Step::kResolve, -103, "-103,DNS(127.0.0.1) fail!"},
      {Step::kSendTimeout, -120, ""},
      {Step::kReceiveTimeout, -121, ""},
      {Step::kNonBlocking, -122, ""},
      {Step::kBlocking, -124, ""},
  };
  ScriptedServer server({Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    FailingNetwork network(c.step);
    Exchange e("127.0.0.1", server.port());
    // HttpPerform's second argument replaces the network layer for this one call.
    EXPECT_EQ(HttpPerform(&e.r, &network), c.code);
    EXPECT_STREQ(e.r.errorText, c.errorText);
    EXPECT_EQ(e.r.socket, 0);
  }
}

TEST(HttpPlainTest, HostileAnswersStayInsideTheBuffer) {
  std::string endless = "HTTP/1.1 200 OK\r\n";
  while (endless.size() < 200000) endless += "X-Filler: 0123456789abcdef\r\n";
  std::string bomb;
  {
    // 20 MiB of zeros compress to a small gzip stream whose decoded size is far beyond any buffer
    // used here.
    const std::string zeros(20 * 1024 * 1024, '\0');
    bomb = Gzip(zeros);
  }
  // The chunk case announces FFFFFF (16777215) bytes but gets only the body space, 8192 - 64 - 46
  // = 8082 bytes. The endless head and the compressed bomb both exceed the default exchange's
  // room, giving -204.
  struct Case {
    const char* name;
    std::string reply;
    int expected;
  } cases[] = {
      // The head fills the whole buffer and leaves no body space: an undeclared
      // length (-1) is then larger than the space.
      {"endless head", endless, -204},
      {"chunk size FFFFFF",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFF\r\n" + std::string(20000, 'z'),
       8192 - 64 - 46},  // the body space behind a 46-byte head
      {"gzip bomb",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(bomb.size()) + "\r\n\r\n" + bomb,
       -204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({Reply(c.reply)});
    Exchange e("127.0.0.1", server.port());
    EXPECT_EQ(HttpPerform(&e.r), c.expected);
    EXPECT_TRUE(e.GuardsIntact());
  }
  // A bomb that fits the buffer compressed is cut at the body space when decoded.
  ScriptedServer server({Reply("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                               std::to_string(bomb.size()) + "\r\n\r\n" + bomb)});
  // With a 96000-byte buffer and the head kept apart, the compressed stream fits. The failure
  // therefore moves to decoding, which stops at the body space and returns kHttpUnzipError.
  Exchange big("127.0.0.1", server.port(), 96000);
  big.SeparateHeadArea(96000 - 33000, 32000);
  EXPECT_EQ(HttpPerform(&big.r), kHttpUnzipError);
  EXPECT_TRUE(big.GuardsIntact());
}

TEST(HttpPlainTest, SlowDripWithinTheReceiveWaitIsReadAndAPauseBeyondItEndsTheBody) {
  std::vector<ReplyPiece> drip = {{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n"}};
  // Twelve one-byte pieces arrive 100 ms apart. Every gap is under the 400 ms receive wait, so all
  // 12 bytes are read even though the drip lasts 1200 ms.
  for (char c : std::string("abcdefghijkl")) drip.push_back({std::string(1, c), 100});
  ScriptedServer server({Reply(drip)});
  Exchange slow("127.0.0.1", server.port());
  slow.r.receiveTimeoutMs = 400;  // the whole drip takes three times as long
  EXPECT_EQ(HttpPerform(&slow.r), 12);
  EXPECT_EQ(slow.Body(), "abcdefghijkl");

  ScriptedServer stalled({Reply({{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nab"},
                                 {"cdefghijklmnopqrst", 1500}})});
  Exchange cut("127.0.0.1", stalled.port());
  cut.r.receiveTimeoutMs = 300;
  EXPECT_EQ(HttpPerform(&cut.r), kHttpShortBody);
}
