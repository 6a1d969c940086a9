#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"

namespace tessaly {

// One attachment row as read from a source.
struct VorpAttachment {
  // The `transfer_state` a Messages database gives a file whose transfer
  // (its download, or its upload when sent) has finished.
  static constexpr int64_t finishedTransferState = 5;

  std::string guid;
  std::optional<std::string> sourcePath;
  std::optional<std::string> originalFilename;
  std::optional<std::string> mimeType;
  int64_t totalBytes = 0;
  std::string owner;
  std::vector<std::string> seenIn;
  std::optional<std::string> messageGUID;
  std::optional<bool> hadSourceFile;
  // Whether the source's database says the file's transfer finished; absent
  // where it has no `transfer_state` column or leaves it NULL. A file shorter
  // than `totalBytes` is then still being written, unless this is true.
  std::optional<bool> transferFinished;

  VorpAttachment() = default;
  // Without a `hadSourceFile`, the attachment had a file exactly when the
  // source names a path for it; so a constructed value always has it set.
  VorpAttachment(std::string guid, std::optional<std::string> sourcePath, std::optional<std::string> originalFilename,
                 std::optional<std::string> mimeType, int64_t totalBytes, std::string owner,
                 std::vector<std::string> seenIn, std::optional<std::string> messageGUID,
                 std::optional<bool> hadSourceFile);

  friend bool operator==(const VorpAttachment&, const VorpAttachment&) = default;
};

template <>
struct JsonCodec<VorpAttachment> {
  static Json encode(const VorpAttachment& a, DateForm form);
  // Does not apply the constructor's rule: a missing key stays absent.
  static VorpAttachment decode(const Json& j, DateForm form);
};

}  // namespace tessaly
