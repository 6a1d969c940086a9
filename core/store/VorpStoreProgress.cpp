// The archive's own record of how far it has read each source.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/Iso8601.h"
#include "store/VorpStore.h"
#include "store/VorpStoreRows.h"

namespace tessaly {

using VorpStoreRows::failure;
using VorpStoreRows::stepFailed;

namespace {

// The bit of the file header's user version that is set while the file
// owes a rebuild that leaves out the pages of a record taken out of the
// schema. The header is written in the same transaction as the schema, and
// it has no page of its own that damage could take away and so block the
// rebuild for good.
constexpr int64_t kRebuildOwedFlag = 1;

// How older builds marked the same: a table of one page, which this build
// never reads (its own damage would stop the rebuild) but takes out of the
// schema with the records it stands for.
constexpr const char* kOlderRebuildMarker = "source_progress_rebuild_owed";

int64_t userVersion(sqlite3* db) {
  SqliteStatement s(db, "PRAGMA user_version;");
  if (!s.ok()) throw failure("userVersion prepare: ", db);
  if (s.step() != SQLITE_ROW) throw failure("userVersion step: ", db);
  return s.columnInt64(0);
}

bool hasOlderRebuildMarker(sqlite3* db) { return VorpStoreRows::hasTable(db, kOlderRebuildMarker); }

// The table that holds each computer's records: this build's, or in an
// archive opened only to look, the one builds before it kept them in where
// that names computers. Empty when there is none.
std::string ownedTable(sqlite3* db, const char* current, const char* earlier) {
  if (VorpStoreRows::hasTable(db, current)) return current;
  if (VorpStoreRows::hasColumn(db, earlier, "machine_id")) return earlier;
  return {};
}

// The earlier rows as recorded: "<rowid> <guid>" lines. A guid holds no
// line break (Messages makes them of letters, digits and dashes); one that
// does is not recorded, and a line that does not read is skipped.
std::string earlierRowsText(const std::vector<std::pair<int64_t, std::string>>& rows) {
  std::string text;
  for (const auto& [rowID, guid] : rows) {
    if (guid.find('\n') != std::string::npos) continue;
    text += std::to_string(rowID) + " " + guid + "\n";
  }
  return text;
}

std::vector<std::pair<int64_t, std::string>> earlierRowsFrom(const std::optional<std::string>& text) {
  std::vector<std::pair<int64_t, std::string>> rows;
  if (!text) return rows;
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(at, end - at);
    at = end + 1;
    const size_t space = line.find(' ');
    if (space == std::string::npos || space == 0 || space > 19) continue;
    const std::string number = line.substr(0, space);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    rows.emplace_back(std::stoll(number), line.substr(space + 1));
  }
  return rows;
}

}  // namespace

bool VorpStore::rebuildOwed() {
  return (userVersion(db()) & kRebuildOwedFlag) != 0 || hasOlderRebuildMarker(db());
}

std::map<std::string, std::map<std::string, VorpStore::SourceProgress>> VorpStore::everySourceProgress() {
  std::map<std::string, std::map<std::string, SourceProgress>> out;
  // An archive opened only to look is not brought up to date: records of
  // an older build name no computer, or lie in the table builds before
  // these tables kept them in, and one made before the rules were recorded
  // has no such column.
  const std::string table = ownedTable(db(), VorpStoreRows::progressTable, "source_progress");
  if (table.empty()) return out;
  const auto column = [&](const char* name) {
    return VorpStoreRows::hasColumn(db(), table, name) ? std::string(name) : std::string("NULL");
  };
  SqliteStatement s(db(), "SELECT source_id, date_watermark, rowid_watermark, rowid_guid, " + column("filter_rules") +
                              ", " + column("kept_out_recorded") + ", machine_id, " + column("earlier_rows") + ", " +
                              column("kept_out_basis") + ", " + column("host_mark") + ", " + column("rowid_digest") +
                              " FROM " + table + ";");
  if (!s.ok()) throw failure("sourceProgress prepare: ", db());
  int rc = SQLITE_ROW;
  while ((rc = s.step()) == SQLITE_ROW) {
    SourceProgress p{s.columnText(0), s.columnOptionalInt64(1), s.columnOptionalInt64(2), s.columnOptionalText(3),
                     s.columnOptionalText(4), !s.columnOptionalInt64(5).has_value()};
    p.earlierRows = earlierRowsFrom(s.columnOptionalText(7));
    p.keptOutBasis = s.columnOptionalText(8);
    p.hostMark = s.columnOptionalText(9);
    p.rowDigest = s.columnOptionalText(10);
    out[s.columnText(6)].emplace(p.sourceID, std::move(p));
  }
  if (stepFailed(rc)) throw failure("sourceProgress step: ", db());
  return out;
}

