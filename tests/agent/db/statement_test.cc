// Connections and statements through the real unixODBC driver manager and the
// stand-in courier database.
#include "agent/db/statement.h"

#include <gtest/gtest.h>
#include "platform/odbc_api.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "agent/db/connection.h"
#include "agent/db/db_settings.h"
#include "agent/db/statement_text.h"
#include "testing/odbc/standin.h"
#include "tests/agent/db/statement_handles.h"
#include "tests/agent/standin_db.h"
#include "tests/standin_environment.h"

namespace {

using standin_test::Standin;

// Registers the test database environment, whose teardown calls FreeDbEnvironment. The pointer is
// kept only so that registration runs during static initialisation.
const auto* const kStandin = standin_test::AddStandinEnvironment({}, FreeDbEnvironment);

class DbTest : public standin_test::StandinTest {
 protected:
  // The count taken here lets TearDown blame a test only for handles it left open itself.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StandinTest::SetUp());
    ASSERT_TRUE(standin_test::PointAgentAtStandin());
    handlesBefore_ = LiveStatementHandles();
  }
  // Any statement handle this test allocated and did not free fails it, even when its checks
  // passed.
  void TearDown() override { EXPECT_EQ(LiveStatements(), 0u) << "a statement handle was not freed"; }

  // Statement handles this test holds now (a leak of an earlier test aside).
  std::size_t LiveStatements() const { return LiveStatementHandles() - handlesBefore_; }

  std::size_t handlesBefore_ = 0;

  // Faults arranged here apply to the calls that follow, until they are cleared. A failed ASSERT
  // inside this helper only leaves the helper, not the test.
  void SetFaults(const standin::Faults& faults) {
    std::string error;
    ASSERT_TRUE(Standin().SetFaults(faults, &error)) << error;
  }

  // Runs a change that must succeed.
  static void Change(const DbConnection& connection, const char* text) {
    // RunChange returns the raw SQLRETURN, so the code can be printed when a setup change fails.
    const SQLRETURN rc = RunChange(connection, text);
    ASSERT_TRUE(DbSucceeded(rc)) << text << " gave " << rc;
  }
};

// Row irid 8 has nstate 1 and is left out by the WHERE, so exactly two rows arrive, ordered 7 then
// 9.
TEST_F(DbTest, ReadsEveryBoundTypeFromCourierRows) {
  DbConnection connection;
  ASSERT_TRUE(connection.Open());
  Change(connection,
         "INSERT INTO qorvu.dbo.client_rec(irid,icid,cnum,nstate,iquantity,famount,ddate) "
         "VALUES(7,3,'SF1000001',3,-5,12.75,'2026-03-04 05:06:07')");
  Change(connection,
         "INSERT INTO qorvu.dbo.client_rec(irid,icid,cnum,nstate,iquantity,famount,ddate) "
         "VALUES(9,3,'SF1000002',3,42,0.5,'2025-12-31 23:59:58')");
  Change(connection,
         "INSERT INTO qorvu.dbo.client_rec(irid,icid,cnum,nstate) VALUES(8,3,'SF1000003',1)");

  DbStatement statement;
  ASSERT_TRUE(statement.Allocate(connection));
  ASSERT_TRUE(statement.Execute(
      "SELECT irid,iquantity,famount,ddate,cnum FROM qorvu.dbo.client_rec "
      "WHERE nstate=3 ORDER BY irid"));
  std::uint32_t irid = 0;
  std::int32_t quantity = 0;
  double amount = 0;
  SQL_TIMESTAMP_STRUCT date{};
  char number[32] = {};
  // Binding comes after Execute and before Fetch. Each Fetch then writes the current row into
  // these variables.
  ASSERT_TRUE(statement.BindUInt32(1, irid));
  ASSERT_TRUE(statement.BindInt32(2, quantity));
  ASSERT_TRUE(statement.BindDouble(3, amount));
  ASSERT_TRUE(statement.BindTimestamp(4, date));
  ASSERT_TRUE(statement.BindText(5, number));

  ASSERT_TRUE(statement.Fetch());
  EXPECT_EQ(irid, 7u);
  EXPECT_EQ(quantity, -5);
  EXPECT_DOUBLE_EQ(amount, 12.75);
  EXPECT_EQ(date.year, 2026);
  EXPECT_EQ(date.month, 3);
  EXPECT_EQ(date.day, 4);
  EXPECT_EQ(date.hour, 5);
  EXPECT_EQ(date.minute, 6);
  EXPECT_EQ(date.second, 7);
  EXPECT_STREQ(number, "SF1000001");
  // The indicator of a text column holds its length: SF1000001 is 9 bytes.
  EXPECT_EQ(statement.Indicator(5), 9);

  ASSERT_TRUE(statement.Fetch());
  EXPECT_EQ(irid, 9u);
  EXPECT_EQ(quantity, 42);
  EXPECT_DOUBLE_EQ(amount, 0.5);
  EXPECT_EQ(date.year, 2025);
  EXPECT_EQ(date.second, 58);
  EXPECT_STREQ(number, "SF1000002");

  // After the last row, Fetch returns false and the cause stays readable as SQL_NO_DATA.
  EXPECT_FALSE(statement.Fetch());
  EXPECT_EQ(statement.LastResult(), SQL_NO_DATA);
}

