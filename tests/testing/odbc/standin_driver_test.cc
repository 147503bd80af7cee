// The stand-in driver through the real unixODBC driver manager: bound C
// types, truncation, NULLs, procedure calls, the no-data rule, collation,
// refusals, the statement log and fault injection.
#include <cmath>
#include <cstring>
#include <ctime>

#include "tests/testing/odbc/odbc_test_util.h"

namespace standin_test {
namespace {

// Fixture for the tests that need an open connection; the base SetUp runs before Connect, so
// whatever StandinTest prepares is in place before the connection is made.
class DriverTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    // An ASSERT inside SetUp ends the test before its body runs, so no test body ever works with a
    // connection that failed to open; the diagnostic text is printed with the failure.
    ASSERT_EQ(SQL_SUCCESS, db_.Connect()) << db_.diag();
  }
  Connection db_;
};

// Each column is read through the C type a client would bind for it, including both timestamp C
// types, and the test checks that a single row comes back.
TEST_F(DriverTest, EveryBoundCTypeReadsItsColumn) {
  db_.Run("INSERT INTO qorvu.dbo.client_rec(irid,icid,cnum,iquantity,famount,ddate,dsenddate) "
          "VALUES(4000000000,7,'SF100',-12,12.75,'2024-03-05 06:07:08','2024-12-31 23:59:59')");
  Statement s(db_.get());
  ASSERT_EQ(SQL_SUCCESS,
            s.Exec("SELECT irid,iquantity,famount,cnum,ddate,dsenddate FROM qorvu.dbo.client_rec WHERE icid=7"))
      << s.diag();
  // 4000000000 is above the largest signed 32-bit value, so only an unsigned read gives it back
  // unchanged; quantity -12 checks the signed path the other way.
  SQLUINTEGER irid = 0;
  SQLINTEGER quantity = 0;
  double amount = 0;
  char cnum[16] = {};
  SQL_TIMESTAMP_STRUCT ddate{}, dsend{};
  // One length indicator per bound column; the bound buffers and their indicators are filled by
  // SQLFetch, not by SQLBindCol.
  SQLLEN ind[6] = {};
  SQLBindCol(s.get(), 1, SQL_C_ULONG, &irid, 0, &ind[0]);
  SQLBindCol(s.get(), 2, SQL_C_SLONG, &quantity, 0, &ind[1]);
  SQLBindCol(s.get(), 3, SQL_C_DOUBLE, &amount, 0, &ind[2]);
  SQLBindCol(s.get(), 4, SQL_C_CHAR, cnum, sizeof cnum, &ind[3]);
  SQLBindCol(s.get(), 5, SQL_C_TYPE_TIMESTAMP, &ddate, sizeof ddate, &ind[4]);
  SQLBindCol(s.get(), 6, SQL_C_TIMESTAMP, &dsend, sizeof dsend, &ind[5]);  // what ODBC 2 clients send
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.get())) << s.diag();
  EXPECT_EQ(4000000000u, irid);
  EXPECT_EQ(-12, quantity);
  EXPECT_DOUBLE_EQ(12.75, amount);
  EXPECT_STREQ("SF100", cnum);
  // The indicator counts the characters without the terminating zero: "SF100" gives 5, not 6.
  EXPECT_EQ(5, ind[3]);
  EXPECT_EQ(2024, ddate.year);
  EXPECT_EQ(3, ddate.month);
  EXPECT_EQ(5, ddate.day);
  EXPECT_EQ(6, ddate.hour);
  EXPECT_EQ(7, ddate.minute);
  EXPECT_EQ(8, ddate.second);
  EXPECT_EQ(31, dsend.day);
  EXPECT_EQ(59, dsend.second);
  // Only the row with icid 7 was inserted, so the second fetch ends the result.
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.get()));
}

// Each case reads a value its bound C type cannot hold: -5 as unsigned gives 22003 (numeric value
// out of range), 'abc' as an integer gives 22018 (invalid character value), 'not a date' as a
// timestamp gives 22007 (invalid datetime format). Each fetch must fail rather than hand back a
// converted number.
TEST_F(DriverTest, ValuesThatDoNotFitTheirCTypeAreErrorsNotWrongNumbers) {
  db_.Run("INSERT INTO qorvu.dbo.client_rec(irid,icid,cnum,ddate) VALUES(1,-5,'abc','not a date')");
  struct Case {
    const char* column;
    SQLSMALLINT ctype;
    const char* state;
  } cases[] = {{"icid", SQL_C_ULONG, "22003"}, {"cnum", SQL_C_SLONG, "22018"}, {"ddate", SQL_C_TYPE_TIMESTAMP, "22007"}};
  for (const Case& c : cases) {
    Statement s(db_.get());
    // A fresh statement per case, so an error left by one case cannot carry over to the next.
    ASSERT_EQ(SQL_SUCCESS, s.Exec(std::string("SELECT ") + c.column + " FROM qorvu.dbo.client_rec")) << s.diag();
    char buffer[32] = {};
    SQLLEN ind = 0;
    SQLBindCol(s.get(), 1, c.ctype, buffer, sizeof buffer, &ind);
    EXPECT_EQ(SQL_ERROR, SQLFetch(s.get())) << c.column;
    // Only the first five characters of the diagnostic are compared, which is the SQLSTATE; the
    // message text after it is free to vary.
    EXPECT_EQ(c.state, s.diag().substr(0, 5)) << c.column;
  }
}

