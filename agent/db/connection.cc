#include "agent/db/connection.h"

#include "platform/odbc_api.h"

#include <cstring>
#include <utility>

#include "agent/db/db_settings.h"

namespace {

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

SQLCHAR* AsSqlText(char* text) { return reinterpret_cast<SQLCHAR*>(text); }

// The manager reads the settings up to their zero; one written without it
// must not send it reading past the buffer.
template <std::size_t N>
bool Terminated(const char (&setting)[N]) {
  return std::memchr(setting, '\0', N) != nullptr;
}

// "[SQLSTATE] message" of the first diagnostic record of a handle, or
// fallback when it has none.
std::string DiagnosticOf(SQLSMALLINT type, SQLHANDLE handle, const char* fallback) {
  SQLCHAR state[6] = {};
  SQLCHAR message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (handle == SQL_NULL_HANDLE ||
      !Succeeded(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) {
    return fallback;
  }
  return "[" + std::string(reinterpret_cast<char*>(state)) + "] " +
         std::string(reinterpret_cast<char*>(message));
}

}  // namespace

DbConnection::DbConnection(DbConnection&& other) noexcept
    : dbc_(std::exchange(other.dbc_, SQLHDBC{})) {}

DbConnection& DbConnection::operator=(DbConnection&& other) noexcept {
  if (this != &other) {
    Close();
    dbc_ = std::exchange(other.dbc_, SQLHDBC{});
  }
  return *this;
}

bool DbConnection::Open(std::string* diagnostic) {
  Close();
  auto fail = [diagnostic](std::string why) {
    if (diagnostic != nullptr) *diagnostic = std::move(why);
    return false;
  };
  if (g_hEnv == SQL_NULL_HENV) return fail("no ODBC environment");
  if (!Terminated(g_szDsn) || !Terminated(g_szUid) || !Terminated(g_szPwd)) {
    return fail("a connection setting lacks its end");
  }
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, g_hEnv, &dbc)) || dbc == SQL_NULL_HDBC) {
    return fail(DiagnosticOf(SQL_HANDLE_ENV, g_hEnv, "connection handle not allocated"));
  }
  // A driver that cannot honour the time-out still connects; its result does
  // not decide anything.
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), SQL_IS_UINTEGER);
  if (!Succeeded(SQLConnect(dbc, AsSqlText(g_szDsn), SQL_NTS, AsSqlText(g_szUid), SQL_NTS,
                            AsSqlText(g_szPwd), SQL_NTS))) {
    std::string why = DiagnosticOf(SQL_HANDLE_DBC, dbc, "connect failed without a diagnostic");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return fail(std::move(why));
  }
  dbc_ = dbc;
  return true;
}

void DbConnection::Adopt(SQLHDBC connected) {
  Close();
  dbc_ = connected;
}

void DbConnection::Close() {
  if (dbc_ == SQL_NULL_HDBC) return;
  SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = SQL_NULL_HDBC;
}

DbTransaction::DbTransaction(const DbConnection& connection) : dbc_(connection.Handle()) {
  active_ = dbc_ != SQL_NULL_HDBC &&
            Succeeded(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                        SQL_IS_UINTEGER));
}

DbTransaction::~DbTransaction() {
  if (active_) End(false);
}

bool DbTransaction::Commit() {
  if (!active_) return true;  // every change has committed on its own
  return End(true);
}

void DbTransaction::Rollback() {
  if (active_) End(false);
}

bool DbTransaction::End(bool commit) {
  active_ = false;
  bool ended = Succeeded(SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK));
  if (!ended && commit) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  // Back on only after the end: turning it on with work pending would commit it.
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                    SQL_IS_UINTEGER);
  return ended;
}
