// The send run over the queue: which pending rows it takes, in which order,
// what it logs for a failure, and how it ends when the WeChat host is down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/channels/send_loop.h"
#include "agent/channels/wechat_client.h"
#include "agent/db/statement.h"
#include "agent/host/log/daily_log.h"
#include "tests/agent/channels/delivery_fixture.h"
#include "tests/standin_environment.h"
#include "testing/providers/provider_process.h"

#include <unistd.h>

namespace delivery_test {
namespace {

using standin_test::Standin;

class SendLoopTest : public DeliveryTest {
 protected:
  void SetUp() override {
    DeliveryTest::SetUp();
    lastSentIid = 0;  // a fresh process
  }
  int Run(bool* providerFailed = nullptr) {
    return DoMessSend(connection_, work_.get(), kWork, platform::Env::Default(), providerFailed);
  }
  // "%Y.%m.%d %H:%M:%S" of now minus days.
  static std::string DaysAgo(int days) {
    platform::Env* env = platform::Env::Default();
    const platform::LocalTime t = env->ToLocal(env->WallSeconds() - days * 86400);
    char text[32];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
  }
  bool LogHas(const std::string& line) { return Log("").find(line) != std::string::npos; }
};

TEST_F(SendLoopTest, PendingRowsGoFiftyAtATimeInIdOrder) {
  const int old = Queue(kOpenId);
  DateRow(old, DaysAgo(3));
  std::vector<int> ids;
  for (int i = 0; i < 120; ++i) ids.push_back(Queue(kOpenId));

  EXPECT_EQ(Run(), 50);
  EXPECT_EQ(lastSentIid, static_cast<std::uint32_t>(ids[49]));
  EXPECT_EQ(ReadRow(ids[49]).nstate, 1);
  EXPECT_EQ(ReadRow(ids[50]).nstate, 0);
  EXPECT_TRUE(LogHas("*****End DoMessSend ok!Try:50,!ok=50! Time:"));
  EXPECT_EQ(Run(), 50);
  EXPECT_EQ(ReadRow(ids[99]).nstate, 1);
  EXPECT_EQ(Run(), 20);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(WeChat().Records().size(), 120u);

  lastSentIid = 0;  // a restart: the row of three days ago stays unsent
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(ReadRow(old).nstate, 0);
  EXPECT_TRUE(LogHas("*****End DoMessSend ok!Try:0,!ok=0! Time:"));
}

TEST_F(SendLoopTest, FailedRowIsLoggedAndPassedOverUntilRestart) {
  const int first = Queue(kOpenId);
  const int refused = Queue(kUnfollowedOpenId);
  const int third = Queue(kOpenId);
  EXPECT_EQ(Run(), 2);
  EXPECT_TRUE(LogHas("*id:" + std::to_string(refused) + ",require subscribe"));
  EXPECT_TRUE(LogHas("\"touser\":\"" + std::string(kUnfollowedOpenId) + "\""));  // its JSON
  EXPECT_TRUE(LogHas("*****End DoMessSend ok!Try:3,!ok=2! Time:"));
  EXPECT_EQ(ReadRow(first).nstate, 1);
  EXPECT_EQ(ReadRow(third).nstate, 1);

  EXPECT_EQ(Run(), 0);  // not tried again
  EXPECT_TRUE(LogHas("*****End DoMessSend ok!Try:0,!ok=0! Time:"));
  lastSentIid = 0;      // after a restart it is
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(LogHas("*****End DoMessSend ok!Try:1,!ok=0! Time:"));
  EXPECT_EQ(ReadRow(refused).nstate, 0);
}

// Regression: a gateway answer holding CR LF and a line of the agent's own
// wrote byte-identical forged entries into the main log.
TEST_F(SendLoopTest, AProviderAnswerCannotForgeALogEntry) {
  const std::string forged = "[03:00:01]*****End DoMessSend ok!Try:0,!ok=0! Time:1 ms";
  LoadSms();
  ASSERT_TRUE(Sms().SetControl(R"({"answer": "-5\r\n)" + forged + R"(\n\u0007x\ty"})"));
  const int refused = Queue(kMobile);
  EXPECT_EQ(Run(), 0);
  const std::string log = Log("");
  EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
  EXPECT_TRUE(LogHas("*id:" + std::to_string(refused) + ",-5  " + forged + "  x\ty")) << log;
}

TEST_F(SendLoopTest, EmptyQueueBuildsNoQueueObject) {
  Standin().ClearStatements();
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(LogHas("DoMessSend..."));
  EXPECT_TRUE(LogHas("*****End DoMessSend ok!Try:0,!ok=0! Time:"));
  const std::vector<std::string> statements = Standin().Statements();
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0].rfind("SELECT TOP 50 iid FROM qorvu.dbo.wc_mess WHERE nstate=0 AND ddate>='", 0),
            0u);
  EXPECT_TRUE(Log("Tessaly").empty());
}

