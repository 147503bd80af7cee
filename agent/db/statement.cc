/*
 * Wraps one ODBC statement handle, whose use runs Allocate, binds, a single Execute, Fetch, and
 * then Free. last_ keeps the result of the latest step for LastResult. Column and parameter
 * indicators are kept past Free so that results can be read after the handle is gone. RunChange
 * and CallProcedure each run one text on a fresh statement of their own.
 */
#include "agent/db/statement.h"

#include "platform/odbc_api.h"

#include <utility>

namespace {

// A procedure that reports row counts hands its output parameters over only
// once its results are consumed; a bound keeps a misbehaving driver from
// holding us forever.
constexpr int kMaxResultsDrained = 64;

// These asserts make the 32-bit references passed to BindUInt32, BindInt32 and BindTimestamp match
// the sizes ODBC writes for those C types.
static_assert(sizeof(std::uint32_t) == sizeof(SQLUINTEGER), "SQL_C_ULONG is 32 bits here");
static_assert(sizeof(std::int32_t) == sizeof(SQLINTEGER), "SQL_C_SLONG is 32 bits here");
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16, "timestamp record of 16 bytes");

}  // namespace

DbStatement::DbStatement(DbStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, SQLHSTMT{})),
      last_(std::exchange(other.last_, SQL_INVALID_HANDLE)),
      executed_(std::exchange(other.executed_, false)),
      indicators_(std::move(other.indicators_)),
      parameterIndicators_(std::move(other.parameterIndicators_)) {
  // A moved-from container is only in a valid but unspecified state, so it is emptied explicitly.
  // The source ends with no handle and no indicators.
  other.indicators_.clear();
  other.parameterIndicators_.clear();
}

DbStatement& DbStatement::operator=(DbStatement&& other) noexcept {
  if (this != &other) {
    // The handle this object already holds is released before it takes over the other's.
    Free();
    stmt_ = std::exchange(other.stmt_, SQLHSTMT{});
    last_ = std::exchange(other.last_, SQL_INVALID_HANDLE);
    executed_ = std::exchange(other.executed_, false);
    indicators_ = std::move(other.indicators_);
    parameterIndicators_ = std::move(other.parameterIndicators_);
    other.indicators_.clear();
    other.parameterIndicators_.clear();
  }
  return *this;
}

bool DbStatement::Allocate(const DbConnection& connection) {
  Free();
  // Indicators of an earlier handle must not answer for columns of the new one.
  indicators_.clear();
  parameterIndicators_.clear();
  if (!connection.IsOpen()) {
    last_ = SQL_INVALID_HANDLE;
    return false;
  }
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  last_ = SQLAllocHandle(SQL_HANDLE_STMT, connection.Handle(), &stmt);
  // Only plain success keeps the handle. Any other result leaves this object without a handle and
  // with that result in last_.
  if (last_ != SQL_SUCCESS) {
    // Success with info still hands out a live handle that nobody else frees.
    if (last_ == SQL_SUCCESS_WITH_INFO && stmt != SQL_NULL_HSTMT) {
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    return false;
  }
  if (stmt == SQL_NULL_HSTMT) {
    last_ = SQL_INVALID_HANDLE;
    return false;
  }
  stmt_ = stmt;
  return true;
}

bool DbStatement::Execute(const char* text) {
  // One execution per allocation, since executed_ is reset only by Free or Allocate. A live handle
  // refused here reports SQL_ERROR, and a missing handle reports SQL_INVALID_HANDLE.
  if (stmt_ == SQL_NULL_HSTMT || executed_ || text == nullptr) {
    last_ = stmt_ == SQL_NULL_HSTMT ? SQL_INVALID_HANDLE : SQL_ERROR;
    return false;
  }
  executed_ = true;
  last_ = SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS);
  if (DbSucceeded(last_)) return true;
  const SQLRETURN failed = last_;
  // A failed execution frees the handle but keeps the failure code, so LastResult still explains
  // it. Running again needs a new Allocate.
  Free();
  last_ = failed;
  return false;
}

bool DbStatement::BindColumn(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer,
                             SQLLEN size) {
  if (stmt_ == SQL_NULL_HSTMT) {
    last_ = SQL_INVALID_HANDLE;
    return false;
  }
  if (column == 0) {  // the bookmark column is never used
    last_ = SQL_ERROR;
    return false;
  }
  // The indicator starts as null data, so a column read before any fetch fills it reports null.
  SQLLEN& indicator = indicators_[column];
  indicator = SQL_NULL_DATA;
  last_ = SQLBindCol(stmt_, column, cType, buffer, size, &indicator);
  return DbSucceeded(last_);
}

