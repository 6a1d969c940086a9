#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/VorpAttachment.h"
#include "records/VorpMessage.h"
#include "store/VorpStore.h"

namespace tessaly {

// Buffers rows streamed out of sources and merges them into one owner's store
// in batches, one transaction each, so memory stays at one batch per kind of
// row however large a source is. Knows nothing of sources or watermarks.
class StreamingMerger {
 public:
  struct MergeStats {
    int64_t totalRowsRead = 0;        // message rows accepted, merged yet or not
    int64_t newMessages = 0;          // rows that became new store rows
    int64_t duplicatesCollapsed = 0;  // rows merged into a guid the store held
    int64_t attachmentRowsRead = 0;
    int64_t newAttachments = 0;  // attachments written by the batches, new or merged
    std::map<std::string, int64_t> rowsBySource;

    friend bool operator==(const MergeStats&, const MergeStats&) = default;
  };

  // A batch size of 1 or less makes every row its own batch.
  StreamingMerger(std::shared_ptr<VorpStore> store, int64_t batchSize);

  // Throws the store's error when this row completes a batch that cannot be
  // merged; the rows then stay buffered and the next flush offers them again.
  void accept(const VorpMessage& message);
  void accept(VorpMessage&& message);
  void accept(const VorpAttachment& attachment);

  // From now on each message batch indexes the rows it adds or whose text
  // it changes, in its own transaction (for an index found complete), as
  // long as the rows indexed so stay within `limit` however many of the
  // batch's rows are new; other batches leave theirs to one rebuild, which
  // past that many rows costs less. Without this call every batch leaves
  // them to the rebuild.
  void indexAlongside(int64_t limit);

  void flushMessages();
  void flushAttachments();

  // Flushes both buffers, then rebuilds the full-text index if a batch left
  // it incomplete (or it was so before).
  MergeStats finish();

  MergeStats currentStats() const { return stats_; }
  const std::shared_ptr<VorpStore>& store() const { return store_; }

 private:
  std::shared_ptr<VorpStore> store_;
  int64_t batchSize_;
  std::vector<VorpMessage> messageBuffer_;
  std::vector<VorpAttachment> attachmentBuffer_;
  MergeStats stats_;
  // Rows still to be indexed alongside their merge; absent: none.
  std::optional<int64_t> alongsideLeft_;
};

}  // namespace tessaly