// Worked case: 40 characters into a 32-byte buffer give 31 characters plus the terminator,
// SQL_SUCCESS_WITH_INFO with 01004 (string data, right truncated), and an indicator of 40, the
// full length, not 31.
TEST_F(DriverTest, LongTextArrivesCutAndTerminatedWithItsFullLength) {
  const std::string cnum(40, 'N');
  db_.Run("INSERT INTO qorvu.dbo.client_rec(irid,cnum) VALUES(1,'" + cnum + "')");
  Statement s(db_.get());
  ASSERT_EQ(SQL_SUCCESS, s.Exec("SELECT cnum FROM qorvu.dbo.client_rec"));
  char buffer[32];
  // The buffer is filled with 'x' first, so if no terminator were written at index 31 the
  // std::string below would read past the buffer and the comparison would fail.
  std::memset(buffer, 'x', sizeof buffer);
  SQLLEN ind = 0;
  SQLBindCol(s.get(), 1, SQL_C_CHAR, buffer, sizeof buffer, &ind);
  EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLFetch(s.get()));
  EXPECT_EQ("01004", s.diag().substr(0, 5));
  EXPECT_EQ(std::string(31, 'N'), std::string(buffer));
  EXPECT_EQ(40, ind);
}

// A NULL shows only through the indicator SQL_NULL_DATA; every bound buffer is given a non-zero
// earlier value so the test can see it was not touched, for text, integer, double and timestamp
// alike.
TEST_F(DriverTest, NullColumnLeavesTheBoundBufferAsItWas) {
  db_.Run("INSERT INTO qorvu.dbo.client_rec(irid,cnum,nstate,famount,ddate) VALUES(1,NULL,NULL,NULL,NULL)");
  Statement s(db_.get());
  ASSERT_EQ(SQL_SUCCESS, s.Exec("SELECT cnum,nstate,famount,ddate FROM qorvu.dbo.client_rec"));
  char cnum[16] = "previous";
  SQLUINTEGER state = 77;
  double amount = 1.5;
  SQL_TIMESTAMP_STRUCT ddate{};
  ddate.year = 1999;
  SQLLEN ind[4] = {};
  SQLBindCol(s.get(), 1, SQL_C_CHAR, cnum, sizeof cnum, &ind[0]);
  SQLBindCol(s.get(), 2, SQL_C_ULONG, &state, 0, &ind[1]);
  SQLBindCol(s.get(), 3, SQL_C_DOUBLE, &amount, 0, &ind[2]);
  SQLBindCol(s.get(), 4, SQL_C_TYPE_TIMESTAMP, &ddate, sizeof ddate, &ind[3]);
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.get())) << s.diag();
  EXPECT_STREQ("previous", cnum);
  EXPECT_EQ(77u, state);
  EXPECT_EQ(1.5, amount);
  EXPECT_EQ(1999, ddate.year);
  for (SQLLEN i : ind) EXPECT_EQ(SQL_NULL_DATA, i);
}

// The query matches no row, so the first fetch returns SQL_NO_DATA and writes neither the value
// nor its indicator: both keep their sentinels 12345 and 99.
TEST_F(DriverTest, QueryWithoutRowsEndsAtTheFirstFetch) {
  Statement s(db_.get());
  ASSERT_EQ(SQL_SUCCESS, s.Exec("SELECT TOP 50 iid FROM qorvu.dbo.wc_mess WHERE nstate=0 AND iid>0 ORDER BY iid"));
  SQLUINTEGER iid = 12345;
  SQLLEN ind = 99;
  SQLBindCol(s.get(), 1, SQL_C_ULONG, &iid, 0, &ind);
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.get()));
  EXPECT_EQ(12345u, iid);
  EXPECT_EQ(99, ind);
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.get()));  // and stays at the end
}

