#include "store/ReadOnlyDatabase.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/SqliteLibrary.h"
#include "platform/FileSystem.h"
#include "records/VorpError.h"

namespace tessaly {
namespace {

constexpr int kBusyTimeoutMilliseconds = 10000;

// The characters a URL path may hold unescaped. "?" and "#" are not among
// them, so they cannot end the path early, nor ";", which URI readers may
// take for a parameter separator.
bool isPathAllowed(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percentEncodePath(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (isPathAllowed(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Length of the well-formed UTF-8 sequence at p (at most `left` bytes), or 0
// when it is ill-formed. Returns the maximal ill-formed prefix length through
// `bad` so that each maximal subpart becomes one U+FFFD, as the Unicode
// standard recommends.
size_t utf8Sequence(const unsigned char* p, size_t left, size_t& bad) {
  const unsigned char c = p[0];
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF)
    need = 1;
  else if (c == 0xE0)
    need = 2, lo = 0xA0;
  else if (c == 0xED)
    need = 2, hi = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF)
    need = 2;
  else if (c == 0xF0)
    need = 3, lo = 0x90;
  else if (c == 0xF4)
    need = 3, hi = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3)
    need = 3;
  else {
    bad = 1;
    return 0;
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= left) break;
    const unsigned char b = p[i];
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  if (i == need + 1) return i;
  bad = i;
  return 0;
}

std::string repairedUtf8(const char* text, size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  // Fast path: ASCII and well-formed text are copied as they are. Most text
  // is ASCII, checked eight bytes at a time.
  size_t pos = 0;
  for (uint64_t word = 0; pos + sizeof word <= size; pos += sizeof word) {
    std::memcpy(&word, text + pos, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (pos < size) {
    size_t bad = 0;
    const size_t n = utf8Sequence(p + pos, size - pos, bad);
    if (n == 0) break;
    pos += n;
  }
  if (pos == size) return std::string(text, size);
  std::string out(text, pos);
  while (pos < size) {
    size_t bad = 0;
    const size_t n = utf8Sequence(p + pos, size - pos, bad);
    if (n > 0) {
      out.append(text + pos, n);
      pos += n;
    } else {
      out.append("\xEF\xBF\xBD");
      pos += bad;
    }
  }
  return out;
}

struct StatementGuard {
  sqlite3_stmt* stmt = nullptr;
  ~StatementGuard() { sqlite3_finalize(stmt); }
};

}  // namespace

std::optional<std::string> ReadOnlyDatabase::Row::string(int column) const {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return std::nullopt;
  return repairedUtf8(text, std::strlen(text));
}

std::optional<std::string> ReadOnlyDatabase::Row::wholeString(int column) const {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return std::nullopt;
  return repairedUtf8(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

std::optional<int64_t> ReadOnlyDatabase::Row::int64(int column) const {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt, column);
}

bool ReadOnlyDatabase::Row::boolean(int column) const {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return false;
  return sqlite3_column_int64(stmt, column) != 0;
}

std::optional<std::vector<uint8_t>> ReadOnlyDatabase::Row::blob(int column) const {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
  if (bytes == nullptr) return std::nullopt;
  const int size = sqlite3_column_bytes(stmt, column);
  return std::vector<uint8_t>(bytes, bytes + size);
}

std::string ReadOnlyDatabase::immutableURI(const std::string& path) {
  // An absolute path gives "file:///...". A relative one is written without
  // an authority, which SQLite resolves against the current folder; with
  // "file://" its first component would be taken for a host name.
  const std::string encoded = percentEncodePath(path);
  const std::string prefix = !path.empty() && path.front() == '/' ? "file://" : "file:";
  return prefix + encoded + "?immutable=1&mode=ro";
}

ReadOnlyDatabase::ReadOnlyDatabase(std::string path, OpenMode mode) : path_(std::move(path)), mode_(mode) {
  if (!FileSystem::exists(path_)) throw VorpError::sourceUnreachable(path_);
  // SQLite would open a named pipe and wait for a writer for ever.
  if (!FileSystem::isRegularFile(path_)) throw VorpError::sqlite("open " + path_ + ": not a regular file");
  std::string uri = immutableURI(path_);
  if (mode == OpenMode::privateCopy) uri = uri.substr(0, uri.rfind('?')) + "?mode=ro";
  sqlite3* db = nullptr;
  // One connection serves one thread at a time (see the class comment), so
  // SQLite need not lock it on every call: that locking cost a tenth of a
  // large read.
  SqliteLibrary::prepare();
  const int rc =
      sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK && db != nullptr) {
    // Two connections to one private copy (the read and its check on another
    // thread) meet in the log's index: the first to open rebuilds it, and
    // without a wait the other would fail with "database is locked" and the
    // source would be reported damaged.
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
    handle_ = db;
    return;
  }
  std::string reason = db != nullptr ? sqlite3_errmsg(db) : "code " + std::to_string(rc);
  sqlite3_close(db);
  throw VorpError::sqlite("open " + path_ + ": " + reason);
}

ReadOnlyDatabase::~ReadOnlyDatabase() {
  for (const auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
  if (handle_ != nullptr) sqlite3_close(handle_);
}

void ReadOnlyDatabase::query(const std::string& sql, const std::vector<std::string>& bind, const RowCallback& each) {
  StatementGuard guard;
  if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &guard.stmt, nullptr) != SQLITE_OK)
    throw VorpError::sqlite("prepare: " + std::string(sqlite3_errmsg(handle_)) + " [" + sql + "]");
  if (guard.stmt == nullptr) return;  // only white space or comments: nothing to run
  for (size_t i = 0; i < bind.size(); ++i)
    sqlite3_bind_text(guard.stmt, static_cast<int>(i + 1), bind[i].c_str(), -1, SQLITE_TRANSIENT);
  stepAll(guard.stmt, each);
}

void ReadOnlyDatabase::stepAll(sqlite3_stmt* stmt, const RowCallback& each) {
  const Row row{stmt};
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      each(row);
    } else if (rc == SQLITE_DONE) {
      return;
    } else {
      throw VorpError::sqlite("step: " + std::string(sqlite3_errmsg(handle_)));
    }
  }
}

bool ReadOnlyDatabase::tableExists(const std::string& table) {
  bool found = false;
  query("SELECT 1 FROM sqlite_master WHERE type='table' AND name=? LIMIT 1;", {table},
        [&](const Row&) { found = true; });
  // A table spelled in other capitals is the same table to SQLite.
  if (!found)
    query("SELECT 1 FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE LIMIT 1;", {table},
          [&](const Row&) { found = true; });
  return found;
}

std::optional<int64_t> ReadOnlyDatabase::scalarInt(const std::string& sql) {
  std::optional<int64_t> result;
  query(sql, {}, [&](const Row& row) { result = row.int64(0); });
  return result;
}

std::optional<std::string> ReadOnlyDatabase::scalarString(const std::string& sql,
                                                          const std::vector<std::string>& bind) {
  std::optional<std::string> result;
  query(sql, bind, [&](const Row& row) { result = row.string(0); });
  return result;
}

std::vector<std::string> ReadOnlyDatabase::lookUpStrings(const std::string& sql, const std::string& bind) {
  std::vector<std::string> values;
  lookUp(sql, bind, [&](const Row& row) {
    if (std::optional<std::string> value = row.string(0)) values.push_back(std::move(*value));
  });
  return values;
}

void ReadOnlyDatabase::lookUp(const std::string& sql, const std::string& bind, const RowCallback& each) {
  sqlite3_stmt*& stmt = kept_[sql];
  if (stmt == nullptr && sqlite3_prepare_v2(handle_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    kept_.erase(sql);
    throw VorpError::sqlite("prepare: " + std::string(sqlite3_errmsg(handle_)) + " [" + sql + "]");
  }
  if (stmt == nullptr) {  // only white space or comments
    kept_.erase(sql);
    return;
  }
  // Ready for the next lookup on every path, so that no read stays open.
  struct Reset {
    sqlite3_stmt* stmt;
    ~Reset() {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
  } reset{stmt};
  sqlite3_bind_text(stmt, 1, bind.c_str(), -1, SQLITE_TRANSIENT);
  stepAll(stmt, each);
}

std::vector<std::string> ReadOnlyDatabase::quickCheck() {
  std::vector<std::string> lines;
  query("PRAGMA quick_check;", {}, [&](const Row& row) { lines.push_back(row.string(0).value_or("")); });
  return lines;
}

bool ReadOnlyDatabase::NoCaseLess::operator()(std::string_view a, std::string_view b) const {
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return lower(x) < lower(y); });
}

ReadOnlyDatabase::ColumnNames ReadOnlyDatabase::columns(const std::string& table) {
  ColumnNames names;
  query("PRAGMA table_info(" + table + ");", {}, [&](const Row& row) {
    if (auto name = row.string(1)) names.insert(std::move(*name));
  });
  return names;
}

std::optional<std::string> ReadOnlyDatabase::indexLeadingWith(const std::string& table, const std::string& column) {
  return scalarString(
      "SELECT il.name FROM pragma_index_list(?1) il WHERE il.partial = 0 AND "
      "(SELECT ii.name FROM pragma_index_info(il.name) ii WHERE ii.seqno = 0) = ?2 COLLATE NOCASE "
      "ORDER BY il.name LIMIT 1",
      {table, column});
}

std::string ReadOnlyDatabase::quotedName(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

}  // namespace tessaly