std::map<std::string, VorpStore::SourceProgress> VorpStore::sourceProgress(const std::string& machineID,
                                                                           const std::optional<std::string>& hostMark) {
  std::map<std::string, std::map<std::string, SourceProgress>> every = everySourceProgress();
  const auto mine = every.find(machineID);
  if (mine == every.end()) return {};
  if (hostMark) std::erase_if(mine->second, [&](const auto& entry) { return entry.second.hostMark != hostMark; });
  return std::move(mine->second);
}

std::set<std::string> VorpStore::sourcesRecorded() {
  std::set<std::string> ids;
  for (const char* table : {VorpStoreRows::progressTable, "source_progress", VorpStoreRows::unownedProgressTable}) {
    if (!VorpStoreRows::hasTable(db(), table)) continue;
    SqliteStatement s(db(), std::string("SELECT DISTINCT source_id FROM ") + table + ";");
    if (!s.ok()) throw failure("sourcesRecorded prepare: ", db());
    int rc = SQLITE_ROW;
    while ((rc = s.step()) == SQLITE_ROW) ids.insert(s.columnText(0));
    if (stepFailed(rc)) throw failure("sourcesRecorded step: ", db());
  }
  return ids;
}

bool VorpStore::recordSourceProgress(const std::string& machineID, const std::vector<SourceProgress>& progress,
                                     TimePoint at, const std::optional<std::string>& hostMark) {
  if (progress.empty()) return false;
  // The result code is taken where the write fails: the rollback clears it.
  int failedCode = SQLITE_OK;
  const auto write = [&] {
    inTransaction([&] {
      const std::string progressTable = VorpStoreRows::progressTable;
      const std::string keptOutTable = VorpStoreRows::keptOutTable;
      SqliteStatement s(db(), "INSERT OR REPLACE INTO " + progressTable +
                                  " (source_id, date_watermark, rowid_watermark, rowid_guid, recorded_at, "
                                  "filter_rules, kept_out_recorded, machine_id, earlier_rows, kept_out_basis, "
                                  "host_mark, rowid_digest) VALUES (?,?,?,?,?,?,1,?,?,?,?,?);");
      SqliteStatement forget(db(), "DELETE FROM " + keptOutTable + " WHERE source_id = ? AND machine_id = ?;");
      // A guid kept out again keeps what decided it this time.
      SqliteStatement keep(db(), "INSERT OR REPLACE INTO " + keptOutTable +
                                     " (source_id, guid, machine_id, decided_by) VALUES (?,?,?,?);");
      SqliteStatement drop(db(),
                           "DELETE FROM " + keptOutTable + " WHERE source_id = ? AND machine_id = ? AND guid = ?;");
      if (!s.ok() || !forget.ok() || !keep.ok() || !drop.ok()) {
        failedCode = sqlite3_extended_errcode(db());
        throw failure("recordSourceProgress prepare: ", db());
      }
      const std::string recordedAt = Iso8601::format(at);
      for (const SourceProgress& p : progress) {
        s.reset();
        s.bind(1, std::string_view(p.sourceID));
        s.bind(2, p.dateWatermark);
        s.bind(3, p.rowIDWatermark);
        s.bind(4, p.rowIDGuid);
        s.bind(5, std::string_view(recordedAt));
        s.bind(6, p.filterRules);
        s.bind(7, std::string_view(machineID));
        const std::string earlier = earlierRowsText(p.earlierRows);
        s.bind(8, p.earlierRows.empty() ? std::optional<std::string>() : std::optional<std::string>(earlier));
        s.bind(9, p.keptOutBasis);
        s.bind(10, hostMark);
        s.bind(11, p.rowDigest);
        if (s.step() != SQLITE_DONE) {
          failedCode = sqlite3_extended_errcode(db());
          throw failure("recordSourceProgress step: ", db());
        }
        if (!p.keptOut) continue;
        if (!p.keptOutAdds) {
          forget.reset();
          forget.bind(1, std::string_view(p.sourceID));
          forget.bind(2, std::string_view(machineID));
          if (forget.step() != SQLITE_DONE) {
            failedCode = sqlite3_extended_errcode(db());
            throw failure("recordSourceProgress kept out: ", db());
          }
        }
        for (const std::string& guid : p.keptOutAdds ? p.keptOutGone : std::vector<std::string>{}) {
          drop.reset();
          drop.bind(1, std::string_view(p.sourceID));
          drop.bind(2, std::string_view(machineID));
          drop.bind(3, std::string_view(guid));
          if (drop.step() != SQLITE_DONE) {
            failedCode = sqlite3_extended_errcode(db());
            throw failure("recordSourceProgress kept out: ", db());
          }
        }
        for (const std::string& guid : *p.keptOut) {
          keep.reset();
          keep.bind(1, std::string_view(p.sourceID));
          keep.bind(2, std::string_view(guid));
          keep.bind(3, std::string_view(machineID));
          const auto decided = p.keptOutRecords.find(guid);
          keep.bind(4, decided != p.keptOutRecords.end() ? std::optional<std::string>(decided->second)
                                                          : std::optional<std::string>());
          if (keep.step() != SQLITE_DONE) {
            failedCode = sqlite3_extended_errcode(db());
            throw failure("recordSourceProgress kept out: ", db());
          }
        }
      }
    });
  };
  try {
    write();
    return false;
  } catch (const VorpError&) {
    if (!isDamage(failedCode)) throw;
  }
  // A damaged page only the write reaches: the record is set aside as one
  // that cannot be read is, and written anew.
  setSourceProgressAside();
  write();
  return true;
}

