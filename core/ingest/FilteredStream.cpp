/*
 * Passes one source's messages through the run's rules, keeping tallies and the guids kept out. An
 * attachment is judged only by the guids recorded so far, so its message has to be asked about
 * first.
 */
#include "ingest/FilteredStream.h"

#include "ingest/KeptOutMessages.h"

namespace tessaly {

FilteredStream::FilteredStream(FilterRun& run, std::string sourceID) : run_(run), sourceID_(std::move(sourceID)) {}

bool FilteredStream::archives(const VorpMessage& message) {
  ++read_;
  const FilterDecision& decision = run_.decide(message.handle, message.chatDisplayName, sourceID_);
  if (decision.archived) {
    // A source that repeats a guid (a damaged database) may keep one copy and
    // archive the other; the archived one keeps its attachments.
    if (!keptOutGuids_.empty() && keptOutGuids_.erase(message.guid) > 0) keptOutInputs_.erase(message.guid);
    // Erasing the guid as it is counted means a second archived row with the same guid does not
    // count again.
    if (!watched_.empty() && watched_.erase(message.guid) > 0) ++watchedArchived_;
    return true;
  }
  ++keptOut_;
  // A second kept-out row may carry another handle or chat name, so no single digest stands for
  // the guid and the entry is emptied.
  if (keptOutGuids_.insert(message.guid).second)
    keptOutInputs_[message.guid] = KeptOutMessages::inputs(message.handle, message.chatDisplayName);
  else
    keptOutInputs_[message.guid].reset();
  if (decision.reason == FilterDecision::Reason::notOnIncludeList) {
    if (!notOnIncludeList_) why_.push_back("not on your include list");
    notOnIncludeList_ = true;
  } else if (!decision.matchedRule || whyRules_.insert(decision.matchedRule->id).second) {
    // A decision without a rule skips the id check, since there is no id to remember.
    why_.push_back("excluded by " + decision.ruleDescription());
  }
  return false;
}

bool FilteredStream::archives(const VorpAttachment& attachment) const {
  return !attachment.messageGUID || keptOutGuids_.count(*attachment.messageGUID) == 0;
}

std::optional<std::string> FilteredStream::everyMessageKeptOut() const {
  // Rows are compared, not guids: with 3 read and 2 kept out there is no sentence, nor for a
  // stream that read nothing.
  if (read_ == 0 || keptOut_ != read_) return std::nullopt;
  std::string why;
  for (const std::string& reason : why_) why += (why.empty() ? "" : "; ") + reason;
  return "your filter rules kept out all " + std::to_string(read_) + " messages read from source " + sourceID_ + " (" +
         why + "), so the archive holds nothing of it";
}

}  // namespace tessaly