// A result is read whole at execution: a reader part-way through a long
// result holds no lock or snapshot that would keep another connection's
// commit waiting (as a database server does not), and still gets exactly
// the rows of its execution, in order, with their types.
TEST_F(DriverTest, AReaderPartWayThroughAResultDoesNotHoldBackAnotherConnectionsCommit) {
  // The table is emptied at the start of each round so that ORDER BY irid gives exactly irid 1 to
  // rows.
  for (int rows : {3, 100}) {  // kept in memory, and spilled to a temporary file
    SCOPED_TRACE(rows);
    db_.Run("DELETE FROM qorvu.dbo.client_rec");
    for (int i = 1; i <= rows; ++i) {
      // Row i gets cnum SFi, famount i.25, a NULL nstate when i is odd and i otherwise, and a
      // minute of i % 10, so every column of every row can be checked later.
      db_.Run("INSERT INTO qorvu.dbo.client_rec(irid,cnum,famount,nstate,ddate) VALUES(" + std::to_string(i) +
              ",'SF" + std::to_string(i) + "'," + std::to_string(i) + ".25," +
              (i % 2 == 1 ? std::string("NULL") : std::to_string(i)) + ",'2026-12-13 08:0" +
              std::to_string(i % 10) + ":00')");
    }
    Statement reader(db_.get());
    ASSERT_EQ(SQL_SUCCESS,
              reader.Exec("SELECT irid,cnum,famount,nstate,ddate FROM qorvu.dbo.client_rec ORDER BY irid"))
        << reader.diag();
    SQLUINTEGER irid = 0, state = 0;
    char cnum[16] = {};
    double amount = 0;
    SQL_TIMESTAMP_STRUCT ddate{};
    SQLLEN ind[5] = {};
    SQLBindCol(reader.get(), 1, SQL_C_ULONG, &irid, 0, &ind[0]);
    SQLBindCol(reader.get(), 2, SQL_C_CHAR, cnum, sizeof cnum, &ind[1]);
    SQLBindCol(reader.get(), 3, SQL_C_DOUBLE, &amount, 0, &ind[2]);
    SQLBindCol(reader.get(), 4, SQL_C_ULONG, &state, 0, &ind[3]);
    SQLBindCol(reader.get(), 5, SQL_C_TYPE_TIMESTAMP, &ddate, sizeof ddate, &ind[4]);
    // The first row is fetched before the writer connects, so the reader is part-way through its
    // result when the commit happens.
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(reader.get())) << reader.diag();
    EXPECT_EQ(1u, irid);

    Connection writer;
    ASSERT_EQ(SQL_SUCCESS, writer.Connect()) << writer.diag();
    // std::time has one-second resolution, so a difference of at most 1 allows for crossing a tick
    // while still catching a commit that was held back.
    const std::time_t before = std::time(nullptr);
    // The writer's row, irid 1000, is committed after the reader executed, so it must not show up
    // among the remaining fetches, which stop at rows and then end with SQL_NO_DATA.
    writer.Run("INSERT INTO qorvu.dbo.client_rec(irid,cnum) VALUES(1000,'SF1000')");
    EXPECT_LE(std::time(nullptr) - before, 1) << "the commit waited for the reader";

    for (int i = 2; i <= rows; ++i) {
      ASSERT_EQ(SQL_SUCCESS, SQLFetch(reader.get())) << i << " " << reader.diag();
      EXPECT_EQ(static_cast<SQLUINTEGER>(i), irid);
      EXPECT_EQ("SF" + std::to_string(i), cnum);
      EXPECT_DOUBLE_EQ(i + 0.25, amount);
      // For odd i the nstate buffer keeps its value from an earlier row, so only the indicator is
      // checked there.
      if (i % 2 == 1) {
        EXPECT_EQ(SQL_NULL_DATA, ind[3]) << i;
      } else {
        EXPECT_EQ(static_cast<SQLUINTEGER>(i), state);
      }
      EXPECT_EQ(i % 10, ddate.minute);
    }
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(reader.get()));
    EXPECT_EQ(SQL_NO_DATA, SQLFetch(reader.get()));  // and stays at the end
    // Executed again, the statement reads the table as it is now.
    SQLFreeStmt(reader.get(), SQL_CLOSE);
    // SQL_CLOSE drops the open cursor and SQL_UNBIND drops the five column bindings, so the count
    // query below writes only into count and never into the old buffers.
    SQLFreeStmt(reader.get(), SQL_UNBIND);
    ASSERT_EQ(SQL_SUCCESS, reader.Exec("SELECT COUNT(*) FROM qorvu.dbo.client_rec")) << reader.diag();
    SQLINTEGER count = 0;
    SQLBindCol(reader.get(), 1, SQL_C_SLONG, &count, 0, nullptr);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(reader.get()));
    // rows + 1 counts the writer's row: a new execution sees the table as it is after the commit.
    EXPECT_EQ(rows + 1, count);
  }
}

