/*
 * Counts the ODBC statement handles alive in the test process. Under the linker's --wrap option,
 * the __wrap_ functions receive the calls to SQLAllocHandle and SQLFreeHandle and pass each on to
 * the __real_ one. They record the statement handles handed out and freed in one set guarded by a
 * mutex.
 */
#include "tests/agent/db/statement_handles.h"

#include "platform/odbc_api.h"

#include <mutex>
#include <set>

namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::set<SQLHANDLE>& Live() {
  static std::set<SQLHANDLE> live;
  return live;
}

}  // namespace

std::size_t LiveStatementHandles() {
  std::lock_guard<std::mutex> guard(Lock());
  return Live().size();
}

extern "C" {

SQLRETURN __real_SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output);
SQLRETURN __real_SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle);

SQLRETURN __wrap_SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  const SQLRETURN rc = __real_SQLAllocHandle(type, input, output);
  if (type == SQL_HANDLE_STMT && output != nullptr && *output != SQL_NULL_HANDLE &&
      (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)) {
    std::lock_guard<std::mutex> guard(Lock());
    Live().insert(*output);
  }
  return rc;
}

SQLRETURN __wrap_SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  const SQLRETURN rc = __real_SQLFreeHandle(type, handle);
  // Only a plain SQL_SUCCESS free removes the handle, so a free that reports info leaves it
  // counted.
  if (type == SQL_HANDLE_STMT && rc == SQL_SUCCESS) {
    std::lock_guard<std::mutex> guard(Lock());
    Live().erase(handle);
  }
  return rc;
}

}  // extern "C"
