/*
 * Creates the table and its rows by running one SQL script on a connection of its own, which is
 * closed before any error is thrown.
 */
#include "support/PaddedDatabase.h"

#include <sqlite3.h>

#include <stdexcept>

namespace tessaly::test {

void writePaddedDatabase(const std::string& path, int mebibytes) {
  std::string sql = "PRAGMA journal_mode=WAL; CREATE TABLE pad(b BLOB);";
  for (int i = 0; i < mebibytes; ++i) sql += "INSERT INTO pad VALUES (randomblob(1048576));";
  sqlite3* db = nullptr;
  int rc = sqlite3_open(path.c_str(), &db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  // Copied before the close, because the text belongs to the connection.
  const std::string message = sqlite3_errmsg(db);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("padding " + path + ": " + message);
}

}  // namespace tessaly::test