// Each value is nine characters longer than its buffer. Its iidref holds the buffer size, so the
// query can find it again.
TEST_F(DbTest, TextLongerThanItsBufferArrivesCut) {
  DbConnection connection;
  ASSERT_TRUE(connection.Open());
  // One value per buffer size in use, nine characters longer than the buffer.
  const std::size_t sizes[] = {16, 24, 32, 64, 128, 256, 1024};
  for (std::size_t size : sizes) {
    // For size 16: 24 'v' and an X, 25 characters. The buffer gets 15 'v' and the zero, and the X
    // never arrives.
    const std::string value = std::string(size + 8, 'v') + "X";
    const std::string insert =
        "INSERT INTO qorvu.dbo.wc_mess(ntype,iidref,cparam) VALUES(1," + std::to_string(size) +
        ",'" + value + "')";
    Change(connection, insert.c_str());
  }
  for (std::size_t size : sizes) {
    DbStatement statement;
    ASSERT_TRUE(statement.Allocate(connection));
    const std::string query =
        "SELECT cparam FROM qorvu.dbo.wc_mess WHERE iidref=" + std::to_string(size);
    ASSERT_TRUE(statement.Execute(query.c_str()));
    // The largest size is 1024, so 8 spare bytes are left to detect a write past the bound size.
    char buffer[1024 + 8];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_TRUE(statement.BindText(1, buffer, size));
    // A cut value still counts as a fetched row, reported as SQL_SUCCESS_WITH_INFO rather than as
    // a failure.
    ASSERT_TRUE(statement.Fetch()) << "a cut value still delivers its row, size " << size;
    EXPECT_EQ(statement.LastResult(), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(buffer), std::string(size - 1, 'v')) << "size " << size;
    EXPECT_EQ(buffer[size], '#') << "written past a buffer of " << size;
  }
}

