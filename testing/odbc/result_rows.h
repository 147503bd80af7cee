// The rows of a result set of the stand-in driver, read to their end when the
// statement is executed and handed out one by one at each fetch.
//
// A database server does not hold back other connections' commits from its
// data files while one connection reads through a long result. SQLite does:
// an open statement keeps its read transaction, and in WAL mode the log
// cannot be restarted behind it, so a program that scans on one connection
// while it writes on another would see the log and its index (mapped into
// the program's memory) grow with every commit of the scan, and every page
// lookup slow down with it. Reading the rows at execution ends the read
// transaction there.
//
// A short result stays in memory; a longer one goes to a private temporary
// database of its own, so that memory does not grow with the result.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "testing/odbc/sqlite_handles.h"

namespace standin {

class ResultRows {
 public:
  ResultRows() = default;
  ResultRows(const ResultRows&) = delete;
  ResultRows& operator=(const ResultRows&) = delete;

  // Reads the rows of statement s, whose first sqlite3_step gave first_rc,
  // to their end, then resets s (its columns' names and types stay
  // readable). Returns SQLITE_DONE, or the code of the step that failed;
  // *failed_db is then the database whose message tells why.
  int Read(sqlite3_stmt* s, int first_rc, sqlite3** failed_db);

  // Moves to the next row: SQLITE_ROW, SQLITE_DONE at the end, or an error
  // code of the temporary database (*failed_db).
  int Next(sqlite3** failed_db);

  void Clear();

  // The current row's values (0-based columns), as sqlite3_column_*
  // gives them. Before the first Next, Type tells the first row's types;
  // after the end, SQLITE_NULL.
  int Type(int column) const;
  long long Int64(int column) const;
  double Double(int column) const;
  const unsigned char* Text(int column) const;
  const void* Blob(int column) const;
  int Bytes(int column) const;

 private:
  struct ValueFree {
    void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
  };
  using Value = std::unique_ptr<sqlite3_value, ValueFree>;
  using Row = std::vector<Value>;

  // Rows kept in memory before a result goes to the temporary database.
  static constexpr std::size_t kMemoryRows = 32;

  int StartSpill(int columns);
  int Spill(sqlite3_stmt* from, int columns);
  int SpillRow(const Row& row);

  std::vector<Row> memory_;
  std::vector<int> first_types_;
  std::size_t next_ = 0;          // index of the next memory row
  const Row* row_ = nullptr;      // current memory row
  bool started_ = false;          // Next was called
  bool done_ = false;             // Next reached the end
  SqliteDb spill_db_;
  SqliteStmt spill_insert_;
  SqliteStmt spill_read_;
  bool spilled_ = false;
  bool spill_on_row_ = false;
};

}  // namespace standin
