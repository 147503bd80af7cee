// DownloadThread's exchange against the stand-in update server on real
// loopback sockets, and the socket steps' failures through a network wrapper.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "platform/network.h"
#include "testing/http_script/scripted_server.h"
#include "tests/temp_folder.h"
#include "tests/updater/update_server_process.h"
#include "updater/download.h"

namespace updater {
namespace {

using update_test::ReadFile;
using update_test::WriteFile;

// Fixture that builds a release tree in a temporary folder, starts the test update server process
// on it, and gives each test a download buffer and a record of the progress callbacks. Every test
// gets a fresh folder, server and buffer.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path() + "/root";
    // The release holds a list file offering 3.85 and 7.5; a failed build is a fatal failure in
    // SetUp, so the test body does not run.
    ASSERT_TRUE(update_test::MakeRelease(root_, {"--db", "3.85", "--web", "7.5"}));
    // big.bin sits at the server's root so that the redirect, progress and TLS tests have a
    // 100,000-byte file to fetch.
    WriteFile(root_ + "/big.bin", Payload(100000));
    // The server gets the behaviours and request log paths before any behaviours file is written;
    // tests write it later through SetBehaviours.
    server_ = std::make_unique<update_test::UpdateServerProcess>(root_, Behaviours(), Log());
    ASSERT_TRUE(server_->ok());
    // Job hands out this buffer's pointer and size, so kDownloadBufferSize is the most any
    // download here can store; the buffer lives as long as the fixture.
    buffer_.resize(kDownloadBufferSize);
  }

  // Byte i is (7i + i/251) mod 256: i=1 gives 7, and i=251 gives 1758 mod 256 = 222. Bytes 256
  // places apart differ through the i/251 term, so a block misplaced by a whole 256 still fails
  // the comparison.
  static std::string Payload(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
  }

  std::string Behaviours() const { return folder_.path() + "/behaviours.json"; }
  std::string Log() const { return folder_.path() + "/requests.log"; }
  void SetBehaviours(const std::string& json) { WriteFile(Behaviours(), json); }

  // The phase defaults to the list-file phase; the progress test shows that with 7 the callback
  // reports the component flag 1 after its first report.
  DownloadJob Job(const std::string& path, int phase = kPhaseListFile) {
    DownloadJob job;
    job.server = {"127.0.0.1", static_cast<std::uint16_t>(server_->port())};
    job.path = path;
    job.buffer = buffer_.data();
    job.capacity = buffer_.size();
    job.phase = phase;
    return job;
  }

  // Clears the progress record so each Run checks only its own callbacks; the lambda appends
  // (received, component) pairs in the order they are called.
  int Run(DownloadJob* job, platform::Network* network = platform::Network::Default()) {
    progress_.clear();
    return RunDownload(network, job, [this](int received, int component) {
      progress_.push_back({received, component});
    });
  }

  TempFolder folder_;
  std::string root_;
  std::unique_ptr<update_test::UpdateServerProcess> server_;
  std::vector<char> buffer_;
  std::vector<std::pair<int, int>> progress_;
};

TEST_F(DownloadTest, FetchesTheListFileWithTheRequestOfTheOriginal) {
  DownloadJob job = Job("/qorvu/update1/server.txt");
  ASSERT_EQ(Run(&job), kDownloadOk);
  const std::string expected = ReadFile(root_ + "/qorvu/update1/server.txt");
  EXPECT_EQ(job.length, static_cast<int>(expected.size()));
  EXPECT_EQ(job.received, job.length);
  EXPECT_EQ(job.done, 0);
  EXPECT_EQ(std::string(job.buffer, job.received), expected);
  // The list file reports only the start of its body.
  EXPECT_EQ(progress_, (std::vector<std::pair<int, int>>{{0, 0}}));
  // The request log writes the request line and headers as quoted strings, so the newline after
  // the Host value appears as the two characters backslash and n.
  const std::string log = ReadFile(Log());
  EXPECT_NE(log.find("\"line\": \"GET /qorvu/update1/server.txt HTTP/1.0\""), std::string::npos) << log;
  EXPECT_NE(log.find("Host: 127.0.0.1\\n"), std::string::npos) << log;
  EXPECT_NE(log.find("User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)"), std::string::npos);
  EXPECT_NE(log.find("Connection: close"), std::string::npos);
}

