#include "testing/odbc/standin.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "testing/odbc/sqlite_schema.h"

#ifndef QORVU_STANDIN_DRIVER_PATH
#error "QORVU_STANDIN_DRIVER_PATH must name the built driver"
#endif

namespace standin {
namespace {

// A null error pointer means the caller does not want the reason, so the text is dropped.
void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

bool WriteFile(const std::string& path, std::string_view content, std::string* error) {
  // The stream state is checked only after close, so a failed open, write or final flush all end
  // up in the same error branch.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) {
    SetError(error, "cannot write " + path + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

// Turns a trigger into the faults-file syntax: {2} gives "2", {2, true} gives "2+", and any nth of
// 0 or below gives "0", which never fires.
std::string TriggerText(const Trigger& t) {
  if (t.nth <= 0) return "0";
  return std::to_string(t.nth) + (t.and_later ? "+" : "");
}

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// The driver manager caches the configuration folder, so one process keeps
// the folder it activated first.
std::string& ActivatedFolder() {
  // Process-wide; empty until the first successful Activate.
  static std::string folder;
  return folder;
}

}  // namespace

std::string_view DriverPath() { return QORVU_STANDIN_DRIVER_PATH; }

bool CreateDatabaseFile(const std::string& path, Database which, bool wal, std::string* error) {
  // The database and its -wal, -shm and -journal side files are all removed first, so the new file
  // cannot pick up a log or journal left by an earlier database at this path.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle is owned even when the open failed, because sqlite3_open_v2 can return a handle
  // together with an error code.
  std::unique_ptr<sqlite3, SqliteCloser> db(raw);
  if (rc != SQLITE_OK) {
    SetError(error, "cannot create " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    return false;
  }
  // Registered before the schema script runs on this connection.
  if (!RegisterSqlServerFunctions(db.get())) {
    SetError(error, "cannot register the collation on " + path);
    return false;
  }
  // The journal mode is set ahead of BEGIN because SQLite cannot change it inside a transaction;
  // WAL mode stays recorded in the file.
  std::string script = wal ? "PRAGMA journal_mode=WAL;" : "";
  // The whole schema goes in one transaction, so a failing script leaves no half-built tables.
  script += "BEGIN;";
  script += which == Database::kQorvu ? QorvuSchemaSql() : PandelSchemaSql();
  script += "COMMIT;";
  char* message = nullptr;
  if (sqlite3_exec(db.get(), script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    SetError(error, "schema of " + path + ": " + (message ? message : "unknown error"));
    sqlite3_free(message);
    return false;
  }
  return true;
}


std::optional<Installation> Installation::Create(std::string_view folder, const Options& options,
                                                 std::string* error) {
  // The paths derived from the folder are written into odbc.ini, so a relative folder is refused
  // here.
  if (folder.empty() || folder.front() != '/') {
    SetError(error, "the installation folder must be an absolute path");
    return std::nullopt;
  }
  // These characters would break the ini file's section header, a key=value line or a connection
  // string's key list.
  if (options.dsn.empty() || options.dsn.find_first_of("[]=;\n") != std::string::npos) {
    SetError(error, "unusable data source name");
    return std::nullopt;
  }
  Installation inst(std::string(folder), options);
  const std::string odbcinst = "[QorvuStandinDriver]\nDescription=Qorvu stand-in courier database\nDriver=" +
                               std::string(DriverPath()) + "\nThreading=0\n";
  std::string odbc = "[" + options.dsn + "]\nDriver=QorvuStandinDriver\nDescription=stand-in courier database\n";
  odbc += "Database=" + inst.qorvu_db() + "\nPandel=" + inst.pandel_db() + "\n";
  odbc += "StatementLog=" + inst.statement_log() + "\nFaults=" + inst.faults_file() + "\n";
  if (!options.password.empty()) odbc += "Password=" + options.password + "\n";
  // Steps run in order and stop at the first failure; files already written stay behind.
  if (!WriteFile(inst.folder_ + "/odbcinst.ini", odbcinst, error) ||
      !WriteFile(inst.folder_ + "/odbc.ini", odbc, error) || !WriteFile(inst.statement_log(), "", error) ||
      !inst.SetFaults(Faults{}, error) || !inst.ResetDatabases(error)) {
    return std::nullopt;
  }
  return inst;
}

bool Installation::Activate(std::string* error) const {
  std::string& active = ActivatedFolder();
  // Calling Activate again for the same folder succeeds and changes nothing.
  if (!active.empty() && active != folder_) {
    SetError(error, "this process already uses the stand-in installation in " + active);
    return false;
  }
  const std::string ini = folder_ + "/odbc.ini";
  // ODBCINSTINI is a file name taken relative to ODBCSYSINI; ODBCINI is given as a full path. The
  // folder is recorded only when all three are set.
  if (::setenv("ODBCSYSINI", folder_.c_str(), 1) != 0 || ::setenv("ODBCINSTINI", "odbcinst.ini", 1) != 0 ||
      ::setenv("ODBCINI", ini.c_str(), 1) != 0) {
    SetError(error, "setenv failed");
    return false;
  }
  active = folder_;
  return true;
}

std::vector<std::string> Installation::EnvironmentForChild() const {
  return {"ODBCSYSINI=" + folder_, "ODBCINSTINI=odbcinst.ini", "ODBCINI=" + folder_ + "/odbc.ini"};
}

bool Installation::ResetDatabases(std::string* error) const {
  // When the qorvu file fails, the pandel file is left untouched.
  return CreateDatabaseFile(qorvu_db(), Database::kQorvu, options_.wal, error) &&
         CreateDatabaseFile(pandel_db(), Database::kPandel, options_.wal, error);
}

std::vector<std::string> Installation::Statements() const {
  // A missing log reads as empty text, which parses to no statements.
  std::ifstream in(statement_log(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return ParseStatementLog(content.str());
}

// A failed truncation is ignored here.
void Installation::ClearStatements() const { WriteFile(statement_log(), "", nullptr); }

bool Installation::SetFaults(const Faults& faults, std::string* error) const {
  // The file holds one key per line, so a line break would end the value early.
  if (faults.fail_execute_containing.find('\n') != std::string::npos) {
    SetError(error, "FailExecuteContaining cannot hold a line break");
    return false;
  }
  // For example fail_execute = {2, true} writes the line "FailExecute=2+".
  std::string text = "FailConnect=" + std::string(faults.fail_connect ? "1" : "0") + "\n";
  text += "FailAllocStmt=" + TriggerText(faults.fail_alloc_stmt) + "\n";
  text += "InfoAllocStmt=" + TriggerText(faults.info_alloc_stmt) + "\n";
  text += "FailExecute=" + TriggerText(faults.fail_execute) + "\n";
  text += "FailFetch=" + TriggerText(faults.fail_fetch) + "\n";
  text += "FailExecuteContaining=" + faults.fail_execute_containing + "\n";
  return WriteFile(faults_file(), text, error);
}

}  // namespace standin
