#include "app/model/RecentConversations.h"

namespace penwold {

std::shared_ptr<const RecentConversations::List> RecentConversations::find(const std::string& root,
                                                                            const std::string& owner) const {
  return of_ && of_->first == root && of_->second == owner ? list_ : nullptr;
}

void RecentConversations::remember(const std::string& root, const std::string& owner,
                                   std::shared_ptr<const List> list) {
  of_.emplace(root, owner);
  list_ = std::move(list);
}

}  // namespace penwold
