// The delivery tests' world: the stand-in courier database behind the real
// unixODBC driver manager, and the three provider stand-ins over TLS with a
// test CA (started once per test program), the process-wide channel loaded
// with their ports, the agent's log in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "agent/compose/mess_channel.h"
#include "agent/compose/mess_queue.h"
#include "agent/db/connection.h"
#include "platform/fake_env.h"
#include "testing/providers/provider_process.h"
#include "tests/gbk_text.h"
#include "tests/standin_environment.h"
#include "tests/temp_folder.h"

namespace delivery_test {

using gbk_text::Gbk;

inline constexpr char kOpenId[] = "oAbCdEfGhIjKlMnOpQrStUvWxYz0";
// An OpenID of a user who does not follow the account (the stand-in answers 43004).
inline constexpr char kUnfollowedOpenId[] = "oNOFOLLOWfGhIjKlMnOpQrStUvW0";
inline constexpr char kMobile[] = "13800000000";
// Values of the signed-for notice: number, transfer no., date, destination,
// receiver, sign date, sign time, signer, account, customer, origin.
inline constexpr char kValues[] = "SF1001|T9|03-05|上海|张三|03-06|10:30|李四|C001|某公司|北京|";
// What the model makes of kValues: the WeChat data and the SMS text.
inline constexpr char kSmsText[] = "某公司您好 单号：SF1001";

const providers::Process& WeChat();
const providers::Process& Sms();
const providers::Process& Tencent();

class DeliveryTest : public standin_test::StandinTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // WeChat_Mess.txt pointing at port (the stand-in's by default) with the
  // model of the signed-for notice; without appid the channel is invalid.
  void LoadWeChat(int port = 0, bool withAppId = true);
  // SMS_SET_4S.txt for the generic gateway stand-in, or for Tencent's.
  void LoadSms();
  void LoadTencent(std::string_view appKey = "KEY");

  // A pending row of the signed-for notice for the recipient; its iid.
  int Queue(const char* recipient);
  struct Row {
    int nstate = -1;
    std::string msgid, ctext;
    bool dated = false;  // dsdate set
  };
  Row ReadRow(int iid);
  // Sets a row's ddate (local time "%Y.%m.%d %H:%M:%S").
  void DateRow(int iid, const std::string& when);

  // Today's log file of a tag ("" for the main log), as written.
  std::string Log(const std::string& tag) const;
  // Token requests the agent made since the test began.
  int TokenFetches() const;

  CMessQueue Queue() { return CMessQueue(&g_messChannel, connection_, work_.get(), kWork); }

  static constexpr std::size_t kWork = 128000;
  DbConnection connection_;
  std::unique_ptr<char[]> work_ = std::make_unique<char[]>(kWork);
  platform::FakeClockEnv clock_;
  TempFolder logs_;
};

}  // namespace delivery_test