TEST_F(DownloadTest, ComponentProgressEvery512BytesAndAtTheEnd) {
  DownloadJob job = Job("/big.bin", 7);
  ASSERT_EQ(Run(&job), kDownloadOk);
  ASSERT_EQ(job.received, 100000);
  EXPECT_EQ(std::string(job.buffer, job.received), Payload(100000));
  // One report at the start, one for every full 512 bytes and one at the end: 100000 / 512 = 195
  // steps, up to 99,840, so 1 + 195 + 1 = 197 entries.
  ASSERT_EQ(progress_.size(), 1u + 100000 / 512 + 1);
  EXPECT_EQ(progress_[0], std::make_pair(0, 0));
  for (std::size_t i = 1; i + 1 < progress_.size(); ++i) {
    // Entry i holds exactly i*512 bytes with flag 1; only the first entry has flag 0.
    ASSERT_EQ(progress_[i], std::make_pair(static_cast<int>(i * 512), 1));
  }
  EXPECT_EQ(progress_.back(), std::make_pair(100000, 1));
}

TEST_F(DownloadTest, AnswersOfTheServer) {
  // The redirect case points back at this same server under the name localhost, so following it
  // needs a name lookup and the port taken from the Location header.
  const int otherPort = server_->port();
  struct Case {
    const char* name;
    std::string behaviour;
    int code;
    int length;
    int received;
  } cases[] = {
      {"302 to name:port", R"({"mode":"redirect","location":"http://localhost:)" + std::to_string(otherPort) +
                               R"(/big.bin"})", kDownloadOk, 100000, 100000},
      {"404", R"({"mode":"status","code":404})", kDownloadBadRedirect, 0, 0},
      {"302 to https", R"({"mode":"redirect","location":"https://localhost/big.bin"})", kDownloadBadRedirect, 0, 0},
      {"chunked without length", R"({"mode":"chunked"})", kDownloadNoLength, 0, 0},
      {"length 0", R"({"mode":"length","value":"0"})", kDownloadLengthBelowOne, 0, 0},
      {"short body", R"({"mode":"short","send":5000})", kDownloadOk, 100000, 5000},
      {"slow body", R"({"mode":"slow","piece":20000,"delay":0.05})", kDownloadOk, 100000, 100000},
      {"100 before 200", R"({"mode":"continue"})", kDownloadOk, 100000, 100000},
  };
  // Each case replaces the behaviour for /data.bin. A body cut off after 5,000 bytes still returns
  // kDownloadOk with length 100000, which leaves the caller to compare received with length;
  // failures leave both at 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetBehaviours(R"({"/data.bin":)" + c.behaviour + "}");
    WriteFile(root_ + "/data.bin", Payload(100000));
    DownloadJob job = Job("/data.bin", 3);
    EXPECT_EQ(Run(&job), c.code);
    EXPECT_EQ(job.length, c.length);
    EXPECT_EQ(job.received, c.received);
  }
}

TEST_F(DownloadTest, ABodyLargerThanTheBufferStopsAtItsEnd) {
  SetBehaviours(R"({"/huge.bin":{"mode":"oversize","length":24000100}})");
  DownloadJob job = Job("/huge.bin", 3);
  ASSERT_EQ(Run(&job), kDownloadOk);
  EXPECT_EQ(job.length, 24000100);
  // The body stops at the buffer's size while length keeps the header's 24,000,100, and the result
  // is still kDownloadOk.
  EXPECT_EQ(job.received, static_cast<int>(kDownloadBufferSize));
}

// g_nRedirectCount is shared by the whole test process, so the loop runs only as many downloads as
// remain below kRedirectLimit. The next redirect brings the counter to the limit, is refused with
// kDownloadBadRedirect, and is still counted.
TEST_F(DownloadTest, TheTwentiethRedirectOfTheProcessFails) {
  // Each download follows one redirect; the counter runs on across them.
  SetBehaviours(R"({"/hop":{"mode":"redirect","location":"http://127.0.0.1:)" +
                std::to_string(server_->port()) + R"(/big.bin"}})");
  // (Other tests of this process may have counted some already.)
  while (g_nRedirectCount.load() + 1 < kRedirectLimit) {
    DownloadJob job = Job("/hop");
    ASSERT_EQ(Run(&job), kDownloadOk) << "redirect " << g_nRedirectCount.load() + 1;
  }
  DownloadJob job = Job("/hop");
  EXPECT_EQ(Run(&job), kDownloadBadRedirect);
  EXPECT_EQ(g_nRedirectCount.load(), kRedirectLimit);
}

