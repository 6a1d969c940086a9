/*
 * Works out why a folder that is safe to delete is still kept, and carries the whole report to
 * JSON and back. The kept reasons are derived from the report's fields on each call and never
 * stored, so the JSON holds those fields and not the sentences. removalOffered rests on
 * keptBecause: a reason added there also withdraws the offer. The codec leaves out lists and flags
 * that are empty or false, and reading puts their defaults back.
 */
#include "analysis/SourceDeletionReport.h"

namespace tessaly {

// The reasons don't exclude one another: a folder that is in use and also blocked gets two
// entries, in the order of the checks below. Each inner vector is one reason, and its strings are
// that reason's lines.
std::vector<std::vector<std::string>> SourceDeletionReport::keptBecause() const {
  std::vector<std::vector<std::string>> out;
  // Without this, a folder that is not safe to delete would also get "kept" lines. It also means
  // that an empty result alone does not say that removal is offered.
  if (verdict != DeletionVerdict::safeToDelete) return out;
  if (inUse)
    // Messages writes there all day: nothing that arrives after this check
    // is in any archive, so removing it loses those.
    out.push_back({"kept: no rm line for this folder: this is the Messages folder in use: what arrives after this "
                   "check is in no archive \u2014 remove older copies and backups instead"});
  if (keptAsLastCopy)
    // The script is advice taken whole: run to its end, it must still leave
    // every message in a registered folder besides the vorp.
    out.push_back({"kept: no rm line for this folder. The other folders that hold its messages are offered",
                   "for removal in this script; if every rm line were run, messages would be left only in",
                   "the vorp. This folder stays as their copy."});
  if (!blockedBy.empty()) {
    // The folder is another row's too, and that row says it must stay.
    std::string ids;
    // The separator goes before each id but the first, so "a" and "b" become "a, b".
    for (const std::string& id : blockedBy) ids += (ids.empty() ? "" : ", ") + id;
    out.push_back({"kept: no rm line for this folder. It is registered as " + ids + " too, listed under BLOCKED."});
  }
  if (!holdsWhatStays.empty()) {
    // An rm of the folder would take its whole tree.
    std::vector<std::string> lines{"kept: no rm line for this folder. What stays lies inside it:"};
    // These lines extend the same reason: two places inside the folder give one entry of three
    // lines, not three entries.
    for (const std::string& what : holdsWhatStays) lines.push_back("  " + what);
    out.push_back(std::move(lines));
  }
  return out;
}

// Both tests are needed, because keptBecause is also empty for a verdict other than safe to
// delete.
bool SourceDeletionReport::removalOffered() const {
  return verdict == DeletionVerdict::safeToDelete && keptBecause().empty();
}

// The date form goes unnamed because the report has no dates. A key added here needs its
// counterpart in decode, or the value is lost on the way back.
Json JsonCodec<SourceDeletionReport>::encode(const SourceDeletionReport& r, DateForm) {
  Json j = Json::object();
  j["sourceID"] = r.sourceID;
  j["owner"] = r.owner;
  j["path"] = r.path;
  j["format"] = r.format;
  j["messagesInSource"] = r.messagesInSource;
  j["messagesInVorp"] = r.messagesInVorp;
  j["messagesUniqueToSource"] = r.messagesUniqueToSource;
  j["attachmentsInSource"] = r.attachmentsInSource;
  j["attachmentsInVorp"] = r.attachmentsInVorp;
  j["attachmentsUniqueToSource"] = r.attachmentsUniqueToSource;
  j["attachmentsHashVerified"] = r.attachmentsHashVerified;
  j["verdict"] = DeletionVerdicts::rawValue(r.verdict);
  j["reasons"] = r.reasons;
  JsonWrite::optional(j, "approximateBytes", r.approximateBytes);
  // From here on, a field at its default is left out. Decode starts from a fresh report, so a
  // missing key and an empty list or false flag come back as the same value.
  if (!r.sameFolderIDs.empty()) j["sameFolderIDs"] = r.sameFolderIDs;
  if (!r.otherPaths.empty()) j["otherPaths"] = r.otherPaths;
  if (!r.heldElsewhereBy.empty()) j["heldElsewhereBy"] = r.heldElsewhereBy;
  if (r.keptAsLastCopy) j["keptAsLastCopy"] = true;
  if (!r.blockedBy.empty()) j["blockedBy"] = r.blockedBy;
  if (!r.holdsWhatStays.empty()) j["holdsWhatStays"] = r.holdsWhatStays;
  if (r.inUse) j["inUse"] = true;
  return j;
}

SourceDeletionReport JsonCodec<SourceDeletionReport>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "a source's deletion report");
  SourceDeletionReport r;
  r.sourceID = JsonRead::string(j, "sourceID");
  r.owner = JsonRead::string(j, "owner");
  r.path = JsonRead::string(j, "path");
  r.format = JsonRead::string(j, "format");
  r.messagesInSource = JsonRead::int64(j, "messagesInSource");
  r.messagesInVorp = JsonRead::int64(j, "messagesInVorp");
  r.messagesUniqueToSource = JsonRead::int64(j, "messagesUniqueToSource");
  r.attachmentsInSource = JsonRead::int64(j, "attachmentsInSource");
  r.attachmentsInVorp = JsonRead::int64(j, "attachmentsInVorp");
  r.attachmentsUniqueToSource = JsonRead::int64(j, "attachmentsUniqueToSource");
  r.attachmentsHashVerified = JsonRead::int64(j, "attachmentsHashVerified");
  const std::string verdictText = JsonRead::string(j, "verdict");
  auto verdict = DeletionVerdicts::fromRawValue(verdictText);
  // An unfamiliar verdict fails the whole decode and does not fall back to the field's default,
  // unknown, which would pass for a real result.
  if (!verdict) throw JsonDecodeError("\"" + verdictText + "\" is not a deletion verdict");
  r.verdict = *verdict;
  r.reasons = JsonRead::strings(j, "reasons");
  r.approximateBytes = JsonRead::optionalInt64(j, "approximateBytes");
  // The keys that encode may omit are looked up only when present; the ones above are read
  // unconditionally.
  if (j.contains("sameFolderIDs")) r.sameFolderIDs = JsonRead::strings(j, "sameFolderIDs");
  if (j.contains("otherPaths")) r.otherPaths = JsonRead::strings(j, "otherPaths");
  if (j.contains("heldElsewhereBy")) r.heldElsewhereBy = JsonRead::strings(j, "heldElsewhereBy");
  if (j.contains("keptAsLastCopy")) r.keptAsLastCopy = JsonRead::boolean(j, "keptAsLastCopy");
  if (j.contains("blockedBy")) r.blockedBy = JsonRead::strings(j, "blockedBy");
  if (j.contains("holdsWhatStays")) r.holdsWhatStays = JsonRead::strings(j, "holdsWhatStays");
  if (j.contains("inUse")) r.inUse = JsonRead::boolean(j, "inUse");
  return r;
}

}  // namespace tessaly
