#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/VorpStore.h"

namespace tessaly {

// The ids that stand for one source: the source's own, and those of every
// other registration of its folder, which can never corroborate it.
class OneSource {
 public:
  explicit OneSource(std::vector<std::string> ids) : ids_(std::move(ids)) {}

  bool registeredOnce() const { return ids_.size() == 1; }
  const std::vector<std::string>& ids() const { return ids_; }

  // Whether a source list names this source, and whether it names another.
  bool namedIn(const std::optional<std::string_view>& seenIn) const;
  bool anotherNamedIn(const std::optional<std::string_view>& seenIn) const;
  bool isOurs(std::string_view id) const;

  // The archived attachment rows of every id of the source, each row once.
  std::vector<VorpStore::AttachmentHash> attachmentHashes(VorpStore& store) const;

 private:
  std::vector<std::string> ids_;
};

}  // namespace tessaly
