#pragma once

namespace tessaly {

// How this program sets up SQLite itself, once, before its first connection.
namespace SqliteLibrary {

// Turns off SQLite's count of its own memory, which takes one lock shared
// by the whole process at every allocation: with several threads reading
// the archive at once (the counts, the look for files waited for) most of
// their time went to that lock. Nothing here reads the count. Call before
// opening a connection; once SQLite is in use (another part of the process
// opened one first) it changes nothing.
void prepare();

}  // namespace SqliteLibrary
}  // namespace tessaly
