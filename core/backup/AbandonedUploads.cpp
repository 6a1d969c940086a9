/*
 * Keeps a bounded list of abandoned uploads in memory and mirrors it to a file when there is a
 * path. The constructor fills the list through decode; add and remove change memory first and then
 * have save rewrite the whole file through encode. New entries go to the end, so the front holds
 * the oldest, and that is where trimming cuts.
 */
#include "backup/AbandonedUploads.h"

#include <algorithm>

#include "common/JsonWriter.h"
#include "settings/ConfigFile.h"

namespace tessaly {

AbandonedUploads::AbandonedUploads(std::optional<std::string> path) : path_(std::move(path)) {
  // Without a path the list starts empty and save does nothing, so it lives only as long as this
  // object.
  if (path_) uploads_ = ConfigFile::decodedOrEmpty<std::vector<AbandonedUpload>>(*path_, decode);
  // The file may have been written by anything: it holds no more than this
  // list would have kept.
  if (uploads_.size() > limit) uploads_.erase(uploads_.begin(), uploads_.end() - limit);
}

std::vector<AbandonedUpload> AbandonedUploads::forDestination(const std::string& destinationID) const {
  std::vector<AbandonedUpload> found;
  for (const AbandonedUpload& upload : uploads_)
    if (upload.destinationID == destinationID) found.push_back(upload);
  return found;
}

void AbandonedUploads::add(const AbandonedUpload& upload) { add(std::vector<AbandonedUpload>{upload}); }

// Entries are appended before the next one is compared, so a duplicate within the batch is skipped
// as well.
void AbandonedUploads::add(const std::vector<AbandonedUpload>& uploads) {
  bool added = false;
  for (const AbandonedUpload& upload : uploads) {
    // The comparison takes in the state and the vouch, so one remote key can be listed twice with
    // different checkpoints.
    if (std::find(uploads_.begin(), uploads_.end(), upload) != uploads_.end()) continue;
    uploads_.push_back(upload);
    added = true;
  }
  // A batch that brings nothing new leaves the file untouched.
  if (!added) return;
  // A bound on what a store that never confirms an abort can make this
  // list cost.
  if (uploads_.size() > limit) uploads_.erase(uploads_.begin(), uploads_.end() - limit);
  // Saved after trimming, so the file gets the same bounded list: 66 entries lose the first two
  // and 64 are written.
  save();
}

void AbandonedUploads::remove(const AbandonedUpload& upload) {
  const auto before = uploads_.size();
  // Removes only an entry equal in all its fields; one with the same key but another checkpoint
  // stays.
  std::erase(uploads_, upload);
  if (uploads_.size() != before) save();
}

void AbandonedUploads::save() const {
  if (!path_) return;
  try {
    ConfigFile::writeBytes(*path_, encode(uploads_));
  } catch (const std::exception&) {
    // Ignored by design: memory keeps the list, the next save writes it all.
  }
}

std::string AbandonedUploads::encode(const std::vector<AbandonedUpload>& uploads) {
  Json all = Json::array();
  for (const AbandonedUpload& upload : uploads) {
    Json item{{"destinationID", upload.destinationID}, {"remoteKey", upload.remoteKey}, {"state", toJson(upload.state)}};
    if (upload.vouch) item["vouch"] = *upload.vouch;
    all.push_back(std::move(item));
  }
  return JsonWriter::compact(all);
}

std::vector<AbandonedUpload> AbandonedUploads::decode(std::string_view text) {
  Json all;
  try {
    all = JsonRead::parse(text);
  } catch (const Json::exception& e) {
    // Parse errors are rethrown as JsonDecodeError, so callers have one type to handle for bad
    // text and for a wrong shape.
    throw JsonDecodeError(std::string("the abandoned uploads are not valid JSON (") + e.what() + ")");
  }
  if (!all.is_array()) throw JsonDecodeError("the abandoned uploads are not a list");
  std::vector<AbandonedUpload> uploads;
  for (const Json& item : all) {
    JsonRead::object(item, "an abandoned upload");
    // A vouch that is not a string is read as absent and does not fail the list, unlike an item
    // that is not an object.
    const Json* vouch = JsonRead::optional(item, "vouch");
    uploads.push_back(AbandonedUpload{JsonRead::string(item, "destinationID"), JsonRead::string(item, "remoteKey"),
                                      fromJson<ResumeState>(JsonRead::require(item, "state")),
                                      vouch != nullptr && vouch->is_string()
                                          ? std::optional<std::string>(vouch->get<std::string>())
                                          : std::nullopt});
  }
  return uploads;
}

}  // namespace tessaly