// The procedure is called twice and must return 1 then 2, ids given in creation order from the
// empty table; the output parameter is bound before execution so the value from the {?=CALL}
// escape lands in iid.
TEST_F(DriverTest, WcMessSetCreatesOnePendingRowAndReturnsItsId) {
  for (int expected = 1; expected <= 2; ++expected) {
    Statement s(db_.get());
    SQLINTEGER iid = -1;
    SQLLEN ind = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.get(), 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &iid, 0, &ind));
    // The doubled quote in the SQL literal stands for one apostrophe, so the stored parameter
    // reads O'Brien|2|.
    ASSERT_EQ(SQL_SUCCESS,
              s.Exec("{?=CALL qorvu.dbo.cp_wc_mess_set(12,340,6,'','oABC','O''Brien|2|','http://x/?a=1')}"))
        << s.diag();
    EXPECT_EQ(expected, iid);
  }
  Statement s(db_.get());
  // Row 2 is the second call's row; nstate starts at 9 so the expected 0 proves it was written,
  // and the other columns show where each call argument went: 12 to icid, 340 to iidref, 6 to
  // ntype.
  ASSERT_EQ(SQL_SUCCESS, s.Exec("SELECT nstate,ntype,iidref,icid,copenid,cparam,curl,ddate FROM qorvu.dbo.wc_mess WHERE iid=2"));
  SQLUINTEGER nstate = 9, ntype = 0, iidref = 0, icid = 0;
  char openid[32], param[1024], url[256];
  SQL_TIMESTAMP_STRUCT ddate{};
  SQLLEN ind[8];
  SQLBindCol(s.get(), 1, SQL_C_ULONG, &nstate, 0, &ind[0]);
  SQLBindCol(s.get(), 2, SQL_C_ULONG, &ntype, 0, &ind[1]);
  SQLBindCol(s.get(), 3, SQL_C_ULONG, &iidref, 0, &ind[2]);
  SQLBindCol(s.get(), 4, SQL_C_ULONG, &icid, 0, &ind[3]);
  SQLBindCol(s.get(), 5, SQL_C_CHAR, openid, sizeof openid, &ind[4]);
  SQLBindCol(s.get(), 6, SQL_C_CHAR, param, sizeof param, &ind[5]);
  SQLBindCol(s.get(), 7, SQL_C_CHAR, url, sizeof url, &ind[6]);
  SQLBindCol(s.get(), 8, SQL_C_TYPE_TIMESTAMP, &ddate, sizeof ddate, &ind[7]);
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.get())) << s.diag();
  EXPECT_EQ(0u, nstate);
  EXPECT_EQ(6u, ntype);
  EXPECT_EQ(340u, iidref);
  EXPECT_EQ(12u, icid);
  EXPECT_STREQ("oABC", openid);
  EXPECT_STREQ("O'Brien|2|", param);
  EXPECT_STREQ("http://x/?a=1", url);
  // The stored timestamp is turned into a time_t through mktime, with tm_isdst -1 so mktime
  // decides daylight saving, and must lie within 120 seconds of now: the procedure stamps the row
  // with the local time of the call.
  std::tm created{};
  created.tm_year = ddate.year - 1900;
  created.tm_mon = ddate.month - 1;
  created.tm_mday = ddate.day;
  created.tm_hour = ddate.hour;
  created.tm_min = ddate.minute;
  created.tm_sec = ddate.second;
  created.tm_isdst = -1;
  EXPECT_LE(std::abs(std::difftime(std::mktime(&created), std::time(nullptr))), 120.0);  // local time, now
}

// Counts the rows of sys_dict whose dcvalue is 'tx', as another connection sees them.
int CommittedRows() {
  // A new connection per call, so the count shows only what is committed and never the pending
  // changes of db_; count stays -1 if the fetch writes nothing.
  Connection other;
  EXPECT_EQ(SQL_SUCCESS, other.Connect()) << other.diag();
  Statement s(other.get());
  EXPECT_EQ(SQL_SUCCESS, s.Exec("SELECT COUNT(*) FROM qorvu.dbo.sys_dict WHERE dcvalue='tx'"));
  SQLINTEGER count = -1;
  SQLBindCol(s.get(), 1, SQL_C_SLONG, &count, 0, nullptr);
  EXPECT_EQ(SQL_SUCCESS, SQLFetch(s.get()));
  return count;
}

