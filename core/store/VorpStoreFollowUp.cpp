// The archive's record of attachment files it still waits for and of damaged
// objects no source could mend.
#include <map>
#include <string>
#include <vector>

#include "store/VorpStore.h"
#include "store/VorpStoreRows.h"

namespace tessaly {

using VorpStoreRows::failure;
using VorpStoreRows::stepFailed;

namespace {

// Whether the table exists: an archive opened for inspection is never given
// the tables its version lacks.
bool hasTable(sqlite3* db, const char* name) {
  SqliteStatement s(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?;");
  if (!s.ok()) throw failure("table lookup prepare: ", db);
  s.bind(1, std::string_view(name));
  const int rc = s.step();
  if (stepFailed(rc)) throw failure("table lookup step: ", db);
  return rc == SQLITE_ROW;
}

}  // namespace

std::vector<VorpStore::AwaitedAttachment> VorpStore::awaitedAttachments() {
  std::vector<AwaitedAttachment> out;
  if (!hasTable(db(), "attachment_awaited")) return out;
  SqliteStatement s(db(),
                    "SELECT w.guid, w.source_id, w.source_path, a.original_filename, a.mime_type "
                    "FROM attachment_awaited w LEFT JOIN attachment a ON a.guid = w.guid ORDER BY w.rowid;");
  if (!s.ok()) throw failure("awaitedAttachments prepare: ", db());
  int rc = SQLITE_ROW;
  while ((rc = s.step()) == SQLITE_ROW)
    out.push_back({s.columnText(0), s.columnText(1), s.columnText(2), s.columnOptionalText(3),
                   s.columnOptionalText(4)});
  if (stepFailed(rc)) throw failure("awaitedAttachments step: ", db());
  return out;
}

void VorpStore::recordAttachmentCopy(const std::vector<std::pair<std::string, std::string>>& hashes,
                                     const std::vector<AwaitedAttachment>& notOnDisk) {
  if (hashes.empty() && notOnDisk.empty()) return;
  inTransaction([&] {
    SqliteStatement set(db(), "UPDATE attachment SET content_hash = ? WHERE guid = ?;");
    if (!set.ok()) throw failure("prepare recordAttachmentCopy: ", db());
    SqliteStatement forget(db(), "DELETE FROM attachment_awaited WHERE guid = ?;");
    if (!forget.ok()) throw failure("prepare recordAttachmentCopy: ", db());
    for (const auto& [guid, hash] : hashes) {
      set.reset();
      set.bind(1, std::string_view(hash));
      set.bind(2, std::string_view(guid));
      if (set.step() != SQLITE_DONE) throw failure("recordAttachmentCopy step: ", db());
      forget.reset();
      forget.bind(1, std::string_view(guid));
      if (forget.step() != SQLITE_DONE) throw failure("recordAttachmentCopy step: ", db());
    }
    SqliteStatement wait(db(),
                         "INSERT INTO attachment_awaited (guid, source_id, source_path) VALUES (?,?,?) "
                         "ON CONFLICT(guid) DO UPDATE SET source_id = excluded.source_id, "
                         "source_path = excluded.source_path;");
    if (!wait.ok()) throw failure("prepare recordAttachmentCopy: ", db());
    for (const AwaitedAttachment& a : notOnDisk) {
      wait.reset();
      wait.bind(1, std::string_view(a.guid));
      wait.bind(2, std::string_view(a.sourceID));
      wait.bind(3, std::string_view(a.sourcePath));
      if (wait.step() != SQLITE_DONE) throw failure("recordAttachmentCopy step: ", db());
    }
  });
}

std::map<std::string, std::string> VorpStore::unmendedObjects() {
  std::map<std::string, std::string> out;
  if (!hasTable(db(), "attachment_unmended")) return out;
  SqliteStatement s(db(), "SELECT hash, sources_state FROM attachment_unmended;");
  if (!s.ok()) throw failure("unmendedObjects prepare: ", db());
  int rc = SQLITE_ROW;
  while ((rc = s.step()) == SQLITE_ROW) out.emplace(s.columnText(0), s.columnText(1));
  if (stepFailed(rc)) throw failure("unmendedObjects step: ", db());
  return out;
}

void VorpStore::recordUnmendedObjects(const std::map<std::string, std::string>& unmended) {
  inTransaction([&] {
    exec("DELETE FROM attachment_unmended;");
    SqliteStatement s(db(), "INSERT INTO attachment_unmended (hash, sources_state) VALUES (?,?);");
    if (!s.ok()) throw failure("recordUnmendedObjects prepare: ", db());
    for (const auto& [hash, state] : unmended) {
      s.reset();
      s.bind(1, std::string_view(hash));
      s.bind(2, std::string_view(state));
      if (s.step() != SQLITE_DONE) throw failure("recordUnmendedObjects step: ", db());
    }
  });
}

}  // namespace tessaly