std::vector<std::string> VorpStore::keptOutOf(const std::string& machineID, const std::string& sourceID) {
  std::vector<std::string> guids;
  // An archive opened only to look is not brought up to date.
  const std::string table = ownedTable(db(), VorpStoreRows::keptOutTable, "source_kept_out");
  if (table.empty()) return guids;
  SqliteStatement s(db(), "SELECT guid FROM " + table + " WHERE source_id = ? AND machine_id = ?;");
  if (!s.ok()) throw failure("keptOutOf prepare: ", db());
  s.bind(1, std::string_view(sourceID));
  s.bind(2, std::string_view(machineID));
  int rc = SQLITE_ROW;
  while ((rc = s.step()) == SQLITE_ROW) guids.push_back(s.columnText(0));
  if (stepFailed(rc)) throw failure("keptOutOf step: ", db());
  return guids;
}

std::vector<bool> VorpStore::holdsFrom(const std::string& sourceID, const std::vector<std::string>& guids) {
  std::vector<bool> held(guids.size(), false);
  if (guids.empty()) return held;
  // Looked up in guid order, then read in row order: the pages of the guid
  // index and of the table are met in order, each about once.
  std::vector<size_t> byGuid(guids.size());
  for (size_t i = 0; i < guids.size(); ++i) byGuid[i] = i;
  std::sort(byGuid.begin(), byGuid.end(), [&](size_t a, size_t b) { return guids[a] < guids[b]; });
  // In one read transaction: a statement of its own would take and drop
  // the locks for each guid, which costs more than the lookup.
  readAtOneMoment([&] { heldIn(sourceID, guids, byGuid, held); });
  return held;
}

