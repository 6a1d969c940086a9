// The archive's own record of how far it has read each source.
#include <map>
#include <string>
#include <vector>

#include "common/Iso8601.h"
#include "store/VorpStore.h"
#include "store/VorpStoreRows.h"

namespace tessaly {

using VorpStoreRows::failure;
using VorpStoreRows::stepFailed;

std::map<std::string, VorpStore::SourceProgress> VorpStore::sourceProgress() {
  SqliteStatement s(db(), "SELECT source_id, date_watermark, rowid_watermark, rowid_guid FROM source_progress;");
  if (!s.ok()) throw failure("sourceProgress prepare: ", db());
  std::map<std::string, SourceProgress> out;
  int rc = SQLITE_ROW;
  while ((rc = s.step()) == SQLITE_ROW) {
    SourceProgress p{s.columnText(0), s.columnOptionalInt64(1), s.columnOptionalInt64(2), s.columnOptionalText(3)};
    out.emplace(p.sourceID, std::move(p));
  }
  if (stepFailed(rc)) throw failure("sourceProgress step: ", db());
  return out;
}

void VorpStore::recordSourceProgress(const std::vector<SourceProgress>& progress, TimePoint at) {
  if (progress.empty()) return;
  inTransaction([&] {
    SqliteStatement s(db(),
                      "INSERT OR REPLACE INTO source_progress "
                      "(source_id, date_watermark, rowid_watermark, rowid_guid, recorded_at) VALUES (?,?,?,?,?);");
    if (!s.ok()) throw failure("recordSourceProgress prepare: ", db());
    const std::string recordedAt = Iso8601::format(at);
    for (const SourceProgress& p : progress) {
      s.reset();
      s.bind(1, std::string_view(p.sourceID));
      s.bind(2, p.dateWatermark);
      s.bind(3, p.rowIDWatermark);
      s.bind(4, p.rowIDGuid);
      s.bind(5, std::string_view(recordedAt));
      if (s.step() != SQLITE_DONE) throw failure("recordSourceProgress step: ", db());
    }
  });
}

void VorpStore::forgetSourceProgress(const std::vector<std::string>& sourceIDs) {
  if (sourceIDs.empty()) return;
  inTransaction([&] {
    SqliteStatement s(db(), "DELETE FROM source_progress WHERE source_id = ?;");
    if (!s.ok()) throw failure("forgetSourceProgress prepare: ", db());
    for (const std::string& id : sourceIDs) {
      s.reset();
      s.bind(1, std::string_view(id));
      if (s.step() != SQLITE_DONE) throw failure("forgetSourceProgress step: ", db());
    }
  });
}

}  // namespace tessaly
