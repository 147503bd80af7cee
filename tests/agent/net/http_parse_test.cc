// The parsers on bytes in memory: response heads, chunk-size lines, redirect
// targets and body decoding; and the URL fetch of absolute targets.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "agent/net/http_client.h"
#include "testing/http_script/scripted_server.h"
#include "tests/agent/net/http_test_util.h"

namespace {

// Parses head as the response head of a request to host:port.
void Parse(Exchange* e, std::string head) {
  std::memcpy(e->r.buffer, head.c_str(), head.size() + 1);
  HttpParseResponseHead(&e->r);
}

}  // namespace

TEST(HttpParseTest, ChunkSizeLines) {
  const struct {
    const char* line;
    int size;
  } cases[] = {
      {"5\r\n", 5},          {"1a\r\n", 26},      {"1A  \r\n", 26},   {"ffffff\r\n", 0xFFFFFF},
      {"1ffffff\r\n", 0xFFFFFF},  // at most six digits, from the right
      {"5;ext\r\n", 0},      {"0\r\n", 0},        {"\r\n", 0},        {"", 0},
      {"zz\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(HttpParseChunkSize(c.line), c.size);
  }
}

TEST(HttpParseTest, HeadFieldsAndHeaderMatching) {
  Exchange e("example.com", 80);
  Parse(&e,
        "HTTP/1.1 200 OK\r\nX-Note: \nContent-Length in a value\r\ncontent-type:  text/plain; "
        "charset=GBK\r\nTRANSFER-ENCODING: Chunked\r\nContent-Encoding: deflate\r\nConnection: "
        "keep-alive\r\nconnection: Close\r\nContent-Length: 42\r\n\r");
  EXPECT_EQ(e.r.status, 200);
  // The value runs from after the name and one more character, so the header
  // found first (inside another header's value) gives its number, or 0.
  EXPECT_EQ(e.r.contentLength, 0);
  EXPECT_STREQ(e.r.contentType, "text/plain; charset=GBK");
  EXPECT_EQ(e.r.chunked, 1);
  EXPECT_EQ(e.r.contentEncoding, 2);
  EXPECT_EQ(e.r.reusable, 0);

  // A GBK character whose trail byte is a letter never starts a match.
  Exchange gbk("example.com", 80);
  Parse(&gbk, "HTTP/1.1 200 OK\r\nX: \xB0\nContent-Length: 5\r\nContent-Length: 9\r\n\r");
  EXPECT_EQ(gbk.r.contentLength, 9);

  Exchange interim("example.com", 80);
  Parse(&interim, "HTTP/1.1 101 Switching\r\nX: 1\r\nHTTP/1.1 204 No Content\r\n\r");
  EXPECT_EQ(interim.r.status, 204);
  Exchange longType("example.com", 80);
  Parse(&longType, "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(400, 't') + "\r\n\r");
  EXPECT_EQ(std::strlen(longType.r.contentType), 255u);
}

TEST(HttpParseTest, RedirectTargets) {
  const struct {
    const char* location;
    int tls, port;
    const char* host;
    const char* path;  // nullptr: no redirect
  } cases[] = {
      {"https://name:8443/a/b", 1, 8443, "name", "/a/b"},
      {"HTTP://name/x", 0, 80, "name", "/x"},
      {"http://name:80/x", 0, 80, "name", "/x"},      // 80 is not above 80
      {"http://name:65535/x", 0, 80, "name", "/x"},   // nor 65535 below 65535
      {"/relative?q=1", 0, 8080, "example.com", "/relative?q=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    Exchange e("example.com", 8080);
    Parse(&e, std::string("HTTP/1.1 302 Found\r\nLocation:  ") + c.location + "\r\n\r");
    EXPECT_EQ(e.r.redirectTls, c.tls);
    EXPECT_EQ(e.r.redirectPort, c.port);
    EXPECT_STREQ(e.r.redirectHost, c.host);
    ASSERT_NE(e.r.redirectPath, nullptr);
    EXPECT_STREQ(e.r.redirectPath, c.path);
    EXPECT_EQ(e.r.redirectPath, e.r.errorText);
  }
  Exchange longHost("example.com", 80);
  Parse(&longHost, "HTTP/1.1 302 Found\r\nLocation: http://" + std::string(96, 'h') + "/x\r\n\r");
  EXPECT_EQ(longHost.r.redirectPath, nullptr);
  EXPECT_STREQ(longHost.r.redirectHost, "");

  // A path of 512 characters or more stays in the head text.
  Exchange longPath("example.com", 80);
  const std::string path = "/" + std::string(600, 'p');
  Parse(&longPath, "HTTP/1.1 301 Moved\r\nLocation: " + path + "\r\nX: y\r\n\r");
  ASSERT_NE(longPath.r.redirectPath, nullptr);
  EXPECT_EQ(longPath.r.redirectPath, path);
  EXPECT_GE(longPath.r.redirectPath, longPath.r.buffer);
  EXPECT_LT(longPath.r.redirectPath, longPath.r.buffer + longPath.r.bufferSize);
}

TEST(HttpParseTest, InflateWantsTheWholeStreamInsideItsSpace) {
  const std::string text(1000, 'q');
  const std::string raw = RawDeflate(text);

  char out[1000];
  EXPECT_EQ(HttpInflateBody(raw, 2, out, sizeof out), 1000);
  EXPECT_EQ(HttpInflateBody(std::string(10, 'h') + raw, 1, out, sizeof out), 1000);
  EXPECT_EQ(HttpInflateBody(raw, 2, out, 999), -1);
  EXPECT_EQ(HttpInflateBody(raw.substr(0, raw.size() / 2), 2, out, sizeof out), -1);
  EXPECT_EQ(HttpInflateBody("short", 1, out, sizeof out), -1);
}

TEST(HttpParseTest, AbsoluteTargetsAreFetchedWithAGet) {
  testing_http::ConnectionScript script;
  script.reply = {{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nfetched ok!", 0}};
  testing_http::ScriptedServer server({script});
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/abs?x=1";
  Exchange e("ignored.example", 1);
  e.r.target = url.c_str();
  e.r.body = "not sent";
  EXPECT_EQ(HttpPerform(&e.r), 11);
  EXPECT_STREQ(e.r.buffer, "fetched ok!");
  EXPECT_EQ(e.r.bodyStart, e.r.buffer);
  EXPECT_EQ(e.r.status, 0);  // the fetch leaves the status alone
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].rfind("GET /abs?x=1 HTTP/1.1\r\n", 0), 0u);

  // A body that leaves less than 1024 bytes of the buffer free fails the fetch.
  testing_http::ConnectionScript big;
  big.reply = {{"HTTP/1.1 200 OK\r\nContent-Length: 3200\r\n\r\n" + std::string(3200, 'b'), 0}};
  testing_http::ScriptedServer bigServer({big});
  const std::string bigUrl = "http://127.0.0.1:" + std::to_string(bigServer.port()) + "/";
  Exchange full("ignored.example", 1, 4096);
  full.r.target = bigUrl.c_str();
  EXPECT_EQ(HttpPerform(&full.r), 0);
  EXPECT_TRUE(full.GuardsIntact());

  Exchange refused("ignored.example", 1);
  const std::string refusedUrl =
      "http://127.0.0.1:" + std::to_string(testing_http::ScriptedServer::RefusedPort()) + "/";
  refused.r.target = refusedUrl.c_str();
  EXPECT_EQ(HttpPerform(&refused.r), 0);
}
