#include "tools/queue_report/queue_report.h"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "agent/db/connection.h"
#include "agent/db/db_settings.h"
#include "agent/db/statement.h"
#include "testing/odbc/standin.h"
#include "tests/temp_folder.h"

namespace {

TEST(QueueReportTest, CountsByTypeAndStateThroughTheDriverManager) {
  TempFolder folder;
  std::string error;
  auto installation = standin::Installation::Create(folder.path(), {}, &error);
  ASSERT_TRUE(installation) << error;
  ASSERT_TRUE(installation->Activate(&error)) << error;
  ASSERT_TRUE(CreateDbEnvironment());
  ASSERT_TRUE(SetDbSetting(g_szDsn, installation->dsn()));
  {
    DbConnection c;
    ASSERT_TRUE(c.Open());
    QueueCounts counts;
    ASSERT_TRUE(ReadQueueCounts(c, &counts));
    EXPECT_EQ(FormatQueueCounts(counts),
              "    total                    pending      0  done      0\n");

    // Rows are (ntype, nstate, iidref). Type 2 gets two state-0 rows (pending 2) and one state-1
    // row (done 1), and type 99 is unknown. The total pending is 3, from type 2 plus type 23, with
    // the unknown row left out.
    for (const char* row : {"(2, 0, 11)", "(2, 0, 12)", "(2, 1, 13)", "(23, 0, 14)", "(99, 0, 15)"}) {
      ASSERT_TRUE(DbSucceeded(RunChange(
          c, (std::string("INSERT INTO qorvu.dbo.wc_mess (ntype, nstate, iidref) VALUES ") + row)
                 .c_str())));
    }
    ASSERT_TRUE(ReadQueueCounts(c, &counts));
    EXPECT_EQ(counts.pending[2], 2u);
    EXPECT_EQ(counts.other[2], 1u);
    EXPECT_EQ(counts.pending[23], 1u);
    EXPECT_EQ(counts.unknownType, 1u);
    const std::string text = FormatQueueCounts(counts);
    // Type names come out as UTF-8 for the terminal.
    EXPECT_NE(text.find("  2 \xE7\xAD\xBE\xE6\x94\xB6\xE9\x80\x9A\xE7\x9F\xA5"), std::string::npos) << text;
    EXPECT_NE(text.find("pending      2  done      1"), std::string::npos) << text;
    EXPECT_NE(text.find("total                    pending      3  done      1"), std::string::npos);
    EXPECT_NE(text.find("rows of unknown type: 1"), std::string::npos);
  }
  FreeDbEnvironment();
}

// Regression: the demo's report after Ctrl+C counted rows the database held
// before the run as sent by it ("6 客户余额短信 done 160").
TEST(QueueReportTest, AChangeIsCountedAgainstTheCountsKeptBeforeTheRun) {
  QueueCounts before;
  before.pending[2] = 2;
  before.other[2] = 1;
  before.other[6] = 160;
  before.unknownType = 4;
  QueueCounts kept;
  ASSERT_TRUE(LoadQueueCounts(SaveQueueCounts(before), &kept));
  EXPECT_EQ(SaveQueueCounts(kept), SaveQueueCounts(before));
  // Malformed saved text is refused.
  EXPECT_FALSE(LoadQueueCounts("0 1\n", &kept));

  QueueCounts now = before;
  // Pending goes from 2 to 1 and done from 1 to 3, so 2 were delivered during the run and 1 of the
  // pending rows is new. Type 6 shows its 160 done rows with 0 queued and 0 delivered.
  now.pending[2] = 1;  // two of the old delivered, one new queued
  now.other[2] = 3;
  const std::string text = FormatQueueChange(before, now);
  EXPECT_NE(text.find("pending      1  done      3   this run: queued      1  delivered      2"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("pending      0  done    160   this run: queued      0  delivered      0"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("this run queued 1 notifications and delivered 2"), std::string::npos);
}

}  // namespace
