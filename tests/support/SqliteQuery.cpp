/*
 * Runs SQL for tests and gives results as text, either on the caller's handle or on a file opened
 * for one call. The damage functions use those file queries to find page positions, and write with
 * a plain stream only after the connection is closed. SQLite counts pages from 1, so page p starts
 * at (p - 1) * pageSize. Both refuse a file with a -wal beside it, since the log could hold newer
 * pages than the file.
 */
#include "support/SqliteQuery.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tessaly::test {

std::vector<SqlRow> queryAll(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in the text is compiled. A failed prepare leaves the statement null,
  // so there is nothing to finalize before the throw.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error("prepare " + sql + ": " + sqlite3_errmsg(db));
  std::vector<SqlRow> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    SqlRow row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      // The text is fetched before its length, because this call may convert the value and
      // sqlite3_column_bytes then counts the converted bytes. Passing the length keeps embedded
      // zero bytes.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      if (text == nullptr)
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
    }
    rows.push_back(std::move(row));
  }
  // Copied before the finalize, which may replace the connection's message.
  const std::string message = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw std::runtime_error("step " + sql + ": " + message);
  return rows;
}

std::string queryValue(sqlite3* db, const std::string& sql) {
  const std::vector<SqlRow> rows = queryAll(db, sql);
  if (rows.empty() || rows[0].empty()) return "";
  // A column holding the text NULL reads the same as a real NULL here.
  return rows[0][0].value_or("NULL");
}

namespace {

// An existing database file, opened to read and write.
sqlite3* openFile(const std::string& path) {
  sqlite3* db = nullptr;
  // Without the create flag a missing file is an error, not a new empty database. A failed open
  // usually still yields a handle, which carries the message and must be closed.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : "no handle";
    sqlite3_close(db);
    throw std::runtime_error("open " + path + ": " + message);
  }
  return db;
}

}  // namespace

std::vector<SqlRow> queryFile(const std::string& path, const std::string& sql) {
  sqlite3* db = openFile(path);
  try {
    std::vector<SqlRow> rows = queryAll(db, sql);
    sqlite3_close(db);
    return rows;
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
}

void execFile(const std::string& path, const std::string& sql) {
  sqlite3* db = openFile(path);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // Both sources of the text are gone after the free and the close below, so it is copied first.
  const std::string message = error != nullptr ? error : sqlite3_errmsg(db);
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("exec " + sql + " on " + path + ": " + message);
}

void damageRootPage(const std::string& path, const std::string& table) {
  if (std::filesystem::exists(path + "-wal")) throw std::runtime_error("damageRootPage: a log beside " + path);
  const int64_t pageSize = std::stoll(*queryFile(path, "PRAGMA page_size").at(0).at(0));
  // With a root page of 5 and pages of 4096 bytes, the write starts at byte 16384. An unknown
  // table gives no row, and at(0) throws.
  const int64_t page =
      std::stoll(*queryFile(path, "SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'").at(0).at(0));
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * pageSize);
  // These bytes cover the page's b-tree header, whose first byte is the page type; 0xFF is not a
  // valid one.
  const std::string garbage(64, '\xff');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  if (!file) throw std::runtime_error("damageRootPage: could not write " + path);
}

// Keeps everything up to the highest root or schema page, including row pages that happen to lie
// before it. Finding the schema's pages needs an SQLite built with the dbstat table.
void damageBehindSchema(const std::string& path) {
  if (std::filesystem::exists(path + "-wal")) throw std::runtime_error("damageBehindSchema: a log beside " + path);
  const int64_t pageSize = std::stoll(*queryFile(path, "PRAGMA page_size").at(0).at(0));
  // The schema's own pages may lie after a root page (it grew after the
  // tables were made).
  const int64_t lastRoot = std::stoll(*queryFile(path,
                                                 "SELECT max((SELECT max(rootpage) FROM sqlite_master), "
                                                 "(SELECT coalesce(max(pageno), 1) FROM dbstat WHERE name IN ('sqlite_master', 'sqlite_schema')))")
                                          .at(0)
                                          .at(0));
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(lastRoot * pageSize);
  // With 10 pages of 4096 bytes and 4 as the last page kept, bytes 16384 to 40959 are overwritten
  // and the file keeps its length. If the last page kept ends the file, this is empty and nothing
  // changes.
  const std::string garbage(static_cast<size_t>(std::max<int64_t>(0, size - lastRoot * pageSize)), 'Z');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  if (!file) throw std::runtime_error("damageBehindSchema: could not write " + path);
}

}  // namespace tessaly::test
