// A whole update run, every scanner of the chain, over a generated courier
// database: what it queues, and that a second run over the same data queues
// nothing new.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/compose/mess_channel.h"
#include "agent/host/config/settings.h"
#include "agent/host/workers.h"
#include "platform/fake_env.h"
#include "tests/agent/scanners/scanner_fixture.h"
#include "tests/gbk_text.h"
#include "tools/demo_db/demo_db.h"

namespace {

using scan_test::ScannerTest;

class UpdateRunTest : public ScannerTest {
 protected:
  // Replaces the courier database by a generated one around the fake now.
  void Generate(int consignments) {
    setup_.Close();
    demo_db::DemoOptions options;
    options.accounts = 100;
    options.consignments = consignments;
    options.now = static_cast<std::time_t>(platform::LocalToEpoch(Now()));
    demo_db::DemoCounts counts;
    std::string error;
    ASSERT_TRUE(demo_db::GenerateDemoDatabase(scan_test::Standin().qorvu_db(),
                                              scan_test::Standin().pandel_db(), options, &counts,
                                              &error))
        << error;
    ASSERT_TRUE(setup_.Open());
  }

  std::map<int, int> PendingByType() {
    std::map<int, int> counts;
    for (const scan_test::QueueRow& row : QueueRows()) {
      if (row.nstate == 0) ++counts[row.ntype];
    }
    return counts;
  }
};

TEST_F(UpdateRunTest, QueuesEveryScannedTypeOnceAndNothingOnTheSecondRun) {
  Generate(1500);
  g_nSendDays = 3;  // the scan scanners look back as far as the sent notices
  g_nWebDays = 31;  // what the settings loader gives a file without "上网="
  const std::map<int, int> before = PendingByType();
  MessUpdateProc(DefaultScannerChain(), &env_);
  const std::map<int, int> first = PendingByType();

  // Every scanner whose events the generated data holds has queued some.
  for (int type : {0, 1, 2, 3, 7, 12, 16, 21, 22, 23}) {
    SCOPED_TRACE("type " + std::to_string(type));
    const int had = before.count(type) ? before.at(type) : 0;
    EXPECT_GT(first.count(type) ? first.at(type) : 0, had);
  }
  EXPECT_EQ(LogEntries().back().rfind("*****End MessUpdateProc ok!Time:", 0), 0u);

  env_.Advance(60 * 1000);
  MessUpdateProc(DefaultScannerChain(), &env_);
  EXPECT_EQ(PendingByType(), first) << "a second run over unchanged data queues nothing new";
}

// Regression: the demo's models linked to track?no={运单号}, a variable no
// scanner fills in, so most WeChat messages carried the braces literally.
TEST_F(UpdateRunTest, TheDemoModelsLinksAreFilledInForEveryQueuedRow) {
  std::string file;
  ASSERT_TRUE(platform::Env::Default()->ReadFile(
      std::string(QORVU_SOURCE_DIR) + "/tools/demo_config/WeChat_Mess.txt", 1 << 16, &file));
  ASSERT_TRUE(g_messChannel.LoadMessDefine(gbk_text::Gbk(file)));
  Generate(1500);
  g_nSendDays = 3;
  g_nWebDays = 31;
  MessUpdateProc(DefaultScannerChain(), &env_);
  int linked = 0;
  int unfilled = 0;
  std::string example;
  for (const scan_test::QueueRow& row : QueueRows()) {
    if (row.curl.empty()) continue;
    ++linked;
    if (row.curl.find('{') == std::string::npos) continue;
    ++unfilled;
    example = row.curl;
  }
  EXPECT_GT(linked, 0);
  EXPECT_EQ(unfilled, 0) << "for example " << example;
}

TEST_F(UpdateRunTest, TimedScannersRunOnlyWhenTheirTimeListAdmitsThem) {
  Generate(300);
  auto ran = [this](const char* line) {
    for (const std::string& e : LogEntries()) {
      if (e == line) return true;
    }
    return false;
  };
  g_nPackLastHour = g_nArrearsLastHour = 0;
  MessUpdateProc(DefaultScannerChain(), &env_);  // 08:00, no time lists
  EXPECT_FALSE(ran("Begin_Update_TransPack"));
  EXPECT_FALSE(ran("Begin_Update_AcArrears"));

  g_adwPackTimes = {80000};
  g_adwArrearsTimes = {90000};
  MessUpdateProc(DefaultScannerChain(), &env_);
  EXPECT_TRUE(ran("Begin_Update_TransPack")) << "08:00 is on the bag-balance list";
  EXPECT_FALSE(ran("Begin_Update_AcArrears")) << "09:00 has not come";
  g_nPackLastHour = g_nArrearsLastHour = 0;
}

// The chain's order, seen in the statements one run sends: each scanner
// known by its main query.
TEST_F(UpdateRunTest, ScannersRunInTheirFixedOrderWithTheTimedOnesAdmitted) {
  Generate(300);
  g_nSendDays = 3;
  g_nWebDays = 31;
  g_adwPackTimes = {80000};
  g_adwArrearsTimes = {80000};
  g_nPackLastHour = g_nArrearsLastHour = 0;
  scan_test::Standin().ClearStatements();
  MessUpdateProc(DefaultScannerChain(), &env_);
  g_nPackLastHour = g_nArrearsLastHour = 0;

  auto scannerOf = [](const std::string& sql) -> std::string {
    if (sql.find("SUM(famount)") != std::string::npos) return "TransPack";
    if (sql.find("b.fdeposit-b.fpay0-b.fpay1<0") != std::string::npos) return "AcArrears";
    const std::size_t scanKind = sql.find("c.ikind=");
    if (sql.find("c.nlan=0") != std::string::npos) return "Check" + sql.substr(scanKind + 8, 1);
    if (sql.rfind("SELECT TOP", 0) != 0) return "";
    const std::pair<const char*, const char*> byType[] = {
        {"ntype=3 AND", "Error"},     {"ntype=16 AND", "Bear"},  {"ntype=2 AND", "Sign"},
        {"ntype=0 AND", "Take"},      {"ntype=7 AND", "TransRsv"}, {"ntype=12 AND", "RecWeb"},
        {"ntype=19 AND", "TransSend"}, {"ntype=21 AND", "TransWork"}, {"ntype IN(1,19)", "Send"}};
    for (const auto& [marker, name] : byType) {
      if (sql.find(marker) != std::string::npos) return name;
    }
    return "";
  };
  std::vector<std::string> order;
  for (const std::string& sql : scan_test::Standin().Statements()) {
    const std::string scanner = scannerOf(sql);
    if (!scanner.empty() && std::find(order.begin(), order.end(), scanner) == order.end()) {
      order.push_back(scanner);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Error", "Bear", "Sign", "Take", "TransRsv", "RecWeb",
                                             "TransSend", "TransPack", "AcArrears", "TransWork",
                                             "Send", "Check1", "Check0", "Check2"}));
}

}  // namespace
