#include "analysis/SourceDeletionReport.h"

namespace tessaly {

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
  if (!verdict) throw JsonDecodeError("\"" + verdictText + "\" is not a deletion verdict");
  r.verdict = *verdict;
  r.reasons = JsonRead::strings(j, "reasons");
  r.approximateBytes = JsonRead::optionalInt64(j, "approximateBytes");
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
