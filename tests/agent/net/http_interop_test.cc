// The client against servers nobody here wrote: nginx from Debian (plain, TLS
// 1.2 and 1.3, gzip, chunked answers) and `openssl s_server`, started on
// loopback ports for the test. For each URL the client's status and body
// must equal what libcurl gets.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/net/http_client.h"
#include "testing/http_script/scripted_server.h"
#include "tests/agent/net/http_test_util.h"
#include "tests/temp_folder.h"

// Declared for posix_spawnp, which hands the test's own environment, including the SSL_CERT_FILE
// set in SetUp, to every child.
extern char** environ;

namespace {

// Takes the scripted server's refused port as a loopback port nothing listens on, so a server
// started afterwards can bind it.
int FreePort() { return testing_http::ScriptedServer::RefusedPort(); }

bool Listening(int port) {
  // One blocking connect attempt on loopback. The socket is closed whatever the outcome, so each
  // poll uses a fresh one.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This is zero only when something is listening and completes the handshake. A port nobody holds
  // is refused and gives false at once.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// A child process, ended with SIGTERM when the object goes away.
class Child {
 public:
  // Starts the program found through PATH, with stdin from /dev/null, stdout and stderr appended
  // to child.log in folder, and folder as the working directory. If the spawn fails, pid_ is -1,
  // so WaitForPort returns false at once and the destructor does nothing.
  Child(std::vector<std::string> args, const std::string& folder) {
    std::vector<char*> argv;
    // The pointers point into args, which this constructor owns by value, so they stay valid
    // through the spawn call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = folder + "/child.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in order, so stderr duplicates the log that was just opened on descriptor
    // 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // For openssl s_server -WWW, this is the directory its files are served from.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The pid is unspecified when posix_spawnp fails, so it is set back to the no-child value
    // explicitly.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Sends SIGTERM, then a blocking waitpid reaps the child. The child has therefore exited, and
  // its listening sockets are closed, before the next test starts.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool WaitForPort(int port) const {
    // Polls at most 100 times, 50 ms apart, which is about five seconds. With no child it returns
    // false without polling.
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
      if (Listening(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  // -1 means no child was started.
  pid_t pid_ = -1;
};

// libcurl write callback. It appends each piece to the std::string given as WRITEDATA and reports
// all size*count bytes as consumed, because any other count makes libcurl abort the transfer.
size_t CollectCurl(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One response as seen by either client. A status of 0 stands for a failed curl transfer, and only
// Client fills the two coding fields.
struct Answer {
  long status = 0;
  std::string body;
  int chunked = 0;          // the client's view of the coding
  int contentEncoding = 0;
};

// Fetches url with libcurl to get the reference answer. Certificates are checked against caFile, a
// non-null postBody is sent as a POST, and the body is collected decoded.
Answer CurlGet(const std::string& url, const std::string& caFile, const char* postBody) {
  Answer answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // An empty string makes libcurl offer every encoding it supports and decode the body, so the
  // comparison is made on decoded text.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectCurl);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (postBody) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody);
  // On any transfer error the status stays 0, which the test takes as a server that did not
  // answer.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_easy_cleanup(curl);
  return answer;
}

class HttpInteropTest : public ::testing::Test {
 protected:
  // Runs before each test. It makes the certificates and CA in the temp folder, exports the CA
  // path and lays out the document root.
  void SetUp() override {
    ASSERT_TRUE(testing_http::MakeTestCertificates(folder_.path()));
    ca_ = folder_.path() + "/ca.pem";
    ::setenv("SSL_CERT_FILE", ca_.c_str(), 1);
    const std::string www = folder_.path() + "/www";
    ::mkdir(www.c_str(), 0755);
    ::mkdir((www + "/sub").c_str(), 0755);
    ::chmod(folder_.path().c_str(), 0755);
    std::ofstream(www + "/small.txt") << "small body from a static file\n";
    std::string big;
    // Each line is 23 characters plus the digits of i. That gives 3000*23 + 10890 digit characters
    // = 79890 bytes, which is bigSize_.
    for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + " of a larger text\n";
    std::ofstream(www + "/big.txt") << big;
    // sub_filter rewrites the trailing AAA to BBB. A filtered body has no length known in advance,
    // so nginx streams this page chunked.
    std::ofstream(www + "/sub/page.txt") << big.substr(0, 20000) << "AAA end\n";
    bigSize_ = big.size();
  }

  // nginx with a plain, a TLS 1.2-only and a TLS 1.3-only server on one root.
  bool StartNginx() {
    plain_ = FreePort();
    tls12_ = FreePort();
    tls13_ = FreePort();
    const std::string& f = folder_.path();
    std::ofstream conf(f + "/nginx.conf");
    // The user line keeps workers as root when the test itself runs as root. daemon off keeps the
    // spawned pid as the nginx master, so Child's SIGTERM stops it. The pid file, error log and
    // every temp path go into the folder, and gzip applies to plain-text answers of 20 bytes and
    // up.
    conf << (::geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nworker_processes 1;\n"
         << "pid " << f << "/nginx.pid;\nerror_log " << f << "/error.log;\n"
         << "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
         << "  client_body_temp_path " << f << "/t1; proxy_temp_path " << f << "/t2;\n"
         << "  fastcgi_temp_path " << f << "/t3; uwsgi_temp_path " << f << "/t4;\n"
         << "  scgi_temp_path " << f << "/t5;\n  default_type text/plain;\n"
         << "  gzip on; gzip_types text/plain; gzip_min_length 20;\n"
         << "  root " << f << "/www;\n"
         << "  server { listen 127.0.0.1:" << plain_ << ";\n"
         << "    location /sub/ { sub_filter 'AAA' 'BBB'; sub_filter_types *; }\n  }\n"
         << "  server { listen 127.0.0.1:" << tls12_ << " ssl; ssl_protocols TLSv1.2;\n"
         << "    ssl_certificate " << f << "/server.pem; ssl_certificate_key " << f
         << "/server.key; }\n"
         << "  server { listen 127.0.0.1:" << tls13_ << " ssl; ssl_protocols TLSv1.3;\n"
         << "    ssl_certificate " << f << "/server.pem; ssl_certificate_key " << f
         << "/server.key; }\n}\n";
    conf.close();
    // -p makes the folder the prefix for nginx's relative paths; the config is given by its full
    // path.
    nginx_ = std::make_unique<Child>(
        std::vector<std::string>{"nginx", "-p", f, "-c", f + "/nginx.conf"}, f);
    // True only when all three listeners accept within their waits, each of up to about five
    // seconds.
    return nginx_->WaitForPort(plain_) && nginx_->WaitForPort(tls12_) &&
           nginx_->WaitForPort(tls13_);
  }

  // The client's answer for a URL of one of the servers, as the agent's
  // callers would ask it (JSON accept line, compression offered).
  Answer Client(int port, bool tls, const char* target, const char* body, int bufferSize) {
    // bufferSize is the exchange's whole buffer. 400000 holds the 79890-byte decoded big.txt with
    // room to spare.
    Exchange e("localhost", port, bufferSize);
    e.r.useTls = tls ? 1 : 0;
    e.r.target = target;
    e.r.body = body;
    e.r.acceptCompressed = 1;
    // Lets a 4xx answer come back as a status and body instead of an error, so the 404 case is
    // compared like curl's.
    e.r.accept400 = 1;
    const int result = HttpPerform(&e.r);
    Answer answer;
    answer.status = e.r.status;
    answer.chunked = e.r.chunked;
    answer.contentEncoding = e.r.contentEncoding;
    // A positive result is the body's length from bodyStart. Zero leaves the body empty.
    if (result > 0) answer.body.assign(e.r.bodyStart, static_cast<std::size_t>(result));
    // A failure is recorded, but the answer is still returned so the status and body comparisons
    // also report.
    EXPECT_GE(result, 0) << e.r.errorText;
    EXPECT_TRUE(e.GuardsIntact());
    return answer;
  }

  // A fresh folder per test, holding the certificates, config, logs and document root.
  TempFolder folder_;
  std::string ca_;
  std::size_t bigSize_ = 0;
  int plain_ = 0, tls12_ = 0, tls13_ = 0;
  // Released with the fixture, which ends nginx through Child's destructor.
  std::unique_ptr<Child> nginx_;
};

}  // namespace

TEST_F(HttpInteropTest, NginxAnswersReadAsCurlReadsThem) {
  ASSERT_TRUE(StartNginx()) << "nginx did not start; see " << folder_.path() << "/error.log";
  struct Case {
    const char* name;
    int port;
    bool tls;
    const char* target;
    const char* body;
  } cases[] = {
      {"plain, length", plain_, false, "/small.txt", nullptr},
      {"plain, gzip and chunked", plain_, false, "/big.txt", nullptr},
      {"plain, chunked by a filter", plain_, false, "/sub/page.txt", nullptr},
      {"plain, 404", plain_, false, "/missing.txt", nullptr},
      {"plain, POST to a file", plain_, false, "/small.txt", "{\"a\":1}"},
      {"TLS 1.2, length", tls12_, true, "/small.txt", nullptr},
      {"TLS 1.2, gzip and chunked", tls12_, true, "/big.txt", nullptr},
      {"TLS 1.3, gzip and chunked", tls13_, true, "/big.txt", nullptr},
      {"TLS 1.3, chunked by a filter", tls13_, true, "/sub/page.txt", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = std::string(c.tls ? "https" : "http") + "://localhost:" +
                            std::to_string(c.port) + c.target;
    // curl runs first on each URL, and its answer is the expectation.
    const Answer expected = CurlGet(url, ca_, c.body);
    // A zero status means curl itself got no answer, so a comparison would prove nothing.
    ASSERT_NE(expected.status, 0);
    const Answer got = Client(c.port, c.tls, c.target, c.body, 400000);
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.body, expected.body);
  }
  // The codings the table meant to cover really came.
  const Answer filtered = Client(plain_, false, "/sub/page.txt", nullptr, 400000);
  EXPECT_EQ(filtered.chunked, 1);
  EXPECT_NE(filtered.body.find("BBB end"), std::string::npos);
  const Answer big = Client(tls13_, true, "/big.txt", nullptr, 400000);
  EXPECT_EQ(big.chunked, 1);
  // The decoded size must equal all 79890 bytes of big.txt.
  EXPECT_EQ(big.contentEncoding, 1);
  EXPECT_EQ(big.body.size(), bigSize_);
}

TEST_F(HttpInteropTest, OpensslServerAnswersReadAsCurlReadsThem) {
  const int port = FreePort();
  Child server({"openssl", "s_server", "-quiet", "-accept", std::to_string(port), "-cert",
                folder_.path() + "/server.pem", "-key", folder_.path() + "/server.key", "-WWW"},
               folder_.path() + "/www");
  ASSERT_TRUE(server.WaitForPort(port));
  for (const char* target : {"/small.txt", "/big.txt"}) {
    SCOPED_TRACE(target);
    const Answer expected =
        CurlGet("https://localhost:" + std::to_string(port) + target, ca_, nullptr);
    // Both sides must get 200 before their bodies are compared.
    ASSERT_EQ(expected.status, 200);
    const Answer got = Client(port, true, target, nullptr, 400000);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, expected.body);
  }
}
