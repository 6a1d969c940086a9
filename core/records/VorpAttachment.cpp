/*
 * Builds attachment values and converts them to and from JSON. A value made by the full
 * constructor has hadSourceFile filled in, while decode starts from an empty value and takes over
 * what the JSON holds, so the two can differ for the same attachment.
 */
#include "records/VorpAttachment.h"

namespace tessaly {

// The last initialiser reads the member sourcePath, since the parameter has been moved from by
// then; sourcePath must therefore stay declared before hadSourceFile. A given false is kept,
// because the test is whether a value was passed, not what it is. transferFinished is no
// parameter: it stays absent until the caller sets it.
VorpAttachment::VorpAttachment(std::string guid_, std::optional<std::string> sourcePath_,
                               std::optional<std::string> originalFilename_, std::optional<std::string> mimeType_,
                               int64_t totalBytes_, std::string owner_, std::vector<std::string> seenIn_,
                               std::optional<std::string> messageGUID_, std::optional<bool> hadSourceFile_)
    : guid(std::move(guid_)),
      sourcePath(std::move(sourcePath_)),
      originalFilename(std::move(originalFilename_)),
      mimeType(std::move(mimeType_)),
      totalBytes(totalBytes_),
      owner(std::move(owner_)),
      seenIn(std::move(seenIn_)),
      messageGUID(std::move(messageGUID_)),
      hadSourceFile(hadSourceFile_ ? hadSourceFile_ : std::optional<bool>(sourcePath.has_value())) {}

// The date form is unnamed because an attachment has no date to write.
Json JsonCodec<VorpAttachment>::encode(const VorpAttachment& a, DateForm) {
  Json j = Json::object();
  j["guid"] = a.guid;
  JsonWrite::optional(j, "sourcePath", a.sourcePath);
  JsonWrite::optional(j, "originalFilename", a.originalFilename);
  JsonWrite::optional(j, "mimeType", a.mimeType);
  j["totalBytes"] = a.totalBytes;
  j["owner"] = a.owner;
  j["seenIn"] = a.seenIn;
  JsonWrite::optional(j, "messageGUID", a.messageGUID);
  JsonWrite::optional(j, "hadSourceFile", a.hadSourceFile);
  JsonWrite::optional(j, "transferFinished", a.transferFinished);
  return j;
}

VorpAttachment JsonCodec<VorpAttachment>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "an attachment");
  VorpAttachment a;
  a.guid = JsonRead::string(j, "guid");
  a.sourcePath = JsonRead::optionalString(j, "sourcePath");
  a.originalFilename = JsonRead::optionalString(j, "originalFilename");
  a.mimeType = JsonRead::optionalString(j, "mimeType");
  a.totalBytes = JsonRead::int64(j, "totalBytes");
  a.owner = JsonRead::string(j, "owner");
  a.seenIn = JsonRead::strings(j, "seenIn");
  a.messageGUID = JsonRead::optionalString(j, "messageGUID");
  // An entry with a sourcePath but no hadSourceFile stays undecided here, where the constructor
  // would have made it true.
  a.hadSourceFile = JsonRead::optionalBoolean(j, "hadSourceFile");
  a.transferFinished = JsonRead::optionalBoolean(j, "transferFinished");
  return a;
}

}  // namespace tessaly
