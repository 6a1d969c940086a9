#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tessaly {

// A SQLite database file another program wrote, and where its write-ahead
// log lies. A log holds committed rows that are not in the database file
// yet, so the two are read together. A Messages database keeps its log
// beside it ("<file>-wal"); a phone backup stores the log under a file id of
// its own, which only the backup's index names.
struct DatabaseFiles {
  std::string database;
  // The log's file, when it is not beside the database.
  std::optional<std::string> log;

  // Implicit, so that a path stands where the files are asked for: its log
  // is beside it.
  DatabaseFiles(std::string path) : database(std::move(path)) {}  // NOLINT(google-explicit-constructor)
  DatabaseFiles(const char* path) : database(path) {}              // NOLINT(google-explicit-constructor)
  DatabaseFiles(std::string path, std::optional<std::string> logFile)
      : database(std::move(path)), log(std::move(logFile)) {}

  // Where the log is looked for: the named file, else beside the database.
  std::string logPath() const { return log ? *log : database + "-wal"; }
};

}  // namespace tessaly