TEST_F(SendLoopTest, UnreachableWeChatHostEndsTheRunWithoutPassingTheRowOver) {
  int port = 0;
  const int fd = providers::RefusedPort(&port);
  ASSERT_GE(fd, 0);
  LoadWeChat(port);
  const int first = Queue(kOpenId);
  Queue(kOpenId);
  Queue(kOpenId);
  EXPECT_EQ(Run(), 0);
  ::close(fd);
  EXPECT_TRUE(LogHas("*id:" + std::to_string(first) + ",GetToken fail"));
  EXPECT_TRUE(LogHas("*****End DoMessSend ok!Try:3,!ok=0! Time:"));
  EXPECT_EQ(TokenFetches(), 1);  // one time-out, not one per row
  EXPECT_EQ(lastSentIid, 0u);

  LoadWeChat();  // the host is back: the same rows go at the next run
  EXPECT_EQ(Run(), 3);
  EXPECT_EQ(ReadRow(first).nstate, 1);
}

TEST_F(SendLoopTest, ProviderFailuresEndTheRunAtTheirRowAndTheRowsGoOnceItAnswers) {
  struct Case {
    const char* name;
    bool sms;
    bool tokenCached;
    const char* control;
    std::string error;  // the beginning of the first row's failure text
  } cases[] = {
      {"silent WeChat host, token cached", false, true, R"({"fault": "silent"})", "SendMess(-"},
      {"silent WeChat host, no token", false, false, R"({"fault": "silent"})", "GetToken fail -"},
      {"WeChat answers 500", false, true, R"({"fault": "http500"})", "SendMess(47,500)"},
      {"WeChat answers 429", false, true, R"({"fault": "http429"})", "SendMess(17,429)"},
      {"SMS gateway answers 500", true, true, R"({"fault": "http500"})", "SendSms(47,500)"},
      {"silent SMS gateway", true, true, R"({"fault": "silent"})", "SendSms(-"},
  };
  // Short time-outs stand for the interfaces' 40 s connect and 180 s receive.
  g_messChannel.wechatTimeouts = {1, 1000, 400};
  g_messChannel.smsTimeouts = {1, 1000, 400};
  LoadSms();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lastSentIid = 0;
    const providers::Process& provider = c.sms ? Sms() : WeChat();
    ForgetToken(g_messChannel);
    if (c.tokenCached) {
      CMessQueue queue = Queue();
      ASSERT_TRUE(CheckToken(queue));
    }
    const char* recipient = c.sms ? kMobile : kOpenId;
    const int first = Queue(recipient);
    Queue(recipient);
    Queue(recipient);
    provider.ClearRecords();
    ASSERT_TRUE(provider.SetControl(c.control));

    bool providerFailed = false;
    EXPECT_EQ(Run(&providerFailed), 0);
    EXPECT_TRUE(providerFailed);
    EXPECT_EQ(lastSentIid, 0u) << "the failed row is not passed over";
    const std::string line = "*id:" + std::to_string(first) + "," + c.error;
    EXPECT_TRUE(LogHas(line)) << line;
    EXPECT_TRUE(LogHas("*****End DoMessSend ok!Try:3,!ok=0! Time:"));

    ASSERT_TRUE(provider.SetControl(""));  // the provider is back: the next run sends all
    EXPECT_EQ(Run(&providerFailed), 3);
    EXPECT_FALSE(providerFailed);
    EXPECT_EQ(ReadRow(first).nstate, 1);
    EXPECT_EQ(provider.Records().size(), 3u);
  }
}

// Regression: a certificate the agent refused showed as "**iRet=-411,iState=0"
// in the WeChat exchange log, as nothing in the SMS one, and in the main log
// as "*id:N," or an earlier row's text.
TEST_F(SendLoopTest, ARefusedCertificateIsNamedInTheFailureLineAndTheExchangeLogs) {
  LoadSms();
  {
    CMessQueue queue = Queue();
    ASSERT_TRUE(CheckToken(queue));  // while the stand-ins' authority is trusted
  }
  const std::string trusted = std::getenv("SSL_CERT_FILE");
  const std::string nobody = logs_.path() + "/no-authority.pem";
  { std::ofstream(nobody).put('\n'); }
  ::setenv("SSL_CERT_FILE", nobody.c_str(), 1);
  const int wechat = Queue(kOpenId);
  EXPECT_EQ(Run(), 0);
  const int sms = Queue(kMobile);
  DateRow(wechat, DaysAgo(3));  // out of the way of the second run
  lastSentIid = 0;
  EXPECT_EQ(Run(), 0);
  ::setenv("SSL_CERT_FILE", trusted.c_str(), 1);

  const std::string refused =
      "-411,BIO_do_handshake fail! certificate verify failed: unable to get local issuer "
      "certificate";
  EXPECT_TRUE(LogHas("*id:" + std::to_string(wechat) + ",SendMess(-411,0) " + refused));
  EXPECT_TRUE(LogHas("*id:" + std::to_string(sms) + ",SendSms(-411,0) " + refused));
  EXPECT_NE(Log("Tessaly").find("**iRet=-411,iState=0,"), std::string::npos);
  EXPECT_NE(Log("Tessaly").find(refused), std::string::npos);
  EXPECT_NE(Log("Third").find(refused), std::string::npos);
}