// A NULL column writes nothing to its variable. Only its indicator shows SQL_NULL_DATA, so callers
// must preset the values they want for NULL.
TEST_F(DbTest, NullColumnsLeaveTheirBuffersUnchanged) {
  DbConnection connection;
  ASSERT_TRUE(connection.Open());
  Change(connection,
         "INSERT INTO qorvu.dbo.client_rec(irid,icid,iitem,cnum,iquantity,famount,ddate) "
         "VALUES(5,3,NULL,NULL,NULL,NULL,NULL)");
  DbStatement statement;
  ASSERT_TRUE(statement.Allocate(connection));
  ASSERT_TRUE(statement.Execute(
      "SELECT irid,iitem,iquantity,famount,ddate,cnum FROM qorvu.dbo.client_rec"));
  std::uint32_t irid = 0;
  std::uint32_t items = 77;
  std::int32_t quantity = -77;
  double amount = 7.5;
  SQL_TIMESTAMP_STRUCT date{};
  date.year = 1999;
  char number[16] = "previous";
  ASSERT_TRUE(statement.BindUInt32(1, irid));
  ASSERT_TRUE(statement.BindUInt32(2, items));
  ASSERT_TRUE(statement.BindInt32(3, quantity));
  ASSERT_TRUE(statement.BindDouble(4, amount));
  ASSERT_TRUE(statement.BindTimestamp(5, date));
  ASSERT_TRUE(statement.BindText(6, number));
  ASSERT_TRUE(statement.Fetch());
  EXPECT_EQ(irid, 5u);
  EXPECT_EQ(items, 77u);
  EXPECT_EQ(quantity, -77);
  EXPECT_DOUBLE_EQ(amount, 7.5);
  EXPECT_EQ(date.year, 1999);
  EXPECT_STREQ(number, "previous");
  for (SQLUSMALLINT column = 2; column <= 6; ++column) {
    EXPECT_EQ(statement.Indicator(column), SQL_NULL_DATA) << "column " << column;
  }
}

// With no row, Fetch writes nothing to the bound buffers.
TEST_F(DbTest, QueryWithoutRowsEndsAtTheFirstFetchAndKeepsTheBuffers) {
  DbConnection connection;
  ASSERT_TRUE(connection.Open());
  DbStatement statement;
  ASSERT_TRUE(statement.Allocate(connection));
  ASSERT_TRUE(statement.Execute("SELECT dcvalue,dcname FROM qorvu.dbo.sys_dict WHERE dcname='55'"));
  char value[128] = "kept";
  char name[32] = "also kept";
  ASSERT_TRUE(statement.BindText(1, value));
  ASSERT_TRUE(statement.BindText(2, name));
  EXPECT_FALSE(statement.Fetch());
  EXPECT_EQ(statement.LastResult(), SQL_NO_DATA);
  EXPECT_STREQ(value, "kept");
  EXPECT_STREQ(name, "also kept");
}

// info_alloc_stmt {1} makes the first statement allocation answer SQL_SUCCESS_WITH_INFO. Allocate
// treats that as a failure, frees the handle it got, and later Execute and Fetch refuse.
TEST_F(DbTest, AllocationWithInfoCountsAsFailureAndFreesTheHandle) {
  standin::Faults faults;
  faults.info_alloc_stmt = {1};
  SetFaults(faults);
  DbConnection connection;
  ASSERT_TRUE(connection.Open());
  {
    DbStatement statement;
    EXPECT_FALSE(statement.Allocate(connection));
    EXPECT_EQ(statement.LastResult(), SQL_SUCCESS_WITH_INFO);
    EXPECT_FALSE(statement.IsAllocated());
    EXPECT_EQ(LiveStatements(), 0u) << "the handle given back with info leaked";
    EXPECT_FALSE(statement.Execute("SELECT 1"));
    EXPECT_FALSE(statement.Fetch());
  }
  // Only that allocation was affected: the connection goes on working.
  DbStatement next;
  ASSERT_TRUE(next.Allocate(connection));
  EXPECT_TRUE(next.Execute("SELECT iid FROM qorvu.dbo.wc_mess"));
  // Any result but SQL_ERROR passes, since the update may match no row.
  EXPECT_NE(RunChange(connection, "UPDATE qorvu.dbo.wc_mess SET nstate=1 WHERE iid=1"),
            SQL_ERROR);
  // With this setting the fault also hits the allocations inside RunChange and CallProcedure. Both
  // report SQL_ERROR, and the preset return value stays untouched.
  faults.info_alloc_stmt = {1, true};
  SetFaults(faults);
  DbConnection every;
  ASSERT_TRUE(every.Open());
  EXPECT_EQ(RunChange(every, "UPDATE qorvu.dbo.wc_mess SET nstate=1"), SQL_ERROR)
      << "a change without a statement is reported as an error, not as success with info";
  std::int32_t returned = -1;
  EXPECT_EQ(CallProcedure(every, "{?=CALL qorvu.dbo.cp_wc_mess_set(1,2,3,'','o','p|','')}",
                          returned),
            SQL_ERROR);
  EXPECT_EQ(returned, -1);
}