TEST_F(DriverTest, AutocommitOffHoldsChangesUntilEndTranCommitsOrRollsThemBack) {
  // next is pre-incremented, so each insert uses a new dcname: 71, 72 and so on.
  int next = 70;
  auto insert = [&next] {
    return "INSERT INTO qorvu.dbo.sys_dict (dcname, dcvalue) VALUES ('" + std::to_string(++next) +
           "', 'tx')";
  };
  // SQLSetConnectAttr takes an integer attribute inside the pointer argument, hence the cast
  // together with SQL_IS_UINTEGER.
  auto autocommit = [this](SQLULEN on) {
    return SQLSetConnectAttr(db_.get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on),
                             SQL_IS_UINTEGER);
  };
  ASSERT_EQ(SQL_SUCCESS, autocommit(SQL_AUTOCOMMIT_OFF)) << db_.diag();
  // Sentinel 9 is neither autocommit value, so the check proves SQLGetConnectAttr wrote the mode.
  SQLUINTEGER mode = 9;
  ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(db_.get(), SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr));
  EXPECT_EQ(mode, SQL_AUTOCOMMIT_OFF);

  db_.Run(insert());
  EXPECT_EQ(CommittedRows(), 0) << "pending until the end of the transaction";
  ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, db_.get(), SQL_ROLLBACK)) << db_.diag();
  // The rolled-back row never becomes visible, so the count stays 0.
  EXPECT_EQ(CommittedRows(), 0);

  db_.Run(insert());
  db_.Run(insert());
  ASSERT_EQ(SQL_SUCCESS, SQLEndTran(SQL_HANDLE_DBC, db_.get(), SQL_COMMIT)) << db_.diag();
  // Both rows appear together at the commit: 2.
  EXPECT_EQ(CommittedRows(), 2);

  // Autocommit back on commits what is pending.
  db_.Run(insert());
  ASSERT_EQ(SQL_SUCCESS, autocommit(SQL_AUTOCOMMIT_ON)) << db_.diag();
  // Switching autocommit back on commits the row left pending, giving 3.
  EXPECT_EQ(CommittedRows(), 3);
  db_.Run(insert());
  EXPECT_EQ(CommittedRows(), 4) << "each change commits on its own again";
}

// The writer leaves its scope with autocommit off and its insert neither committed nor rolled
// back; another connection must then see no such row.
TEST_F(DriverTest, ADisconnectLosesTheOpenTransaction) {
  {
    Connection writer;
    ASSERT_EQ(SQL_SUCCESS, writer.Connect()) << writer.diag();
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(writer.get(), SQL_ATTR_AUTOCOMMIT,
                                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                             SQL_IS_UINTEGER));
    writer.Run("INSERT INTO qorvu.dbo.sys_dict (dcname, dcvalue) VALUES ('77', 'tx')");
  }  // disconnected without an end
  EXPECT_EQ(CommittedRows(), 0);
}

// The first call binds nothing for the ? return value and is refused with 07002 (wrong count of
// bound parameters); the second binds it but passes six arguments. Neither may add a row or write
// iid, which keeps -1.
TEST_F(DriverTest, ProcedureCallThatCannotReportItsResultChangesNothing) {
  {
    Statement s(db_.get());
    EXPECT_EQ(SQL_ERROR, s.Exec("{?=CALL qorvu.dbo.cp_wc_mess_set(1,2,3,'','o','p|','')}"));
    EXPECT_EQ("07002", s.diag().substr(0, 5));
  }
  {
    Statement s(db_.get());
    SQLINTEGER iid = -1;
    SQLLEN ind = 0;
    SQLBindParameter(s.get(), 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &iid, 0, &ind);
    EXPECT_EQ(SQL_ERROR, s.Exec("{?=CALL qorvu.dbo.cp_wc_mess_set(1,2,3,'o','p|','')}"));  // six arguments
    EXPECT_EQ(-1, iid);
  }
  Statement s(db_.get());
  ASSERT_EQ(SQL_SUCCESS, s.Exec("SELECT COUNT(*) FROM qorvu.dbo.wc_mess"));
  SQLINTEGER count = -1;
  SQLBindCol(s.get(), 1, SQL_C_SLONG, &count, 0, nullptr);
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.get()));
  EXPECT_EQ(0, count);
}

