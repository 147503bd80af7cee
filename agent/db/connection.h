// One connection to the courier database, opened with the process-wide
// settings and closed (disconnected and freed) when the object goes away.
// A connection belongs to the worker thread that opened it.
#pragma once

#include "platform/odbc_api.h"

#include <string>

class DbConnection {
 public:
  // Login time-out of every connection, in seconds.
  static constexpr SQLULEN kLoginTimeoutSeconds = 20;

  DbConnection() = default;
  ~DbConnection() { Close(); }
  DbConnection(DbConnection&& other) noexcept;
  DbConnection& operator=(DbConnection&& other) noexcept;
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  // Allocates a connection from g_hEnv and connects with g_szDsn, g_szUid and
  // g_szPwd. An open connection is closed first. False (and nothing kept)
  // when there is no environment, a setting lacks its terminating zero, or
  // the allocation or connect fails; then, when diagnostic is given, it
  // receives why: "[SQLSTATE] message" of the first ODBC diagnostic record,
  // or the agent's own words when there is none.
  bool Open(std::string* diagnostic = nullptr);
  // Takes over a connection that the caller allocated and connected itself
  // (the update program connects with its own settings and reads the
  // diagnostics of a failed connect). An open connection is closed first.
  void Adopt(SQLHDBC connected);
  // Disconnects and frees; does nothing when not open.
  void Close();

  bool IsOpen() const { return dbc_ != SQL_NULL_HDBC; }
  SQLHDBC Handle() const { return dbc_; }

 private:
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

// The changes run on one connection between construction and Commit, taken
// as one: autocommit is off meanwhile, and what was not committed is rolled
// back when the object goes away. When the driver refuses autocommit off,
// active() is false and every change commits on its own, as without it.
class DbTransaction {
 public:
  // REQUIRES: connection is open and outlives this object.
  explicit DbTransaction(const DbConnection& connection);
  ~DbTransaction();
  DbTransaction(const DbTransaction&) = delete;
  DbTransaction& operator=(const DbTransaction&) = delete;

  bool active() const { return active_; }
  // Commits what ran since construction; false when the commit failed (the
  // driver then rolled everything back). Ends the transaction either way.
  bool Commit();
  // Undoes what ran since construction. Ends the transaction.
  void Rollback();

 private:
  // Ends the transaction (commit or rollback) and turns autocommit back on.
  bool End(bool commit);

  SQLHDBC dbc_;
  bool active_ = false;
};
