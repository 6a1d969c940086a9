#pragma once

#include <functional>
#include <string>

namespace tessaly {

// A consistent copy of a live SQLite database, for a copy that leaves the
// process: the archive runs in WAL mode, so its main file alone can lack
// committed pages or hold pages of a transaction in flight.
namespace DatabaseSnapshot {

// Copies the database at `source` with SQLite's online backup into a new
// file created 0600 (it holds message content) beside `destination`, then
// moves it over `destination`. The copy is one read transaction of the
// source: writers may go on meanwhile. A failure removes the temporary file
// and throws VorpError::sqlite, or PlatformError for the file system.
// `stop` is asked between steps of about 16 MiB; yes ends the copy the same
// way with BackupError::cancelled().
void write(const std::string& source, const std::string& destination, const std::function<bool()>& stop = {});

}  // namespace DatabaseSnapshot
}  // namespace tessaly
