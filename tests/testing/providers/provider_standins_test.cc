// The provider stand-ins seen by an independent client (libcurl) over real
// TLS with the test CA: what they accept, what they refuse, their faults.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/digest_text.h"
#include "testing/providers/provider_process.h"
#include "tests/temp_folder.h"

namespace {

using digest_text::Md5;
using digest_text::Sha256Lower;

// Result of one request. status stays 0 when no HTTP response arrives, and code holds the libcurl
// transport result, so a reset connection shows up as a non-OK code rather than as a status.
struct Answer {
  long status = 0;
  std::string body;
  CURLcode code = CURLE_OK;
};

// libcurl write callback that appends each chunk to the std::string given as CURLOPT_WRITEDATA. It
// returns the full byte count because returning less makes libcurl abort the transfer with a write
// error.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One POST (or GET without body) with the CA of the stand-in's folder.
Answer Call(const providers::Process& p, const std::string& target, const std::string* body,
            const char* contentType = nullptr) {
  Answer answer;
  CURL* curl = curl_easy_init();
  const std::string url = "https://127.0.0.1:" + std::to_string(p.port()) + target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, p.CaFile().c_str());
  // An empty string asks libcurl to offer every encoding it supports and to decode the reply,
  // which is how the gzip fault still yields a readable token body.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_slist* headers = nullptr;
  if (contentType != nullptr) headers = curl_slist_append(headers, contentType);
  if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Without a body the request stays a GET. With one, POSTFIELDS turns it into a POST and the
  // explicit size sends exactly body->size() bytes. libcurl does not copy POSTFIELDS, so the body
  // must live until curl_easy_perform returns, which the caller's reference ensures.
  if (body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  answer.code = curl_easy_perform(curl);
  // Read even after a failed perform; when no response came back, the status is 0.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  // Freed only after the transfer. curl_slist_free_all accepts the null list left when no content
  // type was given.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

std::string Field(const std::string& json, const std::string& name) {
  const std::size_t at = json.find("\"" + name + "\": ");
  if (at == std::string::npos) return {};
  std::size_t start = at + name.size() + 4;
  std::size_t end = json.find_first_of(",}", start);
  std::string value = json.substr(start, end - start);
  if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

constexpr char kOpenId[] = "oAbCdEfGhIjKlMnOpQrStUvWxYz0";

class WeChatStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    wechat_ = providers::Start("wechat", folder_.path(),
                               {"--tls", "--appid", "wxA", "--secret", "S1", "--unsubscribed",
                                "oNOFOLLOW", "--templates", "T1"},
                               &error);
    ASSERT_TRUE(wechat_) << error;
  }
  std::string Token() {
    const std::string form = "grant_type=client_credential&appid=wxA&secret=S1";
    return Field(Call(*wechat_, "/cgi-bin/token", &form).body, "access_token");
  }
  // The token travels in the query string, and the JSON body goes with an explicit UTF-8 content
  // type.
  Answer Send(const std::string& token, const std::string& json) {
    return Call(*wechat_, "/cgi-bin/message/template/send?access_token=" + token, &json,
                "Content-Type: application/json; charset=utf-8");
  }
  TempFolder folder_;
  std::unique_ptr<providers::Process> wechat_;
};

TEST_F(WeChatStandinTest, TokenRequestChecksItsCredentials) {
  struct Case {
    std::string form;
    std::string errcode;
  } cases[] = {
      {"grant_type=client_credential&appid=wxA&secret=S2", "40125"},
      {"grant_type=client_credential&appid=wxB&secret=S1", "40013"},
      {"grant_type=password&appid=wxA&secret=S1", "40002"},
      {"grant_type=client_credential&appid=wxA&secret=S1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const Answer a = Call(*wechat_, "/cgi-bin/token", &c.form);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(Field(a.body, "errcode"), c.errcode) << a.body;
    // Each form answers HTTP 200. A wrong secret, an unknown appid and a wrong grant_type each
    // carry their own errcode, while the good form carries none, so Field returns empty and only
    // then is the 7200 lifetime checked.
    if (c.errcode.empty()) {
      EXPECT_EQ(Field(a.body, "expires_in"), "7200");
    }
  }
}

TEST_F(WeChatStandinTest, TemplateSendAnswersThePlatformsErrcodes) {
  const std::string token = Token();
  ASSERT_FALSE(token.empty());
  const std::string good = std::string("{\"touser\":\"") + kOpenId +
                           "\",\"template_id\":\"T1\",\"data\":{\"first\":{\"value\":\"\xE4\xBD\xA0\","
                           "\"color\":\"#173177\"}}}";
  struct Case {
    std::string token, json, errcode;
  } cases[] = {
      {token, good, "0"},
      {"stale", good, "40001"},
      {token, "{\"touser\":\"short\",\"template_id\":\"T1\",\"data\":{\"a\":{\"value\":\"x\"}}}", "40003"},
      {token, std::string("{\"touser\":\"") + kOpenId + "\",\"template_id\":\"T9\",\"data\":{\"a\":{\"value\":\"x\"}}}",
       "40037"},
      {token, "{\"touser\":\"oNOFOLLOWfGhIjKlMnOpQrStUvW0\",\"template_id\":\"T1\",\"data\":{\"a\":{\"value\":\"x\"}}}",
       "43004"},
      {token, std::string("{\"touser\":\"") + kOpenId + "\",\"template_id\":\"T1\",\"data\":{\"a\":{\"value\":\"\xC4\xE3\"}}}",
       "47001"},
      {token, std::string("{\"touser\":\"") + kOpenId + "\",\"template_id\":\"T1\",\"data\":{\"a\":\"x\"}}", "47001"},
  };
  // Each case changes one thing from good: a stale token gives 40001, the short id 40003, unknown
  // template T9 40037, and the id with the unsubscribed prefix 43004. The last two both give
  // 47001, the second because its data entry is a bare string instead of an object.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Answer a = Send(c.token, c.json);
    EXPECT_EQ(Field(a.body, "errcode"), c.errcode) << a.body;
  }
  // Only the accepted send is recorded. The record keeps each data entry as a key-to-value pair,
  // with the value bytes unchanged.
  const std::vector<std::string> records = wechat_->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\"first\": \"\xE4\xBD\xA0\""), std::string::npos) << records[0];
}