void VorpStore::heldIn(const std::string& sourceID, const std::vector<std::string>& guids,
                       const std::vector<size_t>& byGuid, std::vector<bool>& held) {
  std::vector<std::pair<int64_t, size_t>> rows;  // (archive row, asked at)
  {
    SqliteStatement s(db(), "SELECT rowid FROM message WHERE guid = ?;");
    if (!s.ok()) throw failure("holdsFrom prepare: ", db());
    for (const size_t i : byGuid) {
      s.reset();
      s.bind(1, std::string_view(guids[i]));
      const int rc = s.step();
      if (rc == SQLITE_ROW)
        rows.emplace_back(s.columnInt64(0), i);
      else if (stepFailed(rc))
        throw failure("holdsFrom step: ", db());
    }
  }
  std::sort(rows.begin(), rows.end());
  {
    SqliteStatement s(db(), "SELECT instr(',' || seen_in || ',', ',' || ? || ',') > 0 FROM message WHERE rowid = ?;");
    if (!s.ok()) throw failure("holdsFrom prepare: ", db());
    for (const auto& [row, i] : rows) {
      s.reset();
      s.bind(1, std::string_view(sourceID));
      s.bind(2, row);
      const int rc = s.step();
      if (rc == SQLITE_ROW)
        held[i] = s.columnInt64(0) != 0;
      else if (stepFailed(rc))
        throw failure("holdsFrom step: ", db());
    }
  }
}

std::vector<std::pair<std::string, std::optional<std::string>>> VorpStore::keptOutRecordsOf(
    const std::string& machineID, const std::string& sourceID,
    const std::function<bool(std::optional<std::string_view> record)>& wanted) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  // An archive opened only to look is not brought up to date.
  const std::string table = ownedTable(db(), VorpStoreRows::keptOutTable, "source_kept_out");
  if (table.empty()) return out;
  const std::string decided = VorpStoreRows::hasColumn(db(), table, "decided_by") ? "decided_by" : "NULL";
  SqliteStatement s(db(),
                    "SELECT guid, " + decided + " FROM " + table + " WHERE source_id = ? AND machine_id = ?;");
  if (!s.ok()) throw failure("keptOutRecordsOf prepare: ", db());
  s.bind(1, std::string_view(sourceID));
  s.bind(2, std::string_view(machineID));
  int rc = SQLITE_ROW;
  while ((rc = s.step()) == SQLITE_ROW) {
    if (wanted) {
      // Looked at in place: most are left, and none of those is copied.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
      const std::optional<std::string_view> record =
          text ? std::optional<std::string_view>(
                     std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(s.get(), 1))))
               : std::nullopt;
      if (!wanted(record)) continue;
    }
    out.emplace_back(s.columnText(0), s.columnOptionalText(1));
  }
  if (stepFailed(rc)) throw failure("keptOutRecordsOf step: ", db());
  return out;
}

bool VorpStore::keptOutAny(const std::string& machineID, const std::string& sourceID) {
  const std::string table = ownedTable(db(), VorpStoreRows::keptOutTable, "source_kept_out");
  if (table.empty()) return false;
  SqliteStatement s(db(), "SELECT 1 FROM " + table + " WHERE machine_id = ? AND source_id = ? LIMIT 1;");
  if (!s.ok()) throw failure("keptOutAny prepare: ", db());
  s.bind(1, std::string_view(machineID));
  s.bind(2, std::string_view(sourceID));
  const int rc = s.step();
  if (stepFailed(rc)) throw failure("keptOutAny step: ", db());
  return rc == SQLITE_ROW;
}

