#pragma once

#include <string>

namespace tessaly {

// What two files of one archive tell of their histories. An archive only
// grows: a run adds messages, attachments, their links, the versions of a
// message it finds and one row per source it read, stores attachments'
// files and fills in texts, and none of them is ever removed or emptied. So
// a file that holds every one of these of another holds all the other
// holds: the other is an earlier state of its history (or the same), never
// one that went its own way since they parted.
namespace ArchiveHistory {

// Whether the archive at `archive` holds every message and attachment (by
// guid), every link between them, every version of a message (by guid and
// digest) and every run (by its number, start and source) that the archive
// at `earlier` holds; a text for every message `earlier` has one for; and
// the same file (by its hash) for every attachment `earlier` has stored.
// Both are read without writing. False when either cannot be read: what
// cannot be compared is never taken as held.
bool holdsAllOf(const std::string& archive, const std::string& earlier);

}  // namespace ArchiveHistory
}  // namespace tessaly
