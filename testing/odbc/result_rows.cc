/*
 * Buffers every row of an already-stepped SQLite statement so the statement can be reset while its
 * rows are still read. Read keeps up to kMemoryRows rows as duplicated values in memory. Past
 * that, StartSpill opens a private temporary database and copies the buffered rows into table r,
 * and Spill appends the rest inside one transaction. Next walks either the memory rows or a
 * rowid-ordered query on r, and the accessors read the current row from whichever store holds it.
 * Read calls Clear first, so one object serves result after result.
 */
#include "testing/odbc/result_rows.h"

#include <string>

namespace standin {

int ResultRows::Read(sqlite3_stmt* s, int rc, sqlite3** failed_db) {
  Clear();
  *failed_db = sqlite3_db_handle(s);
  const int columns = sqlite3_column_count(s);
  if (rc == SQLITE_ROW) {
    // First-row types let Type answer before Next is called.
    for (int i = 0; i < columns; ++i) first_types_.push_back(sqlite3_column_type(s, i));
  }
  while (rc == SQLITE_ROW) {
    if (!spilled_ && memory_.size() < kMemoryRows) {
      Row row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int i = 0; i < columns; ++i) {
        // The duplicate is needed because a column value is only valid until the statement steps
        // again.
        Value v(sqlite3_value_dup(sqlite3_column_value(s, i)));
        if (v == nullptr) return SQLITE_NOMEM;
        row.push_back(std::move(v));
      }
      memory_.push_back(std::move(row));
    } else {
      // Once memory is full, the next row starts the spill, which moves the buffered rows over
      // first; that row and every later one then go straight to the table.
      int spill = spilled_ ? SQLITE_OK : StartSpill(columns);
      if (spill == SQLITE_OK) spill = Spill(s, columns);
      if (spill != SQLITE_OK) {
        *failed_db = spill_db_.get();
        return spill;
      }
    }
    rc = sqlite3_step(s);
  }
  if (rc != SQLITE_DONE) return rc;
  if (spilled_) {
    sqlite3_stmt* read = nullptr;
    int done = sqlite3_exec(spill_db_.get(), "COMMIT", nullptr, nullptr, nullptr);
    if (done == SQLITE_OK) {
      // Rowid order is insertion order, so spilled rows come back in source order.
      done = sqlite3_prepare_v2(spill_db_.get(), "SELECT * FROM r ORDER BY rowid", -1, &read, nullptr);
    }
    // Stored before the check so that whatever prepare produced is owned either way.
    spill_read_.reset(read);
    if (done != SQLITE_OK) {
      *failed_db = spill_db_.get();
      return done;
    }
  }
  // Ends the read transaction; names and declared types stay readable.
  sqlite3_reset(s);
  return SQLITE_DONE;
}

