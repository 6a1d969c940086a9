#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaly::test {

using SqlRow = std::vector<std::optional<std::string>>;

// Every row of a statement, each column as text (absent for NULL). Throws
// with SQLite's message when the statement fails.
std::vector<SqlRow> queryAll(sqlite3* db, const std::string& sql);

// The first column of the first row; "NULL" for NULL, "" when there is no row.
std::string queryValue(sqlite3* db, const std::string& sql);

// The same on a database file opened just for the query.
std::vector<SqlRow> queryFile(const std::string& path, const std::string& sql);

// Runs one or more statements on a database file opened just for them, as
// another program writing it would. Throws with SQLite's message when the
// file cannot be opened or a statement fails.
void execFile(const std::string& path, const std::string& sql);

// Overwrites the start of the root page of `table` in the database file at
// `path`, as damage would; the file must hold every page (no write-ahead log
// beside it, as a closed archive leaves it). Throws otherwise.
void damageRootPage(const std::string& path, const std::string& table);

// Overwrites every page after the last root page (the schema's pages and
// every table's root stay, the rows behind them are gone), as damage would;
// the same conditions as above.
void damageBehindSchema(const std::string& path);

}  // namespace tessaly::test