// A failed allocation leaves nothing for the database to run, so it records no statement at all.
TEST_F(DbTest, FailingAllocationRunsNothing) {
  standin::Faults faults;
  faults.fail_alloc_stmt = {1};
  SetFaults(faults);
  DbConnection connection;
  ASSERT_TRUE(connection.Open());
  DbStatement statement;
  EXPECT_FALSE(statement.Allocate(connection));
  EXPECT_EQ(statement.LastResult(), SQL_ERROR);
  EXPECT_TRUE(Standin().Statements().empty());
}

// A failed Execute frees the handle at once. Later Bind and Fetch on the same object fail with
// SQL_INVALID_HANDLE and do not reach the driver.
TEST_F(DbTest, FailingExecuteFreesTheStatement) {
  standin::Faults faults;
  faults.fail_execute = {1};
  SetFaults(faults);
  DbConnection connection;
  ASSERT_TRUE(connection.Open());
  DbStatement statement;
  ASSERT_TRUE(statement.Allocate(connection));
  EXPECT_EQ(LiveStatements(), 1u);
  EXPECT_FALSE(statement.Execute("SELECT iid FROM qorvu.dbo.wc_mess"));
  EXPECT_EQ(statement.LastResult(), SQL_ERROR);
  EXPECT_FALSE(statement.IsAllocated());
  EXPECT_EQ(LiveStatements(), 0u);
  std::uint32_t id = 0;
  EXPECT_FALSE(statement.BindUInt32(1, id));
  EXPECT_FALSE(statement.Fetch());
  EXPECT_EQ(statement.LastResult(), SQL_INVALID_HANDLE);

  // The next operation on the same connection runs.
  DbStatement next;
  ASSERT_TRUE(next.Allocate(connection));
  EXPECT_TRUE(next.Execute("SELECT iid FROM qorvu.dbo.wc_mess"));
}

// fail_fetch {2} fails the second fetch. The loop cannot tell that error from the end of rows, so
// only LastResult shows it, after one row.
TEST_F(DbTest, FailingFetchEndsTheRows) {
  standin::Faults faults;
  faults.fail_fetch = {2};
  SetFaults(faults);
  DbConnection connection;
  ASSERT_TRUE(connection.Open());
  for (int i = 1; i <= 3; ++i) {
    const std::string insert =
        "INSERT INTO qorvu.dbo.wc_bind(iid,cphone,copenid) VALUES(" + std::to_string(i) +
        ",'1380000000" + std::to_string(i) + "','o')";
    Change(connection, insert.c_str());
  }
  DbStatement statement;
  ASSERT_TRUE(statement.Allocate(connection));
  ASSERT_TRUE(statement.Execute("SELECT iid FROM qorvu.dbo.wc_bind ORDER BY iid"));
  std::uint32_t id = 0;
  ASSERT_TRUE(statement.BindUInt32(1, id));
  int rows = 0;
  while (statement.Fetch()) ++rows;
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(statement.LastResult(), SQL_ERROR);
}

