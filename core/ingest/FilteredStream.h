#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "ingest/FilterRun.h"
#include "records/VorpAttachment.h"
#include "records/VorpMessage.h"

namespace tessaly {

// One source's stream through an archiving run's filter rules. Each message
// is decided as every message of the run is (FilterRun); an attachment goes
// with its message, so one that only kept-out messages refer to stays out of
// the archive with them. It also tells when the rules kept out every message
// the stream read. The run must outlive the object.
class FilteredStream {
 public:
  FilteredStream(FilterRun& run, std::string sourceID);

  // Whether the message is archived; counted either way.
  bool archives(const VorpMessage& message);
  // False when the attachment row links to a message this stream kept out.
  // The source delivers an attachment once per message it belongs to, so
  // one that an archived message also refers to still comes through.
  bool archives(const VorpAttachment& attachment) const;

  int64_t messagesRead() const { return read_; }

  // The guids of the messages this stream kept out (a guid it also archived
  // under another row is not among them).
  const std::unordered_set<std::string>& keptOutGuids() const { return keptOutGuids_; }
  // Of each of them, the digest of what decided it (KeptOutMessages::inputs);
  // absent for a guid the stream met in more than one row.
  const std::map<std::string, std::optional<uint64_t>>& keptOutInputs() const { return keptOutInputs_; }

  // Counts how many of these guids the stream archives (watchedArchived).
  void watch(std::unordered_set<std::string> guids) { watched_ = std::move(guids); }
  int64_t watchedArchived() const { return watchedArchived_; }

  // When the stream read messages and the rules kept out all of them: a
  // sentence naming the source, how many and why, for the run's report.
  std::optional<std::string> everyMessageKeptOut() const;

 private:
  FilterRun& run_;
  std::string sourceID_;
  int64_t read_ = 0;
  int64_t keptOut_ = 0;
  std::unordered_set<std::string> keptOutGuids_;
  std::map<std::string, std::optional<uint64_t>> keptOutInputs_;
  // Why messages were kept out, each reason once, in the order met.
  std::vector<std::string> why_;
  std::set<std::string> whyRules_;  // ids of the rules in why_
  bool notOnIncludeList_ = false;
  std::unordered_set<std::string> watched_;
  int64_t watchedArchived_ = 0;
};

}  // namespace tessaly