TEST_F(WeChatStandinTest, ANewerTokenRetiresTheOlderOneAfterTheGrace) {
  // A grace of 0 retires the older token the moment a newer one is issued, so sending with first
  // fails with 40001 while second goes through.
  ASSERT_TRUE(wechat_->SetControl("{\"grace\": 0}"));
  const std::string first = Token();
  const std::string second = Token();
  const std::string json = std::string("{\"touser\":\"") + kOpenId +
                           "\",\"template_id\":\"T1\",\"data\":{\"a\":{\"value\":\"x\"}}}";
  EXPECT_EQ(Field(Send(first, json).body, "errcode"), "40001");
  EXPECT_EQ(Field(Send(second, json).body, "errcode"), "0");
}

TEST_F(WeChatStandinTest, DailyQuotaAnswers45009) {
  // A daily quota of one lets the first send through and answers 45009 to the second.
  ASSERT_TRUE(wechat_->SetControl("{\"quota\": 1}"));
  const std::string token = Token();
  const std::string json = std::string("{\"touser\":\"") + kOpenId +
                           "\",\"template_id\":\"T1\",\"data\":{\"a\":{\"value\":\"x\"}}}";
  EXPECT_EQ(Field(Send(token, json).body, "errcode"), "0");
  EXPECT_EQ(Field(Send(token, json).body, "errcode"), "45009");
}

TEST_F(WeChatStandinTest, FaultModesReachTheClient) {
  const std::string form = "grant_type=client_credential&appid=wxA&secret=S1";
  struct Case {
    const char* control;
    long status;
    bool transportFails;
    bool validToken;
  } cases[] = {
      {"{\"fault\":\"gzip\"}", 200, false, true},
      {"{\"fault\":\"chunked\"}", 200, false, true},
      {"{\"fault\":\"http500\"}", 500, false, false},
      {"{\"fault\":\"http400\"}", 400, false, true},
      {"{\"fault\":\"badjson\"}", 200, false, false},
      {"{\"fault\":\"reset\"}", 0, true, false},
  };
  // gzip and chunked replies still deliver a usable token because libcurl decodes both. http400
  // keeps a token body behind its error status, while http500 and badjson bring none. reset breaks
  // the transport, so its status is not compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(wechat_->SetControl(c.control));
    const Answer a = Call(*wechat_, "/cgi-bin/token", &form);
    EXPECT_EQ(a.code != CURLE_OK, c.transportFails) << curl_easy_strerror(a.code);
    if (!c.transportFails) {
      EXPECT_EQ(a.status, c.status);
    }
    EXPECT_EQ(!Field(a.body, "access_token").empty(), c.validToken) << a.body;
  }
}

TEST(ProviderStandinTest, RefuseModeRefusesConnections) {
  TempFolder folder;
  std::string error;
  auto wechat = providers::Start("wechat", folder.path(), {"--fault", "refuse"}, &error);
  ASSERT_TRUE(wechat) << error;
  const std::string form = "x";
  EXPECT_EQ(Call(*wechat, "/cgi-bin/token", &form).code, CURLE_COULDNT_CONNECT);
}

