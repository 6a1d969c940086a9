#include "ingest/FilterAnalyzer.h"

#include <algorithm>
#include <set>
#include <vector>

#include "common/Uuid.h"
#include "ingest/FilterRun.h"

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

// A group by its chat; a conversation in which two others wrote is one too,
// whatever its chat says. Never the other way round: a group in which one
// member alone writes is still a group.
bool isGroup(const VorpStore::ConversationProfile& profile) {
  if (profile.groupChat) return true;
  std::set<std::string> others;
  for (const auto& sender : profile.senders)
    if (sender.handle && !sender.handle->empty()) others.insert(*sender.handle);
  return others.size() > 1;
}

// Whether the rule reaches messages of any conversation but the one at
// `self`: a rule on a handle stops that handle in every conversation it
// writes in, so advice drawn from one of them alone would mislead. Each
// conversation is tested as the preview decides it: sender by sender, else
// as a whole by its handle or key.
bool reachesAnotherConversation(const FilterRule& rule, size_t self,
                                const std::vector<VorpStore::ConversationProfile>& conversations) {
  for (size_t i = 0; i < conversations.size(); ++i) {
    if (i == self) continue;
    const auto& profile = conversations[i];
    if (profile.senders.empty()) {
      if (rule.matches(profile.handle ? *profile.handle : profile.key, profile.display)) return true;
      continue;
    }
    for (const auto& sender : profile.senders)
      if (rule.matches(sender.handle, sender.chatDisplayName)) return true;
  }
  return false;
}

}  // namespace

FilterPreview FilterAnalyzer::preview(const FilterSet& rules,
                                      const std::vector<VorpStore::ConversationProfile>& conversations,
                                      const std::optional<std::string>& sourceID) const {
  // The archiving run's own decision, made once per sender and chat name
  // just as the run makes it for each message row it reads.
  FilterRun decisions(rules);
  FilterPreview out;
  out.impacts.reserve(conversations.size());
  for (const auto& profile : conversations) {
    FilterPreview::ConversationImpact impact;
    impact.conversationKey = profile.key;
    impact.displayName = profile.display;
    impact.handle = profile.handle;
    impact.messageCount = profile.messageCount;
    if (profile.senders.empty()) {
      // Who sent what is not known: the conversation is judged as a whole.
      const std::string& handle = profile.handle ? *profile.handle : profile.key;
      impact.decision = rules.decide(handle, profile.display, sourceID);
      out.impacts.push_back(std::move(impact));
      continue;
    }
    std::optional<FilterDecision> kept;
    for (const auto& sender : profile.senders) {
      const FilterDecision& decision = decisions.decide(sender.handle, sender.chatDisplayName, sourceID);
      if (decision.archived) {
        if (!kept) kept = decision;
      } else {
        const bool owners = (!sender.handle || sender.handle->empty()) && sender.sentByMe == sender.messageCount;
        impact.stopped.push_back({sender.handle, sender.messageCount, owners, decision});
      }
    }
    if (kept) {
      impact.decision = *kept;
    } else {
      // Nothing of it goes on: the conversation is excluded, for the reason
      // of its largest sender.
      impact.decision = impact.stopped.front().decision;
      impact.stopped.clear();
    }
    out.impacts.push_back(std::move(impact));
  }
  return out;
}

std::vector<FilterSuggestion> FilterAnalyzer::suggestions(
    const std::vector<VorpStore::ConversationProfile>& conversations) const {
  std::vector<FilterSuggestion> out;
  for (size_t i = 0; i < conversations.size(); ++i) {
    const auto& profile = conversations[i];
    if (!profile.handle || profile.handle->empty()) continue;
    // No rule kind names a group alone: one on a member's handle would stop
    // archiving that person in every conversation, their own chats included.
    if (isGroup(profile)) continue;
    if (FilterRule::isShortcode(*profile.handle)) {
      out.push_back(excludeHandle(profile, "Shortcode sender",
                                  *profile.handle + " is a 5-or-6 digit shortcode. These are almost always "
                                                    "automated (verification codes, delivery alerts, marketing)."));
    } else if (profile.sentByMe == 0 && profile.messageCount >= highVolumeThreshold) {
      FilterSuggestion suggestion =
          excludeHandle(profile, "High volume, never replied",
                        std::to_string(profile.messageCount) +
                            " messages received and none sent. That usually "
                            "means an automated sender \u2014 but check it: a one-sided conversation "
                            "can also be someone you deliberately never answered.");
      // "Never replied" holds of this conversation only; someone who also
      // writes elsewhere is a person, and the rule would stop them there too.
      if (reachesAnotherConversation(suggestion.rule, i, conversations)) continue;
      out.push_back(std::move(suggestion));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const FilterSuggestion& a, const FilterSuggestion& b) {
    return a.messageCount > b.messageCount;
  });
  return out;
}

}  // namespace tessaly
