#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/VorpStore.h"

namespace penwold {

// The conversation list the browser loaded last, kept while the app runs:
// a browser shown again lists it at once and reads it again in the
// background, instead of showing an empty pane for the seconds a large
// archive's list takes. One list only (the last owner's), and the very list
// the screen shows, shared rather than copied: keeping it costs neither
// memory nor the window's time. Main thread only.
class RecentConversations {
 public:
  using List = std::vector<tessaly::VorpStore::ConversationSummary>;

  // The list last loaded for this owner of this archive root, if it is the
  // one kept.
  std::shared_ptr<const List> find(const std::string& root, const std::string& owner) const;
  void remember(const std::string& root, const std::string& owner, std::shared_ptr<const List> list);

 private:
  std::optional<std::pair<std::string, std::string>> of_;
  std::shared_ptr<const List> list_;
};

}  // namespace penwold