// Three calls, two with ii 2; sorted by nn the result must be 107 then a single ii 0 row, so only
// one row stays per ii and it holds the newest value.
TEST_F(DriverTest, ServerUpdateSetRecordsTheComponentVersion) {
  db_.Run("{CALL qorvu.dbo.cp_sys_server_update_set(2,105,'CSTessaly','agent')}");
  db_.Run("{CALL qorvu.dbo.cp_sys_server_update_set(2,107,'CSTessaly','agent 1.07')}");
  db_.Run("{CALL qorvu.dbo.cp_sys_server_update_set(0,31,'Server','core')}");
  Statement s(db_.get());
  ASSERT_EQ(SQL_SUCCESS, s.Exec("SELECT ii,nn FROM qorvu.dbo.sys_server_update ORDER BY nn DESC"));
  SQLUINTEGER ii = 0, nn = 0;
  SQLBindCol(s.get(), 1, SQL_C_ULONG, &ii, 0, nullptr);
  SQLBindCol(s.get(), 2, SQL_C_ULONG, &nn, 0, nullptr);
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.get()));
  EXPECT_EQ(2u, ii);
  EXPECT_EQ(107u, nn);
  ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.get()));
  EXPECT_EQ(0u, ii);
  EXPECT_EQ(SQL_NO_DATA, SQLFetch(s.get()));
}

// The second identical UPDATE finds nlan already 10 and touches nothing, so it answers
// SQL_NO_DATA; the same goes for a DELETE or UPDATE matching no row and an INSERT...SELECT from an
// empty table. rows starts at -7 so a 0 proves SQLRowCount wrote it.
TEST_F(DriverTest, ChangeThatTouchesNoRowAnswersNoData) {
  db_.Run("INSERT INTO qorvu.dbo.check_track(irid,wpos,nlan) VALUES(5,2,0)");
  struct Case {
    const char* sql;
    SQLRETURN expected;
    SQLLEN rows;
  } cases[] = {
      {"UPDATE qorvu.dbo.check_track SET nlan=10 WHERE irid=5 AND wpos=2 AND nlan=0", SQL_SUCCESS, 1},
      {"UPDATE qorvu.dbo.check_track SET nlan=10 WHERE irid=5 AND wpos=2 AND nlan=0", SQL_NO_DATA, 0},
      {"DELETE FROM qorvu.dbo.check_track WHERE irid=6", SQL_NO_DATA, 0},
      {"INSERT INTO qorvu.dbo.check_track(irid) SELECT irid FROM qorvu.dbo.client_rec", SQL_NO_DATA, 0},
      {"UPDATE qorvu.dbo.wc_mess SET ctext='t',msgid='m',nstate=1,dsdate=GETDATE() WHERE iid=1", SQL_NO_DATA, 0},
  };
  for (const Case& c : cases) {
    Statement s(db_.get());
    EXPECT_EQ(c.expected, s.Exec(c.sql)) << c.sql << " " << s.diag();
    SQLLEN rows = -7;
    SQLRowCount(s.get(), &rows);
    EXPECT_EQ(c.rows, rows) << c.sql;
  }
}

// ems_kind matches 'ems' and 'Ems  ' but not ' EMS': letter case and trailing spaces are ignored,
// leading spaces are not; the stored phone with two trailing spaces is still found by IN.
TEST_F(DriverTest, TextComparisonIgnoresLetterCaseAndTrailingSpaces) {
  db_.Run("INSERT INTO qorvu.dbo.ems_kind(cemskind,nsmsign) VALUES('EMS',1)");
  db_.Run("INSERT INTO qorvu.dbo.wc_bind(cphone,copenid) VALUES('13800000000  ','oBound')");
  // "\xb0\x41" is a GBK character whose trail byte is the letter A: no case folding there.
  db_.Run("INSERT INTO qorvu.dbo.man_main(mcname,cmsn) VALUES('\xb0\x41','o1234567890123456789012345678  ')");
  struct Case {
    const char* sql;
    int rows;
  } cases[] = {
      {"SELECT cemskind FROM qorvu.dbo.ems_kind WHERE cemskind='ems'", 1},
      {"SELECT cemskind FROM qorvu.dbo.ems_kind WHERE cemskind='Ems  '", 1},
      {"SELECT cemskind FROM qorvu.dbo.ems_kind WHERE cemskind=' EMS'", 0},
      {"SELECT copenid FROM qorvu.dbo.wc_bind WHERE cphone IN('13800000000','13900000000')", 1},
      {"SELECT mcname FROM qorvu.dbo.man_main WHERE mcname='\xb0\x61'", 0},
      {"SELECT mcname FROM qorvu.dbo.man_main WHERE mcname='\xb0\x41 '", 1},
      {"SELECT mcname FROM qorvu.dbo.man_main WHERE LEN(cmsn)=29", 1},  // LEN drops trailing spaces only
      {"SELECT mcname FROM qorvu.dbo.man_main WHERE LEN(mcname)=1", 1},   // one GBK character
  };
  // Each case counts rows by fetching until any answer other than SQL_SUCCESS.
  for (const Case& c : cases) {
    Statement s(db_.get());
    ASSERT_EQ(SQL_SUCCESS, s.Exec(c.sql)) << c.sql << " " << s.diag();
    int rows = 0;
    while (SQLFetch(s.get()) == SQL_SUCCESS) ++rows;
    EXPECT_EQ(c.rows, rows) << c.sql;
  }
}