TEST(ProviderStandinTest, SmsGatewayDecodesItsTemplateAndChecksTheSignature) {
  TempFolder folder;
  // The gateway's description, GBK like the agent's file; 字符集编码=UTF-8.
  const std::string config =
      "\xB6\xCC\xD0\xC5\xB7\xA2\xCB\xCD\xBD\xD3\xBF\xDA=/sms/send\r\n"
      "\xB6\xCC\xD0\xC5\xB7\xA2\xCB\xCD\xB2\xCE\xCA\xFD=user=demo&mobile={\xB6\xCC\xD0\xC5\xBA\xC5\xC2\xEB}"
      "&content={\xB6\xCC\xD0\xC5\xC4\xDA\xC8\xDD}&sign={\xCA\xFD\xD7\xD6\xC7\xA9\xC3\xFB}\r\n"
      "\xCA\xFD\xD7\xD6\xC7\xA9\xC3\xFB\xD4\xAD\xCE\xC4=demo{\xB6\xCC\xD0\xC5\xBA\xC5\xC2\xEB}"
      "{\xB6\xCC\xD0\xC5\xC4\xDA\xC8\xDD}\r\n"
      "\xD7\xD6\xB7\xFB\xBC\xAF\xB1\xE0\xC2\xEB=UTF-8\r\n";
  const std::string path = folder.path() + "/SMS_SET_4S.txt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(config.data(), 1, config.size(), f);
  std::fclose(f);
  std::string error;
  auto sms = providers::Start("sms", folder.path(), {"--tls", "--config", path}, &error);
  ASSERT_TRUE(sms) << error;

  const std::string text = "\xE4\xBD\xA0\xE5\xA5\xBD";  // 你好
  // The content is the percent-encoded UTF-8 text, and the signature is the MD5 of user demo, the
  // mobile and the decoded text, joined with no separator.
  const std::string good = "user=demo&mobile=13800000000&content=%E4%BD%A0%E5%A5%BD&sign=" +
                           Md5("demo13800000000" + text);
  const std::string badSign = "user=demo&mobile=13800000000&content=%E4%BD%A0%E5%A5%BD&sign=00";
  // The signature is right for demo, so this refusal shows that the gateway also checks the user
  // field itself.
  const std::string badUser = "user=other&mobile=13800000000&content=x&sign=" +
                              Md5("demo13800000000x");
  // An accepted send answers with a body that begins with "0,"; rfind at position 0 tests only
  // that prefix.
  EXPECT_EQ(Call(*sms, "/sms/send", &good).body.rfind("0,", 0), 0u);
  EXPECT_EQ(Call(*sms, "/sms/send", &badSign).body, "-1,refused");
  EXPECT_EQ(Call(*sms, "/sms/send", &badUser).body, "-1,refused");
  // Only the accepted send is recorded, with its text decoded back to UTF-8.
  const std::vector<std::string> records = sms->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\"text\": \"" + text + "\""), std::string::npos) << records[0];
}

TEST(ProviderStandinTest, TencentSmsRecomputesTheSignature) {
  TempFolder folder;
  std::string error;
  auto tencent = providers::Start("tencent", folder.path(),
                                  {"--tls", "--appid", "1400000001", "--appkey", "KEY"}, &error);
  ASSERT_TRUE(tencent) << error;
  // Each sig is the lowercase SHA-256 hex of the appkey, the random from the query, the time from
  // the body and the phone. The domestic form signs mobile= and the international form signs tel=.
  const std::string domestic =
      "{\"ext\":\"\",\"extend\":\"\",\"msg\":\"hi\",\"sig\":\"" +
      Sha256Lower("appkey=KEY&random=7&time=1700000000&mobile=13800000000") +
      "\",\"tel\":{\"mobile\":\"13800000000\",\"nationcode\":\"86\"},\"time\":1700000000,\"type\":0}";
  const std::string international =
      "{\"ext\":\"\",\"extend\":\"\",\"msg\":\"hi\",\"sig\":\"" +
      Sha256Lower("appkey=KEY&random=7&time=1700000000&tel=+85260000000") +
      "\",\"tel\":\"+85260000000\",\"time\":1700000000,\"type\":0}";
  struct Case {
    std::string target, body, result;
  } cases[] = {
      {"/v5/tlssmssvr/sendsms?sdkappid=1400000001&random=7", domestic, "0"},
      {"/v5/tlssmssvr/sendisms?sdkappid=1400000001&random=7", international, "0"},
      {"/v5/tlssmssvr/sendsms?sdkappid=1400000001&random=8", domestic, "1001"},
      {"/v5/tlssmssvr/sendsms?sdkappid=1400000002&random=7", domestic, "1022"},
      {"/v5/tlssmssvr/sendisms?sdkappid=1400000001&random=7", domestic, "1016"},
  };
  // random=8 no longer matches the signed random (1001), another sdkappid is refused (1022), and a
  // domestic body sent to sendisms is refused (1016).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Answer a = Call(*tencent, c.target, &c.body, "Content-Type: application/json");
    EXPECT_EQ(Field(a.body, "result"), c.result) << a.body;
  }
  // Only the two accepted sends are recorded.
  EXPECT_EQ(tencent->Records().size(), 2u);
}

}  // namespace