TEST_F(DbTest, ProcedureReturnsTheNewQueueRow) {
  DbConnection connection;
  ASSERT_TRUE(connection.Open());
  char call[512];
  // SqlQuote doubles single quotes and trims the spaces and line ends around a value. " O'Brien
  // |a'b|\r\n" becomes 'O''Brien |a''b|' in the text sent and is stored as O'Brien |a'b|.
  ASSERT_TRUE(FormatStatement(call, "SetMess",
                              "{?=CALL qorvu.dbo.cp_wc_mess_set(%d,%d,%d,'%s','%s','%s','%s')}",
                              11, 22, 2, "", SqlQuote(" oABCDEFGHIJKLMNOPQRSTUVWXYZ0 ").c_str(),
                              SqlQuote("  O'Brien |a'b|\r\n").c_str(), SqlQuote("").c_str()));
  std::int32_t first = -1;
  ASSERT_TRUE(DbSucceeded(CallProcedure(connection, call, first)));
  EXPECT_GT(first, 0);
  std::int32_t second = -1;
  ASSERT_TRUE(DbSucceeded(CallProcedure(connection, call, second)));
  // Each call inserts one queue row and returns its iid, so two calls in a row give consecutive
  // ids.
  EXPECT_EQ(second, first + 1);

  const auto statements = Standin().Statements();
  ASSERT_FALSE(statements.empty());
  EXPECT_NE(statements.front().find("'O''Brien |a''b|'"), std::string::npos)
      << statements.front();

  DbStatement statement;
  ASSERT_TRUE(statement.Allocate(connection));
  char query[128];
  ASSERT_TRUE(FormatStatement(query, "SendQueued",
                              "SELECT nstate,ntype,iidref,copenid,cparam FROM qorvu.dbo.wc_mess "
                              "WHERE iid=%d",
                              first));
  ASSERT_TRUE(statement.Execute(query));
  std::uint32_t state = 9, type = 0, ref = 0;
  char openId[32] = {};
  char param[1024] = {};
  statement.BindUInt32(1, state);
  statement.BindUInt32(2, type);
  statement.BindUInt32(3, ref);
  statement.BindText(4, openId);
  statement.BindText(5, param);
  ASSERT_TRUE(statement.Fetch());
  // The new row starts with nstate 0. The third argument became ntype 2 and the second became
  // iidref 22.
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(ref, 22u);
  EXPECT_STREQ(openId, "oABCDEFGHIJKLMNOPQRSTUVWXYZ0");
  EXPECT_STREQ(param, "O'Brien |a'b|");
}

// When the call fails, the output variable keeps the value the caller set before the call.
TEST_F(DbTest, FailedProcedureCallKeepsThePresetValue) {
  standin::Faults faults;
  faults.fail_execute = {1};
  SetFaults(faults);
  DbConnection connection;
  ASSERT_TRUE(connection.Open());
  std::int32_t returned = -1;
  EXPECT_EQ(CallProcedure(connection,
                          "{?=CALL qorvu.dbo.cp_wc_mess_set(1,2,3,'','o','p|','')}", returned),
            SQL_ERROR);
  EXPECT_EQ(returned, -1);
}

TEST_F(DbTest, ChangeReportsItsResultAndAnExactFitRuns) {
  DbConnection connection;
  ASSERT_TRUE(connection.Open());
  Change(connection,
         "INSERT INTO qorvu.dbo.check_track(irid,ikind,nlan,wpos) VALUES(4,0,0,2)");
  // The buffer holds exactly this text and its zero.
  constexpr char kMark[] = "UPDATE qorvu.dbo.check_track SET nlan=10 WHERE irid=4 AND wpos=2 AND nlan=0";
  // The buffer holds the text and its zero exactly, so FormatStatement must accept an exact fit.
  char text[sizeof kMark];
  ASSERT_TRUE(FormatStatement(text, "Update_Check",
                              "UPDATE qorvu.dbo.check_track SET nlan=10 WHERE irid=%d AND wpos=%d "
                              "AND nlan=0",
                              4, 2));
  EXPECT_TRUE(DbSucceeded(RunChange(connection, text)));
  EXPECT_EQ(Standin().Statements().back(), kMark);

  DbStatement statement;
  ASSERT_TRUE(statement.Allocate(connection));
  ASSERT_TRUE(statement.Execute("SELECT nlan FROM qorvu.dbo.check_track WHERE irid=4"));
  std::int32_t mark = 0;
  statement.BindInt32(1, mark);
  ASSERT_TRUE(statement.Fetch());
  EXPECT_EQ(mark, 10);

  // A statement the database refuses comes back as its error code.
  EXPECT_EQ(RunChange(connection, "UPDATE qorvu.dbo.no_such_table SET x=1"), SQL_ERROR);
  // A null text is refused with SQL_ERROR, like a statement the database rejects.
  EXPECT_EQ(RunChange(connection, nullptr), SQL_ERROR);
}