// An output parameter is bound for every case, so the CALL case is refused for its unknown
// procedure rather than for a missing binding; each diagnostic must hold both the SQLSTATE and the
// name of the refused construct.
TEST_F(DriverTest, UnsupportedStatementsAreRefusedWithTheirReason) {
  struct Case {
    const char* sql;
    const char* state;
    const char* reason;
  } cases[] = {
      {"SELECT DATEADD(d,-1,GETDATE())", "HYC00", "DATEADD"},
      {"SELECT CONVERT(varchar(10),ddate,120) FROM qorvu.dbo.wc_mess", "HYC00", "CONVERT"},
      {"SELECT 'a'+cnum FROM qorvu.dbo.client_rec", "HYC00", "concatenation"},
      {"SELECT * FROM qorvu.dbo.client_rec WITH(NOLOCK)", "HYC00", "hints"},
      {"SELECT TOP 10 PERCENT irid FROM qorvu.dbo.client_rec", "HYC00", "PERCENT"},
      {"SELECT irid FROM qorvu.dbo.client_rec WHERE irid=?", "07002", "parameter markers"},
      {"SELECT {fn NOW()}", "HYC00", "escape"},
      {"DECLARE @n int", "HYC00", "DECLARE"},
      {"EXEC sp_who", "HYC00", "EXEC"},
      {"SELECT @@IDENTITY", "HYC00", "@@IDENTITY"},
      {"CREATE PROCEDURE p AS SELECT 1", "HYC00", "PROCEDURE"},
      {"{?=CALL qorvu.dbo.cp_unknown(1)}", "42000", "cp_unknown"},
      {"SELECT irid FROM qorvu.dbo.no_such_table", "42S02", "no_such_table"},
      {"SELECT 'unclosed FROM qorvu.dbo.client_rec", "42000", "quotation"},
  };
  for (const Case& c : cases) {
    Statement s(db_.get());
    SQLINTEGER ret = 0;
    SQLLEN ind = 0;
    SQLBindParameter(s.get(), 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ret, 0, &ind);
    EXPECT_EQ(SQL_ERROR, s.Exec(c.sql)) << c.sql;
    const std::string diag = s.diag();
    EXPECT_EQ(c.state, diag.substr(0, 5)) << c.sql << " " << diag;
    EXPECT_NE(std::string::npos, diag.find(c.reason)) << c.sql << " " << diag;
  }
}

