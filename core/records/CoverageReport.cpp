/*
 * Maps a run's report to and from its JSON object, handing each source and gap to the list helpers
 * with the same DateForm as the report's own date. The two functions mirror each other, so a new
 * field needs a line in both. Three fields are left out of both: listOrStatusNotSynced,
 * sharedFolderRefusals and identityNotice come back from decode() as false, empty and none,
 * whatever the run had set.
 */
#include "records/CoverageReport.h"

namespace tessaly {

Json JsonCodec<CoverageReport>::encode(const CoverageReport& r, DateForm form) {
  Json j = Json::object();
  j["generatedAt"] = JsonWrite::date(r.generatedAt, form);
  j["sources"] = toJsonList(r.sources, form);
  j["gaps"] = toJsonList(r.gaps, form);
  j["totalUniqueMessages"] = r.totalUniqueMessages;
  j["totalRowsRead"] = r.totalRowsRead;
  j["duplicatesCollapsed"] = r.duplicatesCollapsed;
  j["newThisRun"] = r.newThisRun;
  j["corroboratedMessages"] = r.corroboratedMessages;
  j["attachmentsVerified"] = r.attachmentsVerified;
  j["attachmentsMissing"] = r.attachmentsMissing;
  j["attachmentsChecked"] = r.attachmentsChecked;
  j["attachmentsTotal"] = r.attachmentsTotal;
  j["verificationErrors"] = r.verificationErrors;
  JsonWrite::optional(j, "filteredOut", r.filteredOut);
  JsonWrite::optional(j, "attachmentsNotStored", r.attachmentsNotStored);
  JsonWrite::optional(j, "attachmentsAwaited", r.attachmentsAwaited);
  JsonWrite::optional(j, "attachmentsBeingWritten", r.attachmentsBeingWritten);
  // Written only when true, so a missing key means false. decode() relies on this through
  // value_or(false), which also lets it read a file that lacks the key.
  if (r.registryNotSaved) j["registryNotSaved"] = true;
  if (r.archiveNotSynced) j["archiveNotSynced"] = true;
  if (r.archiveDamaged) j["archiveDamaged"] = true;
  if (!r.damagedAttachmentObjects.empty()) j["damagedAttachmentObjects"] = r.damagedAttachmentObjects;
  if (!r.attachmentRepairsNotWritten.empty()) j["attachmentRepairsNotWritten"] = r.attachmentRepairsNotWritten;
  if (!r.filterWarnings.empty()) j["filterWarnings"] = r.filterWarnings;
  return j;
}

CoverageReport JsonCodec<CoverageReport>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a coverage report");
  CoverageReport r;
  r.generatedAt = JsonRead::date(j, "generatedAt", form);
  r.sources = fromJsonList<SourceCoverage>(JsonRead::array(j, "sources"), form);
  r.gaps = fromJsonList<CoverageGap>(JsonRead::array(j, "gaps"), form);
  r.totalUniqueMessages = JsonRead::int64(j, "totalUniqueMessages");
  r.totalRowsRead = JsonRead::int64(j, "totalRowsRead");
  r.duplicatesCollapsed = JsonRead::int64(j, "duplicatesCollapsed");
  r.newThisRun = JsonRead::int64(j, "newThisRun");
  r.corroboratedMessages = JsonRead::int64(j, "corroboratedMessages");
  r.attachmentsVerified = JsonRead::int64(j, "attachmentsVerified");
  r.attachmentsMissing = JsonRead::int64(j, "attachmentsMissing");
  r.attachmentsChecked = JsonRead::int64(j, "attachmentsChecked");
  r.attachmentsTotal = JsonRead::int64(j, "attachmentsTotal");
  r.verificationErrors = JsonRead::strings(j, "verificationErrors");
  // These four stay optional instead of falling back to 0: none says the count was not taken or
  // not recorded, while 0 says it was taken and nothing was found.
  r.filteredOut = JsonRead::optionalInt64(j, "filteredOut");
  r.attachmentsNotStored = JsonRead::optionalInt64(j, "attachmentsNotStored");
  r.attachmentsAwaited = JsonRead::optionalInt64(j, "attachmentsAwaited");
  r.attachmentsBeingWritten = JsonRead::optionalInt64(j, "attachmentsBeingWritten");
  r.registryNotSaved = JsonRead::optionalBoolean(j, "registryNotSaved").value_or(false);
  r.archiveNotSynced = JsonRead::optionalBoolean(j, "archiveNotSynced").value_or(false);
  r.archiveDamaged = JsonRead::optionalBoolean(j, "archiveDamaged").value_or(false);
  // The key is tested before it is looked up, because encode() leaves it out for an empty list. A
  // missing or null key keeps the struct's empty list; anything else goes to JsonRead::strings.
  // The two lists below follow the same rule, unlike verificationErrors, which encode() writes
  // even when empty.
  if (j.contains("damagedAttachmentObjects") && !j["damagedAttachmentObjects"].is_null())
    r.damagedAttachmentObjects = JsonRead::strings(j, "damagedAttachmentObjects");
  if (j.contains("attachmentRepairsNotWritten") && !j["attachmentRepairsNotWritten"].is_null())
    r.attachmentRepairsNotWritten = JsonRead::strings(j, "attachmentRepairsNotWritten");
  if (j.contains("filterWarnings") && !j["filterWarnings"].is_null())
    r.filterWarnings = JsonRead::strings(j, "filterWarnings");
  return r;
}

}  // namespace tessaly
