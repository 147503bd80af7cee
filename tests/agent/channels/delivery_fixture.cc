#include "tests/agent/channels/delivery_fixture.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "agent/channels/wechat_client.h"
#include "agent/db/db_settings.h"
#include "agent/db/statement.h"
#include "agent/host/log/daily_log.h"
#include "tests/agent/standin_db.h"

namespace delivery_test {

namespace {

const auto* const kStandin = standin_test::AddStandinEnvironment({}, FreeDbEnvironment);

// The gateway's own description (GBK like the agent's file); the agent's copy
// adds host, port and TLS.
constexpr char kSmsGateway[] =
    "短信发送接口=/sms/send\r\n"
    "短信发送参数=user=demo&mobile={短信号码}&content={短信内容}&sign={数字签名}\r\n"
    "短信发送成功标记=0\r\n"
    "短信固定签名=【某公司】\r\n"
    "数字签名原文=demo{短信号码}{短信内容}\r\n"
    "字符集编码=UTF-8\r\n";

// The three stand-ins, started at the first test that needs them (tests
// that build requests only do not) and stopped after the last test.
class ProviderEnvironment final : public ::testing::Environment {
 public:
  // Once wechat_ is set this returns at once, so every later test reuses the same three processes.
  // An ASSERT failure returns early and leaves the later pointers null, which DeliveryTest::SetUp
  // detects through tencent_, the last one started.
  static void StartOnce() {
    if (wechat_) return;
    // As the agent does at start: a peer that resets must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    folder_ = std::make_unique<TempFolder>();
    const std::string config = folder_->path() + "/SMS_SET_4S.txt";
    std::ofstream(config, std::ios::binary) << Gbk(kSmsGateway);
    std::string error;
    // The --unsubscribed value is the prefix of kUnfollowedOpenId, and --templates names the
    // TEMP_ID that LoadWeChat writes, so the two sides agree.
    wechat_ = providers::Start("wechat", folder_->path(),
                               {"--tls", "--appid", "wxtest0000000001", "--secret", "secret-1",
                                "--unsubscribed", "oNOFOLLOW", "--templates", "TMPL-SIGN"},
                               &error);
    ASSERT_TRUE(wechat_) << error;
    sms_ = providers::Start("sms", folder_->path(), {"--tls", "--config", config}, &error);
    ASSERT_TRUE(sms_) << error;
    tencent_ = providers::Start("tencent", folder_->path(),
                                {"--tls", "--appid", "1400000001", "--appkey", "KEY"}, &error);
    ASSERT_TRUE(tencent_) << error;
    // The agent verifies the stand-ins' certificates against the test CA.
    ::setenv("SSL_CERT_FILE", wechat_->CaFile().c_str(), 1);
  }
  // The processes are reset before folder_, the directory they were started in and where the
  // gateway file lives.
  void TearDown() override {
    wechat_.reset();
    sms_.reset();
    tencent_.reset();
    folder_.reset();
  }
  // These are static so that StartOnce, TearDown and the free accessors below all share one set of
  // processes.
  static inline std::unique_ptr<TempFolder> folder_;
  static inline std::unique_ptr<providers::Process> wechat_, sms_, tencent_;
};

// gtest takes ownership of the environment and calls its TearDown once after all tests.
const auto* const kProviders = ::testing::AddGlobalTestEnvironment(new ProviderEnvironment);

}  // namespace

// Each accessor dereferences without a check, so it is valid only after StartOnce has succeeded,
// which DeliveryTest::SetUp asserts.
const providers::Process& WeChat() { return *ProviderEnvironment::wechat_; }
const providers::Process& Sms() { return *ProviderEnvironment::sms_; }
const providers::Process& Tencent() { return *ProviderEnvironment::tencent_; }

void DeliveryTest::SetUp() {
  ProviderEnvironment::StartOnce();
  ASSERT_TRUE(ProviderEnvironment::tencent_) << "the provider stand-ins did not start";
  StandinTest::SetUp();
  ASSERT_TRUE(standin_test::PointAgentAtStandin());
  ASSERT_TRUE(connection_.Open());
  // The trailing slash matters because the log writes under "<folder>/LOG_WC/", which is the path
  // Log() reads back.
  g_log.SetFolder((logs_.path() + "/").c_str(), "LOG_WC", true);
  for (const providers::Process* p : {&WeChat(), &Sms(), &Tencent()}) {
    p->SetControl("");
    p->ClearRecords();
  }
  clock_.SetLocalTime({2026, 12, 12, 9, 0, 0});
  g_messChannel.wechatTimeouts = {40, 120000, 180000};
  g_messChannel.smsTimeouts = {5, 10000, 10000};
  LoadWeChat();
  // An empty SMS set leaves SMS unconfigured; tests that send SMS call LoadSms or LoadTencent
  // themselves.
  g_messChannel.LoadSmsSet("");
  // Dropping the cached token makes each test's first WeChat send fetch one, and TokenFetches
  // relies on that.
  ForgetToken(g_messChannel);
}

void DeliveryTest::TearDown() {
  // From here on the log targets a folder that does not exist, so later entries no longer go into
  // logs_'s folder.
  g_log.SetFolder("/nonexistent-qorvu/", "LOG_WC", false);
  connection_.Close();
}

void DeliveryTest::LoadWeChat(int port, bool withAppId) {
  std::string file = "服务器=127.0.0.1\r\n端口=" + std::to_string(port ? port : WeChat().port()) +
                     "\r\n是SSL=1\r\n";
  if (withAppId) file += "appid=wxtest0000000001\r\n";
  file +=
      "secret=secret-1\r\n"
      "<MESS_DEFINE>\r\n<NAME>签收通知</NAME>\r\n<TEMP_ID>TMPL-SIGN</TEMP_ID>\r\n"
      "<URL>https://m.example/d</URL>\r\n"
      "<MODEL>{{first.DATA}} 单号：{{keyword1.DATA}}</MODEL>\r\n"
      "<PARAM>\r\nfirst={客户名称}您好#FF0000\r\nkeyword1={运单号}\r\n</PARAM>\r\n"
      "</MESS_DEFINE>\r\n";
  g_messChannel.LoadMessDefine(Gbk(file));
}

void DeliveryTest::LoadSms() {
  g_messChannel.LoadSmsSet(Gbk("服务器网址=127.0.0.1\r\n服务器端口=" + std::to_string(Sms().port()) +
                               "\r\n是SSL=1\r\n" + kSmsGateway));
}

void DeliveryTest::LoadTencent(std::string_view appKey) {
  // Path, parameters and mark are not used for Tencent but complete the settings.
  g_messChannel.LoadSmsSet(Gbk("服务器网址=127.0.0.1\r\n服务器端口=" +
                               std::to_string(Tencent().port()) +
                               "\r\n是SSL=1\r\n帐号=1400000001\r\n密码=" + std::string(appKey) +
                               "\r\n腾讯短信域名=127.0.0.1\r\n短信发送接口=/\r\n"
                               "短信发送参数=unused\r\n短信发送成功标记=0\r\n"));
}

// SetMess stores the row and fills record.iid. EXPECT rather than ASSERT lets the test continue
// with whatever iid the record then holds.
int DeliveryTest::Queue(const char* recipient) {
  CMessQueue queue(&g_messChannel, connection_);
  MessRecord record;
  record.clientId = 7;
  record.refId = 1001;
  record.type = 2;
  CopyField(record.openId, recipient);
  CopyField(record.param, Gbk(kValues));
  EXPECT_TRUE(queue.SetMess(record));
  return record.iid;
}

// If the statement or the fetch fails, the Row keeps its defaults, including nstate -1. ISNULL
// maps a NULL dsdate to '', so dated is false only for rows whose send date is unset.
DeliveryTest::Row DeliveryTest::ReadRow(int iid) {
  Row row;
  DbStatement st;
  const std::string sql =
      "SELECT nstate,msgid,ctext,ISNULL(dsdate,'') FROM qorvu.dbo.wc_mess WHERE iid=" +
      std::to_string(iid);
  std::int32_t nstate = -1;
  char msgid[64] = {}, ctext[4096] = {}, dsdate[32] = {};
  // The columns are bound after Execute and before Fetch, into fixed buffers of 64, 4096 and 32
  // bytes.
  if (!st.Allocate(connection_) || !st.Execute(sql.c_str())) return row;
  st.BindInt32(1, nstate);
  st.BindText(2, msgid);
  st.BindText(3, ctext);
  st.BindText(4, dsdate);
  if (!st.Fetch()) return row;
  row.nstate = nstate;
  row.msgid = msgid;
  row.ctext = ctext;
  row.dated = dsdate[0] != '\0';
  return row;
}

// The time is spliced into the SQL text as given, so it must already be in the format the header
// states.
void DeliveryTest::DateRow(int iid, const std::string& when) {
  const std::string sql = "UPDATE qorvu.dbo.wc_mess SET ddate='" + when +
                          "' WHERE iid=" + std::to_string(iid);
  ASSERT_TRUE(DbSucceeded(RunChange(connection_, sql.c_str())));
}

// The path is <logs>/LOG_WC/<tag>_YYYY_MM_DD.txt, or with no tag prefix for "". For example, tag
// "Tessaly" on a local date of 2026-12-12 gives LOG_WC/Tessaly_2026_12_12.txt. A missing file
// reads as an empty string.
std::string DeliveryTest::Log(const std::string& tag) const {
  const platform::LocalTime t = platform::Env::Default()->LocalNow();
  char date[16];
  std::snprintf(date, sizeof date, "%04d_%02d_%02d", t.year, t.month, t.day);
  const std::string path =
      logs_.path() + "/LOG_WC/" + (tag.empty() ? "" : tag + "_") + date + ".txt";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each search resumes one byte past the last match, so every request head is counted once. logs_
// is a new folder for each test, so the count covers only the current test.
int DeliveryTest::TokenFetches() const {
  const std::string log = Log("Tessaly");
  int count = 0;
  for (std::size_t at = log.find("POST /cgi-bin/token"); at != std::string::npos;
       at = log.find("POST /cgi-bin/token", at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace delivery_test
