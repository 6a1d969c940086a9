#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// Owns a connection; closes it when released.
struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;

// SQLite's message for the connection's last failure ("out of memory" when
// there is no connection).
std::string sqliteMessage(sqlite3* db);

// One prepared statement, finalised on every path. Callers build their own
// error texts from prepareCode() and sqliteMessage().
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool ok() const { return stmt_ != nullptr && prepareCode_ == SQLITE_OK; }
  int prepareCode() const { return prepareCode_; }
  sqlite3_stmt* get() const { return stmt_; }

  // Parameters are numbered from 1, as in SQLite.
  void bind(int index, int64_t value);
  void bind(int index, double value);
  void bind(int index, std::string_view text);
  void bind(int index, const std::optional<std::string>& text);
  void bind(int index, const std::optional<int64_t>& value);
  void bindNull(int index);
  // The bytes as a blob, kept as they are.
  void bindBlob(int index, std::string_view bytes);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // Ready for the next set of bindings.
  void reset();

  // Columns are numbered from 0.
  bool isNull(int column) const;
  int64_t columnInt64(int column) const;
  std::string columnText(int column) const;
  std::optional<std::string> columnOptionalText(int column) const;
  // A column's bytes as stored (a blob or a text), none where NULL.
  std::optional<std::string> columnOptionalBlob(int column) const;
  std::optional<int64_t> columnOptionalInt64(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int prepareCode_ = SQLITE_OK;
};

}  // namespace tessaly
