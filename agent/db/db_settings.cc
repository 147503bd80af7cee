/*
 * Defines the process-wide ODBC environment handle and connection settings, and creates or frees
 * the environment. CreateDbEnvironment allocates only while g_hEnv is null, so repeated calls keep
 * one handle.
 */
#include "agent/db/db_settings.h"

#include "platform/odbc_api.h"

SQLHENV g_hEnv = SQL_NULL_HENV;
char g_szDsn[kDsnSize] = {};
char g_szUid[kUidSize] = {};
char g_szPwd[kPwdSize] = {};

namespace {

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

}  // namespace

DbEnvStep AllocateDbEnvironment(SQLHENV* out) {
  SQLHENV env = SQL_NULL_HENV;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) || env == SQL_NULL_HENV) {
    return DbEnvStep::kAllocate;
  }
  // The version must be set before any connection is allocated from it.
  if (!Succeeded(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                               reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_OV_ODBC3)),
                               0))) {
    // The handle is freed on failure, so *out is left untouched and nothing leaks.
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return DbEnvStep::kSetVersion;
  }
  *out = env;
  return DbEnvStep::kDone;
}

bool CreateDbEnvironment() {
  // An existing environment is kept rather than replaced, since connections may already hang off
  // it.
  if (g_hEnv != SQL_NULL_HENV) return true;
  return AllocateDbEnvironment(&g_hEnv) == DbEnvStep::kDone;
}

void FreeDbEnvironment() {
  if (g_hEnv == SQL_NULL_HENV) return;
  SQLFreeHandle(SQL_HANDLE_ENV, g_hEnv);
  // Resetting the handle to null lets a later CreateDbEnvironment allocate again and makes a
  // second free do nothing.
  g_hEnv = SQL_NULL_HENV;
}
