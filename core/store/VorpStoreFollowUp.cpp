// The archive's record of attachment files it still waits for and of damaged
// objects no source could mend.
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "records/VorpError.h"
#include "store/VorpStore.h"
#include "store/VorpStoreRows.h"

namespace tessaly {

using VorpStoreRows::failure;
using VorpStoreRows::hasColumn;
using VorpStoreRows::hasTable;
using VorpStoreRows::stepFailed;

namespace {

// The states as the table writes them.
constexpr std::string_view kNotLookedFor = "not-looked-for";
// Rows whose text matches none of the other constants read back as this state, so changing a
// spelling here would turn rows already stored under it into files not on disk.
constexpr std::string_view kNotOnDisk = "not-on-disk";
constexpr std::string_view kBeingWritten = "being-written";
constexpr std::string_view kRefused = "refused";

std::string_view stateText(VorpStore::AwaitedState state) {
  switch (state) {
    case VorpStore::AwaitedState::notLookedFor: return kNotLookedFor;
    case VorpStore::AwaitedState::notOnDisk: return kNotOnDisk;
    case VorpStore::AwaitedState::beingWritten: return kBeingWritten;
    case VorpStore::AwaitedState::refused: return kRefused;
  }
  // Reached only for a value outside the four cases; it gives the same answer stateOf gives for a
  // text it does not know.
  return kNotOnDisk;
}

// A text this version does not know is waited for as a file not on disk.
VorpStore::AwaitedState stateOf(std::string_view text) {
  if (text == kNotLookedFor) return VorpStore::AwaitedState::notLookedFor;
  if (text == kBeingWritten) return VorpStore::AwaitedState::beingWritten;
  if (text == kRefused) return VorpStore::AwaitedState::refused;
  return VorpStore::AwaitedState::notOnDisk;
}

// The places beyond the first, as the table keeps them: a JSON list of
// [source id, path] pairs, NULL for none.
std::optional<std::string> placesText(const std::vector<VorpStore::AwaitedAttachment::Place>& places) {
  // NULL and not an empty list, so that a file with a single place leaves the column unset;
  // placesOf turns NULL back into no places.
  if (places.empty()) return std::nullopt;
  Json list = Json::array();
  // The pair order is what placesOf relies on: one further place with source id s2 and path /b is
  // kept as [["s2","/b"]].
  for (const VorpStore::AwaitedAttachment::Place& p : places) list.push_back(Json::array({p.sourceID, p.sourcePath}));
  return list.dump();
}

// The reverse of placesText. It is strict: one entry that is not a pair fails the whole list,
// because skipping it would silently lose a place where the file could still be found.
std::vector<VorpStore::AwaitedAttachment::Place> placesOf(const std::optional<std::string>& text) {
  std::vector<VorpStore::AwaitedAttachment::Place> places;
  if (!text) return places;
  try {
    const Json list = JsonRead::parse(*text);
    if (!list.is_array()) throw JsonDecodeError("not a list");
    for (const Json& p : list) {
      if (!p.is_array() || p.size() != 2) throw JsonDecodeError("not a pair");
      places.push_back({JsonRead::asString(p[0], "source id"), JsonRead::asString(p[1], "path")});
    }
  } catch (const std::exception& e) {
    // Parse and shape errors all leave as a VorpError, the type the store's other failures have.
    // recordAttachmentsNotCopied reads through here too, and there the throw ends its transaction.
    throw VorpError::sqlite(std::string("awaitedAttachments: the places of a file waited for are damaged: ") +
                            e.what());
  }
  return places;
}

// Adds `more` to the places of `a`, each once.
bool addPlaces(VorpStore::AwaitedAttachment& a, const VorpStore::AwaitedAttachment& more) {
  bool added = false;
  const auto add = [&](const std::string& sourceID, const std::string& path) {
    const VorpStore::AwaitedAttachment::Place place{sourceID, path};
    // The main place counts as held as well, so it is not repeated among the further ones. With
    // s1:/a as main place, adding s1:/a changes nothing, while s2:/a is new because both parts
    // must match.
    if ((a.sourceID == sourceID && a.sourcePath == path) ||
        std::find(a.morePlaces.begin(), a.morePlaces.end(), place) != a.morePlaces.end())
      return;
    a.morePlaces.push_back(place);
    added = true;
  };
  add(more.sourceID, more.sourcePath);
  for (const VorpStore::AwaitedAttachment::Place& p : more.morePlaces) add(p.sourceID, p.sourcePath);
  // True only when a place was new, which lets recordAttachmentsNotCopied leave out a write that
  // would change nothing.
  return added;
}

}  // namespace

std::vector<VorpStore::AwaitedAttachment> VorpStore::awaitedAttachments() {
  std::vector<AwaitedAttachment> out;
  // The lowest possible row id and no upper bound make one range of the whole table.
  eachAwaitedAttachment(std::numeric_limits<int64_t>::min(), std::nullopt,
                        [&out](AwaitedAttachment&& a) { out.push_back(std::move(a)); });
  return out;
}

// Splits the table into row id ranges for eachAwaitedAttachment: each bound returned serves as
// `from`, the next one as `to`, and the last range has no `to`. There is at least one bound, and
// at most `parts` of them when `parts` is not zero.
std::vector<int64_t> VorpStore::awaitedAttachmentParts(size_t parts, size_t perPart) {
  if (!hasTable(db(), "attachment_awaited")) return {std::numeric_limits<int64_t>::min()};
  SqliteStatement s(db(), "SELECT count(*), min(rowid), max(rowid) FROM attachment_awaited;");
  if (!s.ok()) throw failure("awaitedAttachmentParts prepare: ", db());
  const int rc = s.step();
  // An aggregate without GROUP BY gives one row even for an empty table, so anything else is a
  // failure.
  if (rc != SQLITE_ROW) throw failure("awaitedAttachmentParts step: ", db());
  const auto rows = static_cast<size_t>(s.columnInt64(0));
  // Uses fewer parts when the rows would not fill them: 250 rows at 100 per part give 2, even if 8
  // were asked for. A perPart of 0 sets no such limit and avoids the division. The inner max keeps
  // the upper limit from falling below the lower one, which std::clamp does not allow.
  parts = std::clamp<size_t>(perPart == 0 ? parts : rows / perPart, 1, std::max<size_t>(parts, 1));
  // The first range starts at the lowest possible id and not at the smallest one found, so a row
  // with a lower id still falls into it.
  std::vector<int64_t> bounds{std::numeric_limits<int64_t>::min()};
  if (parts == 1) return bounds;
  // Row ids grow as files are first waited for and rarely leave gaps of any
  // size, so equal spans of them hold about equal shares.
  const int64_t first = s.columnInt64(1);
  // For ids 1 to 1000 in 4 parts the span is 999 / 4 + 1 = 250, and the bounds after the first are
  // 251, 501 and 751. The added 1 keeps the span above zero, so no two bounds are equal even when
  // the ids lie close together.
  const int64_t span = (s.columnInt64(2) - first) / static_cast<int64_t>(parts) + 1;
  for (size_t i = 1; i < parts; ++i) bounds.push_back(first + span * static_cast<int64_t>(i));
  return bounds;
}

// Hands over the rows with from <= rowid < to in row id order, one at a time. The upper end is
// exclusive so that neighbouring ranges can share a bound without giving a row twice. `each` runs
// while the select is still open.
void VorpStore::eachAwaitedAttachment(int64_t from, std::optional<int64_t> to,
                                      const std::function<void(AwaitedAttachment&&)>& each) {
  if (!hasTable(db(), "attachment_awaited")) return;
  // An archive opened for inspection keeps the table as an older version
  // made it, without states: every file it waits for was not on disk.
  const std::string state = hasColumn(db(), "attachment_awaited", "state") ? "state" : "NULL";
  // Selecting a literal NULL for a column the table lacks keeps the column positions the same for
  // the reading loop below.
  const std::string places = hasColumn(db(), "attachment_awaited", "more_places") ? "more_places" : "NULL";
  const std::string machine = hasColumn(db(), "attachment_awaited", "machine_id") ? "machine_id" : "NULL";
  SqliteStatement s(db(), "SELECT guid, source_id, source_path, " + state + ", " + places + ", " + machine +
                              " FROM attachment_awaited WHERE rowid >= ? AND rowid < ? ORDER BY rowid;");
  if (!s.ok()) throw failure("awaitedAttachments prepare: ", db());
  s.bind(1, from);
  s.bind(2, to.value_or(std::numeric_limits<int64_t>::max()));
  int rc = SQLITE_ROW;
  // The shorter copy is left unset: the table has no column for it, as recordAttachmentCopy puts
  // its hash in the attachment row instead.
  while ((rc = s.step()) == SQLITE_ROW)
    each({s.columnText(0), s.columnText(1), s.columnText(2), stateOf(s.columnText(3)), std::nullopt,
          placesOf(s.columnOptionalText(4)), s.columnOptionalText(5)});
  // The loop ends on any code but a row, so only this check tells a finished read from a broken
  // one; by then `each` may already have been given some rows.
  if (stepFailed(rc)) throw failure("awaitedAttachments step: ", db());
}

// Looks up each guid with one statement used again. A guid without a row is missing from the map,
// so callers must not expect an entry for everything they asked for.
std::map<std::string, VorpStore::AttachmentRef> VorpStore::attachmentRows(const std::vector<std::string>& guids) {
  std::map<std::string, AttachmentRef> out;
  if (guids.empty()) return out;
  SqliteStatement s(db(),
                    "SELECT original_filename, mime_type, total_bytes, content_hash, had_source_file "
                    "FROM attachment WHERE guid = ?;");
  if (!s.ok()) throw failure("attachmentRows prepare: ", db());
  for (const std::string& guid : guids) {
    s.reset();
    s.bind(1, std::string_view(guid));
    const int rc = s.step();
    if (stepFailed(rc)) throw failure("attachmentRows step: ", db());
    if (rc != SQLITE_ROW) continue;
    AttachmentRef row;
    row.guid = guid;
    row.originalFilename = s.columnOptionalText(0);
    row.mimeType = s.columnOptionalText(1);
    row.totalBytes = s.columnOptionalInt64(2).value_or(0);
    row.contentHash = s.columnOptionalText(3);
    // An empty hash means the same as none, which is also how the COALESCE tests in the two
    // recording methods treat it.
    if (row.contentHash && row.contentHash->empty()) row.contentHash.reset();
    // A NULL leaves the field at its default, so that an unknown answer is not taken for a no.
    if (const std::optional<int64_t> had = s.columnOptionalInt64(4)) row.hadSourceFile = *had != 0;
    out.emplace(guid, std::move(row));
  }
  return out;
}

// Records the outcome of a copy: `hashes` pairs a guid with the hash of its stored content and
// ends the wait for it, while `awaited` starts or renews a wait. Both go into one transaction, so
// a file cannot have its hash set and still be waited for because of a failure in between.
void VorpStore::recordAttachmentCopy(const std::vector<std::pair<std::string, std::string>>& hashes,
                                     const std::vector<AwaitedAttachment>& awaited) {
  if (hashes.empty() && awaited.empty()) return;
  inTransaction([&] {
    SqliteStatement set(db(), "UPDATE attachment SET content_hash = ? WHERE guid = ?;");
    if (!set.ok()) throw failure("prepare recordAttachmentCopy: ", db());
    SqliteStatement forget(db(), "DELETE FROM attachment_awaited WHERE guid = ?;");
    if (!forget.ok()) throw failure("prepare recordAttachmentCopy: ", db());
    const auto setHash = [&](const std::string& guid, const std::string& hash) {
      set.reset();
      set.bind(1, std::string_view(hash));
      set.bind(2, std::string_view(guid));
      if (set.step() != SQLITE_DONE) throw failure("recordAttachmentCopy step: ", db());
    };
    // Done before the awaited files, so that a guid in both lists already counts as whole when its
    // shorter copy is considered below.
    for (const auto& [guid, hash] : hashes) {
      setHash(guid, hash);
      forget.reset();
      forget.bind(1, std::string_view(guid));
      if (forget.step() != SQLITE_DONE) throw failure("recordAttachmentCopy step: ", db());
    }
    // A shorter copy never takes the place of a whole one stored before:
    // only a row without a hash, or one waited for already, points at it.
    SqliteStatement whole(db(),
                          "SELECT 1 FROM attachment a WHERE a.guid = ?1 AND COALESCE(a.content_hash, '') != '' "
                          "AND NOT EXISTS (SELECT 1 FROM attachment_awaited w WHERE w.guid = ?1);");
    if (!whole.ok()) throw failure("prepare recordAttachmentCopy: ", db());
    // The upsert overwrites what was known of the file, unlike recordAttachmentsNotCopied, which
    // keeps the state. Updating in place also keeps the row id, on which the reading order and the
    // part bounds rest.
    SqliteStatement wait(db(),
                         "INSERT INTO attachment_awaited (guid, source_id, source_path, state, more_places, "
                         "machine_id) VALUES (?,?,?,?,?,?) ON CONFLICT(guid) DO UPDATE SET "
                         "source_id = excluded.source_id, source_path = excluded.source_path, "
                         "state = excluded.state, more_places = excluded.more_places, "
                         "machine_id = excluded.machine_id;");
    if (!wait.ok()) throw failure("prepare recordAttachmentCopy: ", db());
    for (const AwaitedAttachment& a : awaited) {
      if (a.state == AwaitedState::beingWritten && a.shorterCopy) {
        whole.reset();
        whole.bind(1, std::string_view(a.guid));
        const int rc = whole.step();
        if (stepFailed(rc)) throw failure("recordAttachmentCopy step: ", db());
        // Leaves out the wait as well as the hash, so the file stays recorded as whole.
        if (rc == SQLITE_ROW) continue;
        // A first shorter copy h1 is taken because the row has no hash. A later copy h2 replaces
        // it because the file is waited for by then. Once `hashes` brings h3 the wait is gone, and
        // further shorter copies are passed over.
        setHash(a.guid, *a.shorterCopy);
      }
      wait.reset();
      wait.bind(1, std::string_view(a.guid));
      wait.bind(2, std::string_view(a.sourceID));
      wait.bind(3, std::string_view(a.sourcePath));
      wait.bind(4, stateText(a.state));
      wait.bind(5, placesText(a.morePlaces));
      wait.bind(6, a.machineID);
      if (wait.step() != SQLITE_DONE) throw failure("recordAttachmentCopy step: ", db());
    }
  });
}

// Notes files that were read about but not copied. A new one is recorded as not looked for; one
// already waited for only gains places.
void VorpStore::recordAttachmentsNotCopied(const std::vector<AwaitedAttachment>& read) {
  if (read.empty()) return;
  // One record per file, at every place a source named it.
  std::vector<AwaitedAttachment> files;
  // The keys are views into `read`, which stays unchanged here; views into `files` could dangle
  // when that vector grows.
  std::map<std::string_view, size_t> fileOf;
  for (const AwaitedAttachment& a : read) {
    // The size before the push is the index a new record will get. For a guid met before, emplace
    // changes nothing and yields the earlier index, so the later places join that record.
    const auto [at, isNew] = fileOf.emplace(a.guid, files.size());
    if (isNew)
      files.push_back(a);
    else
      addPlaces(files[at->second], a);
  }
  inTransaction([&] {
    SqliteStatement known(db(), "SELECT source_id, source_path, more_places FROM attachment_awaited WHERE guid = ?;");
    SqliteStatement morePlaces(db(), "UPDATE attachment_awaited SET more_places = ? WHERE guid = ?;");
    // The insert adds no row when the attachment already has a hash, since nothing is left to wait
    // for. A guid without an attachment row passes the test and is recorded.
    SqliteStatement wait(db(),
                         "INSERT INTO attachment_awaited (guid, source_id, source_path, state, more_places, "
                         "machine_id) SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE NOT EXISTS (SELECT 1 FROM attachment a WHERE a.guid = ?1 "
                         "AND COALESCE(a.content_hash, '') != '');");
    if (!known.ok() || !morePlaces.ok() || !wait.ok()) throw failure("prepare recordAttachmentsNotCopied: ", db());
    for (const AwaitedAttachment& a : files) {
      known.reset();
      known.bind(1, std::string_view(a.guid));
      const int rc = known.step();
      if (stepFailed(rc)) throw failure("recordAttachmentsNotCopied step: ", db());
      if (rc == SQLITE_ROW) {
        // Waited for already: its state stays, and it is looked for here too.
        AwaitedAttachment was{a.guid, known.columnText(0), known.columnText(1)};
        was.morePlaces = placesOf(known.columnOptionalText(2));
        if (!addPlaces(was, a)) continue;
        morePlaces.reset();
        morePlaces.bind(1, placesText(was.morePlaces));
        morePlaces.bind(2, std::string_view(a.guid));
        if (morePlaces.step() != SQLITE_DONE) throw failure("recordAttachmentsNotCopied step: ", db());
        continue;
      }
      wait.reset();
      wait.bind(1, std::string_view(a.guid));
      wait.bind(2, std::string_view(a.sourceID));
      wait.bind(3, std::string_view(a.sourcePath));
      // Written whatever state the given record carries.
      wait.bind(4, kNotLookedFor);
      wait.bind(5, placesText(a.morePlaces));
      wait.bind(6, a.machineID);
      if (wait.step() != SQLITE_DONE) throw failure("recordAttachmentsNotCopied step: ", db());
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

// Replaces the whole record, so an empty map clears it. Deleting and inserting in one transaction
// keeps the earlier record if an insert fails.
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
