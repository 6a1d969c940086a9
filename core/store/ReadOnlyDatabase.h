#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The one way to read a SQLite file this system does not own (a Messages
// database, a phone backup's sms.db or Manifest.db). The file is opened
// read-only and immutable, so it is never locked, written or given journal
// files. One statement runs at a time; each result row goes to a callback and
// is dropped before the next step, so memory does not grow with the data.
//
// An instance lives for one read, on one thread. Failures throw VorpError.
class ReadOnlyDatabase {
 public:
  // One result row, valid only inside the callback that receives it.
  struct Row {
    sqlite3_stmt* stmt;

    // NULL is absent; text is read up to its first NUL byte, ill-formed UTF-8
    // replaced by U+FFFD.
    std::optional<std::string> string(int column) const;
    // The same with every byte of the text, a NUL and what follows it
    // included: a message's text is kept whole, as it is shown.
    std::optional<std::string> wholeString(int column) const;
    std::optional<int64_t> int64(int column) const;
    // NULL is false; otherwise whether the integer value is non-zero.
    bool boolean(int column) const;
    // NULL and a zero-length blob are absent.
    std::optional<std::vector<uint8_t>> blob(int column) const;
  };

  using RowCallback = std::function<void(const Row&)>;

  // How the file is opened. `privateCopy` is only for a copy this process
  // made in its own private folder (see LiveDatabaseCopy): it is opened
  // read-only but not immutable, so SQLite applies the copied write-ahead log.
  enum class OpenMode { immutable, privateCopy };

  // Throws VorpError::sourceUnreachable(path) when nothing is at the path
  // (SQLite is not called), VorpError::sqlite("open <path>: <reason>") when
  // SQLite refuses it.
  explicit ReadOnlyDatabase(std::string path, OpenMode mode = OpenMode::immutable);
  ~ReadOnlyDatabase();
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

  // The path exactly as given (not escaped).
  const std::string& path() const { return path_; }
  // How it was opened: another connection to the same file opens it alike.
  OpenMode mode() const { return mode_; }

  // Compiles the first statement of `sql`, binds the texts at 1, 2, ... and
  // hands every row to `each`. Errors: "prepare: <msg> [<sql>]" and
  // "step: <msg>" as VorpError::sqlite; a callback's exception passes on
  // unchanged and stops the stepping. The statement is finalised on every path.
  void query(const std::string& sql, const std::vector<std::string>& bind, const RowCallback& each);

  // Only tables count; a view or index of that name gives false. The name
  // matches as SQLite matches it, without regard to ASCII case.
  bool tableExists(const std::string& table);
  // Column 0 of the last row as an integer; absent with no row or NULL.
  std::optional<int64_t> scalarInt(const std::string& sql);
  // Column 0 of the last row as text; absent with no row or NULL.
  std::optional<std::string> scalarString(const std::string& sql, const std::vector<std::string>& bind = {});
  // Column 0 of every row as text (NULLs left out), of a statement compiled
  // on its first use here and kept until the connection closes, so that a
  // lookup made many times is compiled once. Fails as query().
  std::vector<std::string> lookUpStrings(const std::string& sql, const std::string& bind);
  // The same statement kept, every row handed to `each`.
  void lookUp(const std::string& sql, const std::string& bind, const RowCallback& each);
  // The lines PRAGMA quick_check gives: exactly {"ok"} for a sound file.
  // A file too damaged to check fails like any statement.
  std::vector<std::string> quickCheck();
  // Names ordered as SQLite matches them: without regard to ASCII case, so
  // that a probe for a column finds it however the file spells it.
  struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using ColumnNames = std::set<std::string, NoCaseLess>;
  // The column names of a table; empty when it does not exist. `table` is
  // placed into the statement unchanged: pass only the program's own names.
  ColumnNames columns(const std::string& table);
  // The name of an index of `table` that holds every row by `column` first
  // (not partial, not on an expression); absent when there is none.
  std::optional<std::string> indexLeadingWith(const std::string& table, const std::string& column);
  // A name as a statement quotes it: the file names its indexes and
  // columns, so they are quoted whatever they hold.
  static std::string quotedName(const std::string& name);

  // The "file:" URI the immutable open uses for `path`.
  static std::string immutableURI(const std::string& path);

 private:
  // Steps a prepared statement to its end, each row to `each`.
  void stepAll(sqlite3_stmt* stmt, const RowCallback& each);

  std::string path_;
  OpenMode mode_;
  sqlite3* handle_ = nullptr;
  std::map<std::string, sqlite3_stmt*> kept_;  // lookUp()'s statements
};

}  // namespace tessaly