std::vector<std::optional<std::string>> VorpStore::keptOutRecordsFor(const std::string& machineID,
                                                                     const std::string& sourceID,
                                                                     const std::vector<std::string>& guids) {
  std::vector<std::optional<std::string>> out(guids.size());
  const std::string table = ownedTable(db(), VorpStoreRows::keptOutTable, "source_kept_out");
  if (table.empty() || guids.empty() || !VorpStoreRows::hasColumn(db(), table, "decided_by")) return out;
  readAtOneMoment([&] {
    SqliteStatement s(db(),
                      "SELECT decided_by FROM " + table + " WHERE machine_id = ? AND source_id = ? AND guid = ?;");
    if (!s.ok()) throw failure("keptOutRecordsFor prepare: ", db());
    for (size_t i = 0; i < guids.size(); ++i) {
      s.reset();
      s.bind(1, std::string_view(machineID));
      s.bind(2, std::string_view(sourceID));
      s.bind(3, std::string_view(guids[i]));
      const int rc = s.step();
      if (rc == SQLITE_ROW)
        out[i] = s.columnOptionalText(0);
      else if (stepFailed(rc))
        throw failure("keptOutRecordsFor step: ", db());
    }
  });
  return out;
}

std::vector<std::string> VorpStore::setAsideSourceProgress() {
  SqliteStatement s(db(),
                    "SELECT name FROM sqlite_master WHERE type = 'table' AND (name = 'source_progress_damaged' OR "
                    "name GLOB 'source_progress_damaged_[0-9]*') ORDER BY name;");
  if (!s.ok()) throw failure("setAsideSourceProgress prepare: ", db());
  std::vector<std::string> names;
  int rc = SQLITE_ROW;
  while ((rc = s.step()) == SQLITE_ROW) names.push_back(s.columnText(0));
  if (stepFailed(rc)) throw failure("setAsideSourceProgress step: ", db());
  return names;
}

bool VorpStore::holdsReadOf(const std::string& sourceID) {
  // This build's records, and those an earlier build keeps where it reads
  // them (an archive opened only to look may have no others).
  const bool earlier = VorpStoreRows::hasTable(db(), "source_progress");
  const bool owned = VorpStoreRows::hasTable(db(), VorpStoreRows::progressTable);
  if ((!owned && !earlier) || !setAsideSourceProgress().empty()) return true;
  std::vector<std::string> asked{"SELECT 1 FROM ingest_run WHERE source_id = ? LIMIT 1;"};
  if (owned) asked.push_back(std::string("SELECT 1 FROM ") + VorpStoreRows::progressTable + " WHERE source_id = ?;");
  if (earlier) asked.emplace_back("SELECT 1 FROM source_progress WHERE source_id = ?;");
  if (VorpStoreRows::hasTable(db(), VorpStoreRows::unownedProgressTable))
    asked.push_back(std::string("SELECT 1 FROM ") + VorpStoreRows::unownedProgressTable + " WHERE source_id = ?;");
  for (const std::string& sql : asked) {
    SqliteStatement s(db(), sql);
    if (!s.ok()) throw failure("holdsReadOf prepare: ", db());
    s.bind(1, std::string_view(sourceID));
    const int rc = s.step();
    if (rc == SQLITE_ROW) return true;
    if (stepFailed(rc)) throw failure("holdsReadOf step: ", db());
  }
  return false;
}