bool DbStatement::BindTextBuffer(SQLUSMALLINT column, char* buffer, std::size_t size) {
  // A zero-length buffer could not even hold the terminating zero, so it is refused before
  // binding.
  if (size == 0) {
    last_ = SQL_ERROR;
    return false;
  }
  return BindColumn(column, SQL_C_CHAR, buffer, static_cast<SQLLEN>(size));
}

bool DbStatement::BindUInt32(SQLUSMALLINT column, std::uint32_t& value) {
  // The buffer length passed is 0 because ODBC ignores it for fixed-size C types such as this one.
  return BindColumn(column, SQL_C_ULONG, &value, 0);
}

bool DbStatement::BindInt32(SQLUSMALLINT column, std::int32_t& value) {
  return BindColumn(column, SQL_C_SLONG, &value, 0);
}

bool DbStatement::BindDouble(SQLUSMALLINT column, double& value) {
  return BindColumn(column, SQL_C_DOUBLE, &value, 0);
}

bool DbStatement::BindTimestamp(SQLUSMALLINT column, SQL_TIMESTAMP_STRUCT& value) {
  return BindColumn(column, SQL_C_TYPE_TIMESTAMP, &value, 0);
}

bool DbStatement::BindReturnValue(std::int32_t& value) {
  if (stmt_ == SQL_NULL_HSTMT) {
    last_ = SQL_INVALID_HANDLE;
    return false;
  }
  // The return value is parameter 1, bound for output. Its indicator is stored apart from the
  // column indicators and starts as null data.
  SQLLEN& indicator = parameterIndicators_[1];
  indicator = SQL_NULL_DATA;
  last_ = SQLBindParameter(stmt_, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0,
                           &indicator);
  return DbSucceeded(last_);
}

bool DbStatement::Fetch() {
  if (stmt_ == SQL_NULL_HSTMT) {
    last_ = SQL_INVALID_HANDLE;
    return false;
  }
  last_ = SQLFetch(stmt_);
  return DbSucceeded(last_);
}

void DbStatement::Free() {
  if (stmt_ != SQL_NULL_HSTMT) {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = SQL_NULL_HSTMT;
  }
  // Clearing executed_ lets a statement that is allocated again run once more.
  executed_ = false;
  // Indicators stay readable after freeing: a return value is read then.
}

SQLLEN DbStatement::Indicator(SQLUSMALLINT column) const {
  const auto it = indicators_.find(column);
  // A column that was never bound reads as null.
  return it == indicators_.end() ? SQL_NULL_DATA : it->second;
}

bool DbStatement::ReturnValueIsNull() const {
  const auto it = parameterIndicators_.find(1);
  // When no return value was bound, or the driver never set one, this reports null.
  return it == parameterIndicators_.end() || it->second == SQL_NULL_DATA;
}

SQLRETURN RunChange(const DbConnection& connection, const char* text) {
  DbStatement statement;
  if (!statement.Allocate(connection)) return SQL_ERROR;
  // The result of Execute is not checked here, because LastResult carries it in either case,
  // including SQL_ERROR for a null text.
  statement.Execute(text);
  return statement.LastResult();
}

SQLRETURN CallProcedure(const DbConnection& connection, const char* text,
                        std::int32_t& returnValue) {
  DbStatement statement;
  if (!statement.Allocate(connection)) return SQL_ERROR;
  // A local copy is bound, so the caller's value changes only when the driver actually delivers a
  // non-null return value.
  std::int32_t value = returnValue;
  if (!statement.BindReturnValue(value)) return SQL_ERROR;
  // On failure the caller's returnValue keeps what it held on entry.
  if (!statement.Execute(text)) return statement.LastResult();
  const SQLRETURN executed = statement.LastResult();
  for (int i = 0; i < kMaxResultsDrained; ++i) {
    if (!DbSucceeded(SQLMoreResults(statement.Handle()))) break;
  }
  // The statement is freed before the return value is read. Free leaves the parameter indicators
  // in place, so ReturnValueIsNull still answers.
  statement.Free();
  if (!statement.ReturnValueIsNull()) returnValue = value;
  // The result reported is that of the execution. The results drained above do not change it.
  return executed;
}
