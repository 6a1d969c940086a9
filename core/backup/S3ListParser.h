#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/TimePoint.h"

#include "backup/RemoteObject.h"

namespace tessaly {

// Readers of the XML answers of S3-compatible storage, over a streaming
// parser: a malformed or cut-off answer yields what was read before the
// fault, never an error. Element names are matched exactly as written (no
// namespace processing).
namespace S3ListParser {

// One page of a ListObjectsV2 answer.
struct Page {
  std::vector<RemoteObject> objects;
  bool isTruncated = false;
  std::optional<std::string> nextContinuationToken;
};

Page parsePage(std::string_view xml);

// One page of a ListMultipartUploads answer: each upload's key, id and
// opening time, and
// where the next page starts.
struct Upload {
  std::string key;
  std::string uploadID;
  // When the store says it was opened (Initiated); none when it says not.
  std::optional<TimePoint> initiated;

  friend bool operator==(const Upload&, const Upload&) = default;
};
struct UploadsPage {
  std::vector<Upload> uploads;
  bool isTruncated = false;
  std::optional<std::string> nextKeyMarker;
  std::optional<std::string> nextUploadIDMarker;
};

// Nothing when the root element is not ListMultipartUploadsResult: a store
// that does not know the request may answer it as another one. Only the
// uploads of exactly `key` are kept, as they are read, so that a page of
// other keys costs nothing; an upload without both a key and an id is left
// out.
std::optional<UploadsPage> parseUploadsPage(std::string_view xml, std::string_view key);

// What an S3 error document says: the trimmed texts of its Code and
// Message.
struct ErrorDocument {
  std::string code;
  std::string message;
};

// The code and message of a document whose root element is "Error" and
// that names a code; nothing for any other text.
std::optional<ErrorDocument> parseError(std::string_view xml);

// The trimmed text of the first element of that name, or nothing.
std::optional<std::string> singleValue(std::string_view element, std::string_view xml);

// An ISO 8601 internet date-time, with or without fractional seconds, "Z" or
// a "+hh:mm" / "-hh:mm" offset.
std::optional<TimePoint> parseInternetDate(std::string_view text);

}  // namespace S3ListParser
}  // namespace tessaly