TEST_F(DownloadTest, ACancelEndsAWaitingReceiveAtOnce) {
  // 100,000 bytes at 1,000 bytes a second: the receive would wait for minutes.
  SetBehaviours(R"({"/slow.bin":{"mode":"slow","piece":1000,"delay":1}})");
  WriteFile(root_ + "/slow.bin", Payload(100000));
  DownloadCancel cancel;
  DownloadJob job = Job("/slow.bin", 3);
  job.cancel = &cancel;
  MessageQueue queue;
  // DownloadThread reports through the queue from its own thread; the job, the cancel object and
  // the queue stay on this stack until the join.
  std::thread thread(DownloadThread, platform::Network::Default(), &job, &queue);
  WindowMessage message;
  // Waits up to 10,000 ms for the first message, which must be a progress report, so the receive
  // is under way before the cancel is sent.
  ASSERT_TRUE(queue.Take(&message, 10000));  // the body has started
  EXPECT_EQ(message.id, WM_DOWNLOAD_PROGRESS);
  const auto start = std::chrono::steady_clock::now();
  // Cancel is given the same network the thread uses. At 1,000 bytes a second the body would take
  // about 100 seconds, so the join returning within five seconds shows the wait was cut short.
  cancel.Cancel(platform::Network::Default());
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Progress messages sent before the cancel may still be queued, so they are drained, waiting up
  // to 1,000 ms each, until the done message arrives.
  do {
    ASSERT_TRUE(queue.Take(&message, 1000));
  } while (message.id != WM_DOWNLOAD_DONE);
  // A cancelled download still reports kDownloadOk in wParam; only received below length tells it
  // apart from a finished one.
  EXPECT_EQ(message.wParam, kDownloadOk);
  EXPECT_LT(job.received, job.length);  // the window reports it incomplete
}

// Fails one step of opening the connection.
class FailingNetwork : public platform::NetworkWrapper {
 public:
  // The step number picks the call that fails: 1 socket creation, 2 name lookup, 3 send timeout, 4
  // receive timeout, 5 switching to non-blocking, 6 the connect wait, 7 switching back to
  // blocking. All other calls go to the default network.
  FailingNetwork(int step) : NetworkWrapper(platform::Network::Default()), step_(step) {}
  platform::UniqueFd OpenTcpSocket() override {
    return step_ == 1 ? platform::UniqueFd() : NetworkWrapper::OpenTcpSocket();
  }
  bool ResolveIPv4(std::string_view host, std::uint32_t* address) override {
    return step_ != 2 && NetworkWrapper::ResolveIPv4(host, address);
  }
  bool SetSendTimeout(int fd, int ms) override { return step_ != 3 && NetworkWrapper::SetSendTimeout(fd, ms); }
  bool SetReceiveTimeout(int fd, int ms) override {
    return step_ != 4 && NetworkWrapper::SetReceiveTimeout(fd, ms);
  }
  bool SetBlocking(int fd, bool blocking) override {
    // Only the change in the step's direction fails, so step 5 still lets blocking be restored and
    // step 7 still lets non-blocking be set.
    if ((step_ == 5 && !blocking) || (step_ == 7 && blocking)) return false;
    return NetworkWrapper::SetBlocking(fd, blocking);
  }
  platform::ConnectOutcome ConnectWait(int fd, std::uint32_t a, std::uint16_t p, int ms) override {
    return step_ == 6 ? platform::ConnectOutcome::kTimedOut : NetworkWrapper::ConnectWait(fd, a, p, ms);
  }

 private:
  int step_;
};

TEST_F(DownloadTest, EachSocketStepHasItsCode) {
  for (int step = 1; step <= 7; ++step) {
    SCOPED_TRACE(step);
    FailingNetwork network(step);
    DownloadJob job = Job("/big.bin");
    // RunDownload returns the number of the step that failed, so codes 1 to 7 are those of the
    // steps in FailingNetwork.
    EXPECT_EQ(Run(&job, &network), step);
  }
}