TEST_F(DbTest, ConnectingFailsCleanly) {
  // Unknown data source.
  ASSERT_TRUE(SetDbSetting(g_szDsn, "NoSuchQorvuDsn"));
  DbConnection missing;
  EXPECT_FALSE(missing.Open());
  EXPECT_FALSE(missing.IsOpen());
  // A setting written without its terminating zero is not sent.
  std::memset(g_szDsn, 'Q', sizeof g_szDsn);
  DbConnection unterminated;
  EXPECT_FALSE(unterminated.Open());
  // The data source name is restored so the later parts of this test can reach the database.
  ASSERT_TRUE(SetDbSetting(g_szDsn, Standin().dsn()));

  // The server refuses the login.
  standin::Faults faults;
  faults.fail_connect = true;
  SetFaults(faults);
  DbConnection refused;
  EXPECT_FALSE(refused.Open());
  EXPECT_FALSE(refused.IsOpen());
  DbStatement statement;
  // Allocating on a connection that never opened fails with SQL_INVALID_HANDLE.
  EXPECT_FALSE(statement.Allocate(refused));
  EXPECT_EQ(statement.LastResult(), SQL_INVALID_HANDLE);
  std::string error;
  // The faults are cleared before the next parts, which must connect normally.
  ASSERT_TRUE(Standin().ClearFaults(&error)) << error;

  // No environment.
  FreeDbEnvironment();
  DbConnection withoutEnvironment;
  EXPECT_FALSE(withoutEnvironment.Open());
  ASSERT_TRUE(CreateDbEnvironment());

  DbConnection connection;
  ASSERT_TRUE(connection.Open());
  SQLUINTEGER timeout = 0;
  ASSERT_TRUE(DbSucceeded(
      SQLGetConnectAttr(connection.Handle(), SQL_ATTR_LOGIN_TIMEOUT, &timeout, 0, nullptr)));
  // Open sets a login timeout of 20 seconds on each connection.
  EXPECT_EQ(timeout, 20u);
}

TEST_F(DbTest, ConnectionAndStatementMoveTheirHandles) {
  DbConnection first;
  ASSERT_TRUE(first.Open());
  // A move hands the open handle to the new object and leaves the source closed.
  DbConnection second(std::move(first));
  EXPECT_FALSE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());

  DbStatement statement;
  ASSERT_TRUE(statement.Allocate(second));
  ASSERT_TRUE(statement.Execute("SELECT dcvalue FROM qorvu.dbo.sys_dict"));
  char value[16] = "kept";
  ASSERT_TRUE(statement.BindText(1, value));
  // The moved statement keeps the handle, the executed query and the binding; sys_dict holds no
  // rows here, so Fetch ends with SQL_NO_DATA.
  DbStatement moved(std::move(statement));
  EXPECT_FALSE(statement.IsAllocated());
  EXPECT_FALSE(moved.Fetch());
  EXPECT_EQ(moved.LastResult(), SQL_NO_DATA);
  // Exactly one handle is live, held by the moved object and freed when it leaves scope, before
  // TearDown checks.
  EXPECT_EQ(LiveStatements(), 1u);
}

}  // namespace