VorpStore::SetAsideRemoval VorpStore::removeSetAsideSourceProgress() {
  const std::vector<std::string> aside = setAsideSourceProgress();
  const bool olderMarker = hasOlderRebuildMarker(db());
  bool owed = olderMarker || (userVersion(db()) & kRebuildOwedFlag) != 0;
  SetAsideRemoval removal;
  if (aside.empty() && !owed) return removal;

  // Dropped where its pages can be read to be freed.
  std::vector<std::string> unreadable;
  for (const std::string& table : aside) {
    // The result code is taken where the drop fails: the rollback clears it.
    int failedCode = SQLITE_OK;
    try {
      inTransaction([&] {
        if (sqlite3_exec(db(), ("DROP TABLE \"" + table + "\";").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
          failedCode = sqlite3_extended_errcode(db());
          throw failure("removeSetAsideSourceProgress drop: ", db());
        }
      });
      removal.changed = true;
    } catch (const VorpError&) {
      if (!isDamage(failedCode)) throw;
      unreadable.push_back(table);
    }
  }
  // An older build's marker leaves with them, unread, so that damage of
  // its own page cannot stop the rebuild it stands for.
  if (olderMarker) unreadable.emplace_back(kOlderRebuildMarker);

  // The rest leave the schema (the table and its key), bumping the schema's
  // version as any change of it does so that every connection reads it
  // again; the rebuild then copies what the schema reaches, and nothing of
  // theirs. Their pages stay in the file until a rebuild ends, so the
  // rebuild is recorded as owed in the file header in the same transaction:
  // a kill or a failure before it ends leaves that record for the next
  // removal.
  if (!unreadable.empty()) {
    inTransaction([&] {
      exec("PRAGMA user_version = " + std::to_string(userVersion(db()) | kRebuildOwedFlag) + ";");
      exec("PRAGMA writable_schema = ON;");
      try {
        SqliteStatement s(db(), "DELETE FROM sqlite_master WHERE tbl_name = ?;");
        if (!s.ok()) throw failure("removeSetAsideSourceProgress schema prepare: ", db());
        for (const std::string& table : unreadable) {
          s.reset();
          s.bind(1, std::string_view(table));
          if (s.step() != SQLITE_DONE) throw failure("removeSetAsideSourceProgress schema step: ", db());
        }
        SqliteStatement version(db(), "PRAGMA schema_version;");
        if (!version.ok() || version.step() != SQLITE_ROW)
          throw failure("removeSetAsideSourceProgress schema version: ", db());
        const int64_t next = version.columnInt64(0) + 1;
        version.reset();
        exec("PRAGMA schema_version = " + std::to_string(next) + ";");
      } catch (...) {
        exec("PRAGMA writable_schema = OFF;");
        throw;
      }
      exec("PRAGMA writable_schema = OFF;");
    });
    removal.changed = true;
    owed = true;
  }

  if (owed) {
    try {
      exec("VACUUM;");
    } catch (const VorpError&) {
      if (!isDamage(sqlite3_extended_errcode(db()))) throw;
      // Damage that the rebuild reads stops it for as long as it lasts: the
      // rebuild stays owed. The check names the damage where it can say
      // more than the rebuild did.
      const std::string stopped = sqliteMessage(db());
      const QuickCheck check = quickCheck();
      removal.damageElsewhere = check.verdict == QuickCheck::Verdict::damaged ? check.detail : stopped;
      removal.rebuildOwed = true;
      return removal;
    }
    // The rebuild keeps the header's user version: the record of it is
    // cleared once it has ended.
    removal.changed = true;
    inTransaction(
        [&] { exec("PRAGMA user_version = " + std::to_string(userVersion(db()) & ~kRebuildOwedFlag) + ";"); });
    return removal;
  }

  // Every record dropped, and its pages freed: a check that still fails
  // finds damage elsewhere, which a rebuild may leave out (an index is
  // built anew from its table). Nothing of the records is left to retry.
  const QuickCheck check = quickCheck();
  if (check.verdict != QuickCheck::Verdict::damaged) return removal;
  try {
    exec("VACUUM;");
  } catch (const VorpError&) {
    removal.damageElsewhere = check.detail;
  }
  return removal;
}

void VorpStore::forgetSourceProgress(const std::string& machineID, const std::vector<std::string>& sourceIDs) {
  if (sourceIDs.empty()) return;
  inTransaction([&] {
    SqliteStatement s(
        db(), std::string("DELETE FROM ") + VorpStoreRows::progressTable + " WHERE source_id = ? AND machine_id = ?;");
    if (!s.ok()) throw failure("forgetSourceProgress prepare: ", db());
    for (const std::string& id : sourceIDs) {
      s.reset();
      s.bind(1, std::string_view(id));
      s.bind(2, std::string_view(machineID));
      if (s.step() != SQLITE_DONE) throw failure("forgetSourceProgress step: ", db());
    }
  });
}

}  // namespace tessaly
