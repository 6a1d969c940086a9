#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tessaly {

// A SQLite database file another program wrote, and where its write-ahead
// log and its rollback journal lie. A log holds committed rows that are not
// in the database file yet; a journal left by an interrupted write holds the
// committed pages the database file no longer does. So each is read
// together with the database. A Messages database keeps them beside it
// ("<file>-wal", "<file>-journal"); a phone backup stores each under a file
// id of its own, which only the backup's index names.
struct DatabaseFiles {
  std::string database;
  // The log's file, when it is not beside the database.
  std::optional<std::string> log;
  // The journal's file, when it is not beside the database.
  std::optional<std::string> journal;

  // Implicit, so that a path stands where the files are asked for: its log
  // is beside it.
  DatabaseFiles(std::string path) : database(std::move(path)) {}  // NOLINT(google-explicit-constructor)
  DatabaseFiles(const char* path) : database(path) {}              // NOLINT(google-explicit-constructor)
  DatabaseFiles(std::string path, std::optional<std::string> logFile)
      : database(std::move(path)), log(std::move(logFile)) {}

  // Where the log is looked for: the named file, else beside the database
  // file itself, as SQLite keeps it: beside what a link at the database's
  // path leads to.
  std::string logPath() const { return log ? *log : besideFile() + "-wal"; }
  // Where the journal is looked for, likewise.
  std::string journalPath() const { return journal ? *journal : besideFile() + "-journal"; }

 private:
  // The database's path with its links resolved, as far as it exists.
  std::string besideFile() const;
};

}  // namespace tessaly