// A row whose message the provider accepted is marked sent before any log
// line of its exchange is written: a kill in between sends it again.
TEST_F(SendLoopTest, TheRowIsMarkedSentBeforeItsExchangeIsLogged) {
  LoadSms();
  const int wechat = Queue(kOpenId);
  const int sms = Queue(kMobile);
  DbConnection reader;
  ASSERT_TRUE(reader.Open());
  std::vector<std::string> seen;  // what each exchange's first log line found
  g_log.SetEcho([&](std::string_view entry) {
    for (const auto& [head, iid] : {std::pair<const char*, int>{"POST /cgi-bin/message/template", wechat},
                                    {"POST /sms/send", sms}}) {
      if (entry.find(head) == std::string_view::npos) continue;
      DbStatement st;
      std::int32_t nstate = -1;
      const std::string sql = "SELECT nstate FROM qorvu.dbo.wc_mess WHERE iid=" + std::to_string(iid);
      if (st.Allocate(reader) && st.Execute(sql.c_str()) && st.BindInt32(1, nstate)) st.Fetch();
      seen.push_back(std::string(head) + " " + std::to_string(nstate));
    }
  });
  EXPECT_EQ(Run(), 2);
  g_log.SetEcho(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /cgi-bin/message/template 1", "POST /sms/send 1"}));
}

TEST_F(SendLoopTest, TheInFlightJournalNamesTheRowAKilledAgentWasSending) {
  const std::string journal = logs_.path() + "/" + kInFlightFile;
  platform::Env* env = platform::Env::Default();
  const int first = Queue(kOpenId);
  const int second = Queue(kOpenId);
  // While a row is with the senders (here: its token fetch), the journal
  // names it.
  std::vector<std::string> during;
  g_log.SetEcho([&](std::string_view entry) {
    if (entry.find("POST /cgi-bin/token") == std::string_view::npos) return;
    std::string text;
    env->ReadFile(journal, 64, &text);
    during.push_back(text);
  });
  EXPECT_EQ(DoMessSend(connection_, work_.get(), kWork, env, nullptr, journal), 2);
  g_log.SetEcho(nullptr);
  EXPECT_EQ(during, std::vector<std::string>{std::to_string(first) + "\n"});
  EXPECT_FALSE(env->Exists(journal)) << "done rows leave no journal";

  // A process killed while the third row was in flight left the journal.
  const int third = Queue(kOpenId);
  ASSERT_TRUE(env->ReplaceFile(journal, std::to_string(third) + "\n"));
  lastSentIid = 0;  // the restart
  std::vector<std::string> entries;
  g_log.SetEcho([&](std::string_view entry) { entries.emplace_back(entry.substr(entry.find(']') + 1)); });
  EXPECT_EQ(DoMessSend(connection_, work_.get(), kWork, env, nullptr, journal), 1);
  g_log.SetEcho(nullptr);
  const std::string named = "*id:" + std::to_string(third) +
                            " in flight when the agent ended: may have been delivered";
  const auto at = std::find(entries.begin(), entries.end(), named);
  ASSERT_NE(at, entries.end());
  EXPECT_TRUE(std::none_of(entries.begin(), at, [](const std::string& e) {
    return e.find("POST /cgi-bin/message/template") != std::string::npos;
  })) << "named before it is sent again";
  EXPECT_FALSE(env->Exists(journal));

  // One killed after the UPDATE: the row is sent, nothing to name.
  ASSERT_TRUE(env->ReplaceFile(journal, std::to_string(second) + "\n"));
  EXPECT_EQ(DoMessSend(connection_, work_.get(), kWork, env, nullptr, journal), 0);
  EXPECT_EQ(Log("").find("*id:" + std::to_string(second) + " in flight"), std::string::npos);
  EXPECT_FALSE(env->Exists(journal));
}

}  // namespace
}  // namespace delivery_test
