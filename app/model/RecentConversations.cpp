#include "app/model/RecentConversations.h"

namespace penwold {

const RecentConversations::List* RecentConversations::find(const std::string& root, const std::string& owner) const {
  return of_ && of_->first == root && of_->second == owner ? &list_ : nullptr;
}

void RecentConversations::remember(const std::string& root, const std::string& owner, const List& list) {
  of_.emplace(root, owner);
  list_ = list;
}

}  // namespace penwold