int ResultRows::StartSpill(int columns) {
  if (spill_db_ == nullptr) {
    sqlite3* db = nullptr;
    // "" is a private temporary database, removed when it is closed.
    const int rc = sqlite3_open_v2("", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    // Owning the handle here closes it on the early return below.
    SqliteDb opened(db);
    const int setup = rc != SQLITE_OK ? rc
                                      : sqlite3_exec(db, "PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;PRAGMA cache_size=-256",
                                                     nullptr, nullptr, nullptr);
    // A database that did not open or set up is not kept for the next result.
    if (setup != SQLITE_OK) return setup;
    spill_db_ = std::move(opened);
  }
  // Columns without a declared type keep each value's own type.
  std::string create = "DROP TABLE IF EXISTS r;CREATE TABLE r(";
  std::string insert = "INSERT INTO r VALUES(";
  for (int i = 0; i < columns; ++i) {
    create += (i > 0 ? ",c" : "c") + std::to_string(i);
    insert += i > 0 ? ",?" : "?";
  }
  create += ");BEGIN";
  insert += ")";
  int rc = sqlite3_exec(spill_db_.get(), create.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_stmt* ins = nullptr;
  rc = sqlite3_prepare_v2(spill_db_.get(), insert.c_str(), -1, &ins, nullptr);
  spill_insert_.reset(ins);
  if (rc != SQLITE_OK) return rc;
  // Set before copying, so that if a copy fails Clear still sees the spill and rolls back the open
  // transaction.
  spilled_ = true;
  for (const Row& row : memory_) {
    rc = SpillRow(row);
    if (rc != SQLITE_OK) return rc;
  }
  memory_.clear();
  return SQLITE_OK;
}

int ResultRows::Spill(sqlite3_stmt* from, int columns) {
  sqlite3_stmt* ins = spill_insert_.get();
  // Binds straight from the source row, so no duplicate is made.
  for (int i = 0; i < columns; ++i) sqlite3_bind_value(ins, i + 1, sqlite3_column_value(from, i));
  const int rc = sqlite3_step(ins);
  // Reset lets the same insert run for the next row.
  sqlite3_reset(ins);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int ResultRows::SpillRow(const Row& row) {
  sqlite3_stmt* ins = spill_insert_.get();
  for (std::size_t i = 0; i < row.size(); ++i) sqlite3_bind_value(ins, static_cast<int>(i) + 1, row[i].get());
  const int rc = sqlite3_step(ins);
  sqlite3_reset(ins);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int ResultRows::Next(sqlite3** failed_db) {
  started_ = true;
  // Cleared first so that past the end the accessors return their empty values.
  row_ = nullptr;
  spill_on_row_ = false;
  // A finished statement stepped again would start over.
  if (done_) return SQLITE_DONE;
  if (spilled_) {
    const int rc = sqlite3_step(spill_read_.get());
    spill_on_row_ = rc == SQLITE_ROW;
    if (rc != SQLITE_ROW) done_ = true;
    // failed_db is only touched on a real error, not at the end.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) *failed_db = spill_db_.get();
    return rc;
  }
  if (next_ < memory_.size()) {
    // Points into memory_, valid until Clear.
    row_ = &memory_[next_++];
    return SQLITE_ROW;
  }
  done_ = true;
  return SQLITE_DONE;
}

void ResultRows::Clear() {
  memory_.clear();
  first_types_.clear();
  next_ = 0;
  row_ = nullptr;
  started_ = false;
  done_ = false;
  spill_read_.reset();
  spill_insert_.reset();
  if (spilled_ && spill_db_ != nullptr) {
    // An unfinished spill (a failed read) leaves its transaction open.
    if (sqlite3_get_autocommit(spill_db_.get()) == 0) {
      sqlite3_exec(spill_db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  spilled_ = false;
  spill_on_row_ = false;
}

int ResultRows::Type(int column) const {
  // Before the first Next, a column out of range reads as SQLITE_NULL.
  if (!started_) {
    return column >= 0 && static_cast<std::size_t>(column) < first_types_.size()
               ? first_types_[static_cast<std::size_t>(column)]
               : SQLITE_NULL;
  }
  // The read statement sits on the current row, so its columns are that row.
  if (spill_on_row_) return sqlite3_column_type(spill_read_.get(), column);
  return row_ != nullptr ? sqlite3_value_type((*row_)[static_cast<std::size_t>(column)].get()) : SQLITE_NULL;
}

long long ResultRows::Int64(int column) const {
  if (spill_on_row_) return sqlite3_column_int64(spill_read_.get(), column);
  // With no current row, such as before Next or after the end, this returns 0.
  return row_ != nullptr ? sqlite3_value_int64((*row_)[static_cast<std::size_t>(column)].get()) : 0;
}

double ResultRows::Double(int column) const {
  if (spill_on_row_) return sqlite3_column_double(spill_read_.get(), column);
  return row_ != nullptr ? sqlite3_value_double((*row_)[static_cast<std::size_t>(column)].get()) : 0;
}

const unsigned char* ResultRows::Text(int column) const {
  if (spill_on_row_) return sqlite3_column_text(spill_read_.get(), column);
  // For a spilled row the pointer is SQLite's and lasts until the next Next.
  return row_ != nullptr ? sqlite3_value_text((*row_)[static_cast<std::size_t>(column)].get()) : nullptr;
}

const void* ResultRows::Blob(int column) const {
  if (spill_on_row_) return sqlite3_column_blob(spill_read_.get(), column);
  return row_ != nullptr ? sqlite3_value_blob((*row_)[static_cast<std::size_t>(column)].get()) : nullptr;
}

int ResultRows::Bytes(int column) const {
  if (spill_on_row_) return sqlite3_column_bytes(spill_read_.get(), column);
  return row_ != nullptr ? sqlite3_value_bytes((*row_)[static_cast<std::size_t>(column)].get()) : 0;
}

}  // namespace standin