// The three texts, one with a CRLF and a comment line and one that is refused, must be logged
// exactly as sent and in the order run; a size of 3 means the log holds nothing from before this
// test.
TEST_F(DriverTest, StatementLogHoldsEveryTextInOrder) {
  const std::string texts[] = {"SELECT dcvalue FROM qorvu.dbo.sys_dict WHERE dcname='55'",
                               "SELECT 1\r\n-- a line\nFROM qorvu.dbo.sys_dict", "SELECT DATEADD(d,1,0)"};
  for (const std::string& text : texts) {
    Statement s(db_.get());
    s.Exec(text);
  }
  const std::vector<std::string> logged = Standin().Statements();
  ASSERT_EQ(3u, logged.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(texts[i], logged[i]);
}

// Each case sets faults, then allocates, executes and fetches on two statements; after a failed
// step the later ones are not tried and count as SQL_ERROR. fail_alloc_stmt {2} fails the second
// allocation only, fail_fetch {1, true} fails the first fetch and every later one, and the
// containing rule fails only the query naming dcname 45.
TEST_F(StandinTest, InjectedFaultsReachEveryFailurePath) {
  struct Case {
    const char* name;
    standin::Faults faults;
    // Results of: alloc #1, exec #1, fetch #1, alloc #2, exec #2, fetch #2.
    SQLRETURN expected[6];
  };
  auto faults = [](auto set) {
    standin::Faults f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"none", {}, {SQL_SUCCESS, SQL_SUCCESS, SQL_SUCCESS, SQL_SUCCESS, SQL_SUCCESS, SQL_SUCCESS}},
      {"alloc 2", faults([](auto& f) { f.fail_alloc_stmt = {2}; }),
       {SQL_SUCCESS, SQL_SUCCESS, SQL_SUCCESS, SQL_ERROR, SQL_ERROR, SQL_ERROR}},
      {"alloc info 1", faults([](auto& f) { f.info_alloc_stmt = {1}; }),
       {SQL_SUCCESS_WITH_INFO, SQL_SUCCESS, SQL_SUCCESS, SQL_SUCCESS, SQL_SUCCESS, SQL_SUCCESS}},
      {"execute 1", faults([](auto& f) { f.fail_execute = {1}; }),
       {SQL_SUCCESS, SQL_ERROR, SQL_ERROR, SQL_SUCCESS, SQL_SUCCESS, SQL_SUCCESS}},
      {"fetch 1 and later", faults([](auto& f) { f.fail_fetch = {1, true}; }),
       {SQL_SUCCESS, SQL_SUCCESS, SQL_ERROR, SQL_SUCCESS, SQL_SUCCESS, SQL_ERROR}},
      {"containing", faults([](auto& f) { f.fail_execute_containing = "dcname='45'"; }),
       {SQL_SUCCESS, SQL_SUCCESS, SQL_SUCCESS, SQL_SUCCESS, SQL_ERROR, SQL_ERROR}},
  };
  {
    Connection writer;
    ASSERT_EQ(SQL_SUCCESS, writer.Connect());
    // The two rows are written in their own block, before any faults are set, so their statements
    // are not counted by the cases.
    writer.Run("INSERT INTO qorvu.dbo.sys_dict(dcname,dcvalue) VALUES('45','7'),('29','1')");
  }
  for (const Case& c : cases) {
    // Counters start at every connect, so each case gets a fresh connection.
    ASSERT_TRUE(Standin().SetFaults(c.faults));
    Connection fresh;
    ASSERT_EQ(SQL_SUCCESS, fresh.Connect()) << c.name << " " << fresh.diag();
    const char* queries[] = {"SELECT dcvalue FROM qorvu.dbo.sys_dict WHERE dcname='29'",
                             "SELECT dcvalue FROM qorvu.dbo.sys_dict WHERE dcname='45'"};
    for (int round = 0; round < 2; ++round) {
      Statement s(fresh.get());
      // Statement keeps the return of its handle allocation, which is what the fault counters act
      // on.
      const SQLRETURN alloc = s.alloc_result();
      EXPECT_EQ(c.expected[round * 3], alloc) << c.name << " round " << round;
      // Both start as SQL_ERROR, so a step skipped after an earlier failure matches the expected
      // SQL_ERROR.
      SQLRETURN exec = SQL_ERROR, fetch = SQL_ERROR;
      if (alloc == SQL_SUCCESS || alloc == SQL_SUCCESS_WITH_INFO) {
        exec = s.Exec(queries[round]);
        if (SQL_SUCCEEDED(exec)) {
          char value[128];
          SQLLEN ind = 0;
          SQLBindCol(s.get(), 1, SQL_C_CHAR, value, sizeof value, &ind);
          fetch = SQLFetch(s.get());
        }
        if (exec == SQL_ERROR || fetch == SQL_ERROR) {
          EXPECT_NE("", s.diag()) << c.name;
        }
      } else {
        // A failed allocation leaves its diagnostic on the connection, as HY001 (memory allocation
        // error), because no statement handle exists to carry it.
        EXPECT_EQ("HY001", fresh.diag().substr(0, 5)) << c.name;
      }
      EXPECT_EQ(c.expected[round * 3 + 1], exec) << c.name << " round " << round;
      EXPECT_EQ(c.expected[round * 3 + 2], fetch) << c.name << " round " << round;
    }
  }
}

// With fail_connect set the connect answers 08001 (unable to establish connection); once the
// faults are cleared, a new connection opens.
TEST_F(StandinTest, ConnectFailsWhenAskedToAndSucceedsOtherwise) {
  standin::Faults faults;
  faults.fail_connect = true;
  ASSERT_TRUE(Standin().SetFaults(faults));
  {
    Connection db;
    EXPECT_EQ(SQL_ERROR, db.Connect());
    EXPECT_EQ("08001", db.diag().substr(0, 5));
  }
  ASSERT_TRUE(Standin().ClearFaults());
  Connection db;
  EXPECT_EQ(SQL_SUCCESS, db.Connect());
}

TEST_F(StandinTest, ConnectionStringCarriesFaultKeys) {
  Connection db;
  // FailExecute=2 in the connection string acts like fail_execute {2}: the first execution on this
  // connection succeeds, the second fails with a diagnostic that mentions the injection.
  ASSERT_EQ(SQL_SUCCESS, db.DriverConnect("DSN=" + Standin().dsn() + ";FailExecute=2")) << db.diag();
  Statement first(db.get());
  EXPECT_EQ(SQL_SUCCESS, first.Exec("SELECT 1"));
  Statement second(db.get());
  EXPECT_EQ(SQL_ERROR, second.Exec("SELECT 1"));
  EXPECT_NE(std::string::npos, second.diag().find("injected"));
}

}  // namespace
}  // namespace standin_test
