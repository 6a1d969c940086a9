/*
 * Works out where a source's files lie and converts a source to and from JSON. Both paths come
 * from the source's own path joined with the names its format's facts give, so a format's layout
 * is described in SourceFormat and not here.
 */
#include "records/Source.h"

#include "common/Path.h"

namespace tessaly {

std::string Source::databasePath() const {
  return Path::join(path, SourceFormats::facts(format).databaseFile);
}

std::optional<std::string> Source::attachmentRoot() const {
  const std::optional<std::string_view> folder = SourceFormats::facts(format).attachmentFolder;
  // An empty folder name differs from none: a phone backup has "" and still gets a root, while an
  // HTML export has none and gets nullopt.
  if (!folder) return std::nullopt;
  return Path::join(path, *folder);
}

Json JsonCodec<Source>::encode(const Source& s, DateForm form) {
  Json j = Json::object();
  j["id"] = s.id;
  j["owner"] = s.owner;
  j["path"] = s.path;
  j["format"] = SourceFormats::rawValue(s.format);
  JsonWrite::optional(j, "label", s.label);
  JsonWrite::optional(j, "lastIngestedWatermark", s.lastIngestedWatermark);
  JsonWrite::optional(j, "lastIngestedRowID", s.lastIngestedRowID);
  // The form matters only for this field; the watermark is written as its raw integer.
  JsonWrite::optionalDate(j, "lastIngestedAt", s.lastIngestedAt, form);
  JsonWrite::optional(j, "noteworthy", s.noteworthy);
  return j;
}

Source JsonCodec<Source>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a source");
  Source s;
  s.id = JsonRead::string(j, "id");
  s.owner = JsonRead::string(j, "owner");
  s.path = JsonRead::string(j, "path");
  const std::string formatText = JsonRead::string(j, "format");
  auto format = SourceFormats::fromRawValue(formatText);
  // An unknown format fails the decode; otherwise the source would keep the default,
  // macosMessagesFolder, and databasePath would name the wrong file.
  if (!format) throw JsonDecodeError("\"" + formatText + "\" is not a source format");
  s.format = *format;
  s.label = JsonRead::optionalString(j, "label");
  s.lastIngestedWatermark = JsonRead::optionalInt64(j, "lastIngestedWatermark");
  s.lastIngestedRowID = JsonRead::optionalInt64(j, "lastIngestedRowID");
  s.lastIngestedAt = JsonRead::optionalDate(j, "lastIngestedAt", form);
  s.noteworthy = JsonRead::optionalString(j, "noteworthy");
  return s;
}

}  // namespace tessaly
