// Delivering one queued notification: the WeChat token cache, the template
// message and the row update, the SMS gateway and Tencent Cloud SMS, each
// against its provider stand-in over TLS and the stand-in courier database.
#include <gtest/gtest.h>

#include "agent/host/config/settings.h"

#include <string>
#include <vector>

#include "agent/channels/send_loop.h"
#include "agent/channels/sms_client.h"
#include "agent/channels/wechat_client.h"
#include "tests/agent/channels/delivery_fixture.h"
#include "tests/standin_environment.h"

namespace delivery_test {
namespace {

using standin_test::Standin;

// A record as the send loop reads it back, never stored (iid 0).
MessRecord Unstored(const char* recipient) {
  MessRecord record;
  record.type = 2;
  CopyField(record.openId, recipient);
  CopyField(record.param, Gbk(kValues));
  return record;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(DeliveryTest, TokenIsReusedUpToItsExpiryInclusiveThenFetchedAgain) {
  CMessQueue queue = Queue();
  const std::int64_t t = clock_.WallSeconds();
  MessRecord record = Unstored(kOpenId);
  ASSERT_TRUE(SendMess(queue, record, &clock_)) << queue.errorText;
  EXPECT_EQ(g_messChannel.tokenExpiry, t + 7200);
  EXPECT_EQ(TokenFetches(), 1);

  clock_.Advance(7200 * 1000);  // T + expires_in: still valid
  record = Unstored(kOpenId);
  ASSERT_TRUE(SendMess(queue, record, &clock_)) << queue.errorText;
  EXPECT_EQ(TokenFetches(), 1);

  clock_.Advance(1000);
  record = Unstored(kOpenId);
  ASSERT_TRUE(SendMess(queue, record, &clock_)) << queue.errorText;
  EXPECT_EQ(TokenFetches(), 2);
  EXPECT_EQ(WeChat().Records().size(), 3u);
}

TEST_F(DeliveryTest, TokenFailuresHoldEveryRecipientBack) {
  struct Case {
    const char* name;
    const char* control;
    bool withAppId;
    const char* recipient;
  } cases[] = {
      {"expires_in below 60", R"({"expires_in": 30})", true, kOpenId},
      {"token answer not JSON", R"({"fault": "badjson"})", true, kOpenId},
      {"server error", R"({"fault": "http500"})", true, kOpenId},
      {"SMS recipient without appid", "", false, kMobile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WeChat().SetControl(c.control));
    LoadWeChat(0, c.withAppId);
    LoadSms();
    ForgetToken(g_messChannel);
    CMessQueue queue = Queue();
    MessRecord record = Unstored(c.recipient);
    EXPECT_FALSE(SendMess(queue, record, &clock_));
    EXPECT_STREQ(queue.errorText, "GetToken fail");
  }
  EXPECT_TRUE(WeChat().Records().empty());
  EXPECT_TRUE(Sms().Records().empty());
}

TEST_F(DeliveryTest, DeliveredTemplateMessageMarksTheRowSent) {
  const int iid = Queue(kOpenId);
  CMessQueue queue = Queue();
  MessRecord record;
  record.iid = iid;
  ASSERT_TRUE(SendQueued(queue, record, &clock_)) << queue.errorText;

  const std::vector<std::string> records = WeChat().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(Contains(records[0], std::string("\"touser\": \"") + kOpenId + "\"")) << records[0];
  EXPECT_TRUE(Contains(records[0], "\"first\": \"某公司您好\"")) << records[0];
  EXPECT_TRUE(Contains(records[0], "\"url\": \"https://m.example/d\"")) << records[0];
  const Row row = ReadRow(iid);
  EXPECT_EQ(row.nstate, 1);
  EXPECT_TRUE(Contains(records[0], "\"msgid\": " + row.msgid)) << row.msgid;
  EXPECT_EQ(row.ctext, Gbk("某公司您好 单号：SF1001"));
  EXPECT_TRUE(row.dated);
  // The exchange in full: result line, request head, body, answer.
  const std::string log = Log("Tessaly");
  const std::size_t result = log.rfind("**iRet=");
  const std::size_t head = log.find("POST /cgi-bin/message/template/send?access_token=", result);
  const std::size_t body = log.find(std::string("{\"touser\":\"") + kOpenId, head);
  const std::size_t answer = log.find("\"errmsg\": \"ok\"", body);
  ASSERT_NE(answer, std::string::npos) << log;
  EXPECT_NE(log.find(",iState=200,", result), std::string::npos);
  // A row already sent is not sent again.
  MessRecord again;
  again.iid = iid;
  EXPECT_FALSE(SendQueued(queue, again, &clock_));
  EXPECT_EQ(WeChat().Records().size(), 1u);
}

// Regression: every local user could read the WeChat secret, every access
// token and the gateway's signature in the exchange logs (and on the -d
// console, which shows the same entries).
TEST_F(DeliveryTest, SecretsAreLoggedAsTheirFirstFourCharactersUnlessTheOperatorAsks) {
  LoadSms();
  auto sendBoth = [this] {
    ForgetToken(g_messChannel);
    for (const char* recipient : {kOpenId, kMobile}) {
      CMessQueue queue = Queue();
      MessRecord record;
      record.iid = Queue(recipient);
      ASSERT_TRUE(SendQueued(queue, record, &clock_)) << queue.errorText;
    }
  };
  // Each named value is followed by "***" after its fourth character.
  auto shortened = [](const std::string& log, const std::string& name) {
    int seen = 0;
    for (std::size_t at = log.find(name); at != std::string::npos; at = log.find(name, at + 1)) {
      if (log.compare(at + name.size() + 4, 3, "***") != 0) return -1;
      ++seen;
    }
    return seen;
  };
  sendBoth();
  const std::string wechat = Log("Tessaly");
  const std::string sms = Log("Third");
  EXPECT_EQ(shortened(wechat, "secret="), 1) << wechat;
  EXPECT_FALSE(Contains(wechat, "secret-1"));
  EXPECT_EQ(shortened(wechat, "access_token="), 1) << wechat;  // the send target
  EXPECT_EQ(shortened(wechat, "\"access_token\": \""), 1);      // the token's answer
  EXPECT_EQ(shortened(sms, "&sign="), 1) << sms;
  EXPECT_TRUE(Contains(sms, "user=demo&mobile=")) << "the rest stays as it is";

  g_nRawExchangeLog = 1;  // 交换日志原文=1
  sendBoth();
  g_nRawExchangeLog = kDefaultRawExchangeLog;
  EXPECT_TRUE(Contains(Log("Tessaly"), "secret=secret-1"));
  EXPECT_EQ(shortened(Log("Third"), "&sign="), -1);
}

TEST_F(DeliveryTest, TemplateAnswersAreJudgedByErrcodeAndMsgid) {
  struct Case {
    const char* name;
    const char* control;
    const char* recipient;
    bool delivered;
    std::string error;  // "" to skip; a prefix when it ends with "("
  } cases[] = {
      {"not following", "", kUnfollowedOpenId, false, "require subscribe"},
      {"400 with a JSON body", R"({"fault": "http400"})", kOpenId, true, ""},
      {"gzip answer", R"({"fault": "gzip"})", kOpenId, true, ""},
      {"chunked answer", R"({"fault": "chunked"})", kOpenId, true, ""},
      {"answer cut inside msgid", R"({"fault": "badjson"})", kOpenId, false, "ok"},
      {"HTML error page", R"({"fault": "http500"})", kOpenId, false, ""},
      {"reset mid-answer", R"({"fault": "reset"})", kOpenId, false, "SendMess("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WeChat().SetControl(""));
    CMessQueue queue = Queue();
    ASSERT_TRUE(CheckToken(queue, &clock_));
    ASSERT_TRUE(WeChat().SetControl(c.control));
    const int iid = Queue(c.recipient);
    MessRecord record;
    record.iid = iid;
    EXPECT_EQ(SendQueued(queue, record, &clock_), c.delivered);
    EXPECT_EQ(ReadRow(iid).nstate, c.delivered ? 1 : 0);
    if (!c.error.empty() && c.error.back() == '(') {
      EXPECT_EQ(std::string(queue.errorText).rfind(c.error, 0), 0u) << queue.errorText;
    } else if (!c.error.empty()) {
      EXPECT_EQ(queue.errorText, c.error);
    }
  }
}

TEST_F(DeliveryTest, UnstoredRecordIsDeliveredWithoutAnUpdate) {
  CMessQueue queue = Queue();
  MessRecord record = Unstored(kOpenId);
  Standin().ClearStatements();
  ASSERT_TRUE(SendMess(queue, record, &clock_)) << queue.errorText;
  EXPECT_TRUE(Standin().Statements().empty());
  EXPECT_EQ(WeChat().Records().size(), 1u);
}

TEST_F(DeliveryTest, RejectedTokenIsRenewedAndTheMessageSentOnce) {
  ASSERT_TRUE(WeChat().SetControl(R"({"grace": 0})"));
  CMessQueue queue = Queue();
  ASSERT_TRUE(CheckToken(queue, &clock_));
  // Another program of the same official account fetches a newer token.
  CMessChannel other;
  other.LoadMessDefine(Gbk("服务器=127.0.0.1\r\n端口=" + std::to_string(WeChat().port()) +
                           "\r\n是SSL=1\r\nappid=wxtest0000000001\r\nsecret=secret-1\r\n"));
  DbConnection unused;
  CMessQueue otherQueue(&other, unused, work_.get(), kWork);
  ASSERT_TRUE(CheckToken(otherQueue, &clock_));

  const int iid = Queue(kOpenId);
  MessRecord record;
  record.iid = iid;
  ASSERT_TRUE(SendQueued(queue, record, &clock_)) << queue.errorText;
  EXPECT_EQ(ReadRow(iid).nstate, 1);
  EXPECT_EQ(TokenFetches(), 3);  // ours, the other program's, our renewal
  EXPECT_EQ(WeChat().Records().size(), 1u);
}

TEST_F(DeliveryTest, SmsThroughTheGatewayCarriesTheSignatureInUtf8) {
  LoadSms();
  const int iid = Queue(kMobile);
  CMessQueue queue = Queue();
  MessRecord record;
  record.iid = iid;
  ASSERT_TRUE(SendQueued(queue, record, &clock_)) << queue.errorText;
  const std::vector<std::string> records = Sms().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(Contains(records[0], std::string("\"text\": \"") + kSmsText + "【某公司】\""))
      << records[0];
  const Row row = ReadRow(iid);
  EXPECT_EQ(row.nstate, 1);
  EXPECT_EQ(row.msgid, "127.0.0.1");
  EXPECT_EQ(row.ctext, Gbk(kSmsText));
  EXPECT_TRUE(Contains(Log("Third"), "POST /sms/send"));
}

// Regression: a text of at most 1020 bytes whose encoding passed 2040 bytes
// went out empty, while the signature covered the whole text.
TEST_F(DeliveryTest, AnSmsOfTheFullLengthReachesTheGatewayWhole) {
  LoadSms();
  std::string text;
  for (int i = 0; i < 335; ++i) text += "你";  // 1005 bytes, 1020 with the signature
  CMessQueue queue = Queue();
  ASSERT_TRUE(SendSms(queue, kMobile, text.c_str(), &clock_)) << queue.errorText;
  const std::vector<std::string> records = Sms().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(Contains(records[0], "\"text\": \"" + text + "【某公司】\"")) << records[0];
}

TEST_F(DeliveryTest, SmsGatewayRefusalsKeepTheRowPending) {
  struct Case {
    const char* name;
    const char* control;
    const char* error;
  } cases[] = {
      {"answer without the mark", R"({"answer": "-5,no balance"})", "-5,no balance"},
      {"answer with the mark later", R"({"answer": "msgid=5&result=0"})", "msgid=5&result=0"},
      // Regression: read as 0 by a string-to-integer conversion, this
      // answer cut short marked the row sent.
      {"answer cut short", R"({"fault": "badjson"})", R"({"errcode":0,"errmsg":"ok","msgid":)"},
      // No answer to judge: the transport's code and reason, never an
      // earlier row's text.
      {"reset", R"({"fault": "reset"})", "SendSms(-"},
  };
  LoadSms();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Sms().SetControl(c.control));
    const int iid = Queue(kMobile);
    CMessQueue queue = Queue();
    MessRecord record;
    record.iid = iid;
    EXPECT_FALSE(SendQueued(queue, record, &clock_));
    EXPECT_EQ(std::string(queue.errorText).rfind(c.error, 0), 0u) << queue.errorText;
    EXPECT_EQ(ReadRow(iid).nstate, 0);
  }
}

TEST_F(DeliveryTest, TencentSmsDomesticAndInternational) {
  struct Case {
    const char* number;
    const char* key;
    bool delivered;
    const char* tel;  // as the stand-in records it
    const char* error;
  } cases[] = {
      {"13800000000", "KEY", true, "+8613800000000", ""},
      {"+852 60000000", "KEY", true, "+85260000000", ""},
      {"13800000000", "WRONG", false, nullptr, "sig verify fail"},
      // No country code: no request; the error text is then whatever the
      // buffer held from an earlier exchange, so it is not checked.
      {"60000000", "KEY", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.number) + " " + c.key);
    LoadTencent(c.key);
    Tencent().ClearRecords();
    CMessQueue queue = Queue();
    MessRecord record = Unstored(c.number);
    EXPECT_EQ(SendMess(queue, record, &clock_), c.delivered);
    if (c.error) {
      EXPECT_STREQ(queue.errorText, c.error);
    }
    const std::vector<std::string> records = Tencent().Records();
    ASSERT_EQ(records.size(), c.tel ? 1u : 0u);
    if (c.tel) {
      EXPECT_TRUE(Contains(records[0], std::string("\"tel\": \"") + c.tel + "\"")) << records[0];
      EXPECT_TRUE(Contains(records[0], std::string("\"text\": \"") + kSmsText + "\""));
    }
  }
  // Tencent exchanges are logged without time stamps: the result line, the
  // request head, the JSON body and the answer between blank lines.
  const std::string log = Log("Third");
  EXPECT_TRUE(Contains(log, "\r\n**iRet=")) << log;
  EXPECT_TRUE(Contains(log, "\"tel\":{\"mobile\":\"13800000000\",\"nationcode\":\"86\"}"));
  EXPECT_TRUE(Contains(log, "\"tel\":\"+85260000000\""));
  EXPECT_TRUE(Contains(log, "\"errmsg\": \"sig verify fail\""));
}

}  // namespace
}  // namespace delivery_test
