#include "ingest/FilterAnalyzer.h"

#include <algorithm>

#include "common/Uuid.h"

namespace tessaly {
namespace {

// The fewest messages, none of them sent by the owner, that make a
// conversation look like an automated sender.
constexpr int64_t highVolumeThreshold = 20;

FilterSuggestion excludeHandle(const VorpStore::ConversationProfile& profile, const std::string& note,
                               std::string rationale) {
  FilterRule rule{Uuid::make(), FilterRule::Kind::handle, *profile.handle, FilterRule::Effect::exclude, note, true};
  return FilterSuggestion{std::move(rule), profile.key, profile.messageCount, std::move(rationale)};
}

}  // namespace

FilterPreview FilterAnalyzer::preview(const FilterSet& rules,
                                      const std::vector<VorpStore::ConversationProfile>& conversations,
                                      const std::optional<std::string>& sourceID) const {
  FilterPreview out;
  out.impacts.reserve(conversations.size());
  for (const auto& profile : conversations) {
    const std::string& handle = profile.handle ? *profile.handle : profile.key;
    out.impacts.push_back(FilterPreview::ConversationImpact{profile.key, profile.display, profile.handle,
                                                            profile.messageCount,
                                                            rules.decide(handle, profile.display, sourceID)});
  }
  return out;
}

std::vector<FilterSuggestion> FilterAnalyzer::suggestions(
    const std::vector<VorpStore::ConversationProfile>& conversations) const {
  std::vector<FilterSuggestion> out;
  for (const auto& profile : conversations) {
    if (!profile.handle || profile.handle->empty()) continue;
    if (FilterRule::isShortcode(*profile.handle)) {
      out.push_back(excludeHandle(profile, "Shortcode sender",
                                  *profile.handle + " is a 5-or-6 digit shortcode. These are almost always "
                                                    "automated (verification codes, delivery alerts, marketing)."));
    } else if (profile.sentByMe == 0 && profile.messageCount >= highVolumeThreshold) {
      out.push_back(excludeHandle(profile, "High volume, never replied",
                                  std::to_string(profile.messageCount) +
                                      " messages received and none sent. That usually "
                                      "means an automated sender \u2014 but check it: a one-sided conversation "
                                      "can also be someone you deliberately never answered."));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const FilterSuggestion& a, const FilterSuggestion& b) {
    return a.messageCount > b.messageCount;
  });
  return out;
}

}  // namespace tessaly
