// Owners of SQLite handles for the stand-in driver's sources.
#pragma once

#include <sqlite3.h>

#include <memory>

namespace standin {

struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using SqliteStmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, DbCloser>;

}  // namespace standin