// https update servers: the stand-in serves TLS with certificates of a test
// authority that the run trusts through SSL_CERT_FILE.
class TlsDownloadTest : public DownloadTest {
 protected:
  // The certificates are made in the test folder. The OpenSSL variables are set for the whole
  // process and are not reset after the test.
  void SetUp() override {
    DownloadTest::SetUp();
    certificates_ = folder_.path() + "/certs";
    std::filesystem::create_directories(certificates_);
    ASSERT_TRUE(testing_http::MakeTestCertificates(certificates_));
    ::setenv("SSL_CERT_FILE", (certificates_ + "/ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", certificates_.c_str(), 1);
  }
  // Starts a second server on the same release, behaviours and log, serving TLS with the named
  // certificate and key. A server that fails to start yields nullptr, which the tests check before
  // use.
  std::unique_ptr<update_test::UpdateServerProcess> TlsServer(const std::string& name) {
    auto server = std::make_unique<update_test::UpdateServerProcess>(
        root_, Behaviours(), Log(), certificates_ + "/" + name + ".pem", certificates_ + "/" + name + ".key");
    return server->ok() ? std::move(server) : nullptr;
  }
  // The plain address from Job is replaced by the parsed https form, which also sets the tls flag
  // and keeps the given port.
  DownloadJob TlsJob(int port, const std::string& path) {
    DownloadJob job = Job(path, 3);
    EXPECT_TRUE(ParseServerAddress("https://localhost:" + std::to_string(port), &job.server));
    return job;
  }
  std::string certificates_;
};

TEST_F(TlsDownloadTest, VerifiedServersOnly) {
  auto trusted = TlsServer("server");
  auto untrusted = TlsServer("selfsigned");
  ASSERT_TRUE(trusted && untrusted);
  DownloadJob job = TlsJob(trusted->port(), "/big.bin");
  ASSERT_EQ(Run(&job), kDownloadOk);
  EXPECT_EQ(std::string(job.buffer, job.received), Payload(100000));
  DownloadJob refused = TlsJob(untrusted->port(), "/big.bin");
  // The self-signed server fails verification, which gives kDownloadNoConnection with nothing
  // received and the verifier's reason left in job.error.
  EXPECT_EQ(Run(&refused), kDownloadNoConnection);
  EXPECT_EQ(refused.received, 0);
  // The reason comes with the code, for the row to show.
  EXPECT_NE(refused.error.find("certificate verify failed"), std::string::npos) << refused.error;
  EXPECT_TRUE(job.error.empty());
  // A plain-HTTP client against the TLS port gets no usable answer.
  DownloadJob plain = Job("/big.bin");
  plain.server.port = static_cast<std::uint16_t>(trusted->port());
  EXPECT_NE(Run(&plain), kDownloadOk);
}

// An https redirect to the same server is followed. One to http on the same port is refused with
// kDownloadBadRedirect, so this https download does not carry on over plain http.
TEST_F(TlsDownloadTest, RedirectsStayOnHttps) {
  auto server = TlsServer("server");
  ASSERT_TRUE(server);
  const std::string port = std::to_string(server->port());
  SetBehaviours(R"({"/secure":{"mode":"redirect","location":"https://localhost:)" + port +
                R"(/big.bin"},"/downgrade":{"mode":"redirect","location":"http://localhost:)" + port +
                R"(/big.bin"}})");
  DownloadJob job = TlsJob(server->port(), "/secure");
  EXPECT_EQ(Run(&job), kDownloadOk);
  EXPECT_EQ(job.received, 100000);
  DownloadJob downgrade = TlsJob(server->port(), "/downgrade");
  EXPECT_EQ(Run(&downgrade), kDownloadBadRedirect);
}

TEST(ServerAddressTest, Forms) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    bool tls;
  } cases[] = {
      {"update.example", true, "update.example", 80, false},
      {"127.0.0.1:8080", true, "127.0.0.1", 8080, false},
      {"https://update.example", true, "update.example", 443, true},
      {"https://update.example:8443", true, "update.example", 8443, true},
      {"http://update.example", false, "", 0, false},
      {"update.example:0", false, "", 0, false},
      {"", false, "", 0, false},
      {"a/b", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ServerAddress address;
    ASSERT_EQ(ParseServerAddress(c.text, &address), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.tls, c.tls);
  }
}

}  // namespace
}  // namespace updater
