/*
 * Merges the archive's messages and then each source's into one scratch store, so that a message
 * found in both is counted once, and takes the conversation profiles from there. The archive's own
 * profiles are taken separately. The preview runs the rules over both sets and joins the results
 * by conversation key.
 */
#include "ingest/HeldConversations.h"

#include <map>

#include <exception>
#include <utility>

#include "common/SqliteStatement.h"
#include "ingest/FilterAnalyzer.h"
#include "platform/ScratchFolder.h"
#include "records/VorpError.h"

namespace tessaly {
namespace {

constexpr size_t kBatchSize = 5000;

// Gathers messages into the scratch store a batch at a time, keeping only
// what a conversation profile reads.
class Gathering {
 public:
  Gathering(VorpStore& store, std::string owner) : store_(store), owner_(std::move(owner)) {}

  void add(VorpMessage m) {
    m.owner = owner_;
    m.text.reset();
    m.attachmentGUIDs.clear();
    m.seenIn.clear();
    batch_.push_back(std::move(m));
    if (batch_.size() >= kBatchSize) flush();
  }

  void flush() {
    // Callers flush after each origin whether or not rows remain, so an exact multiple of the
    // batch size ends here with nothing to merge.
    if (batch_.empty()) return;
    store_.mergeBatch(batch_);
    batch_.clear();
  }

  // Discards only what has not been merged. A source that fails after 12000 messages has 10000 in
  // the store, and the 2000 still waiting go, so they are not written along with the next source's
  // rows.
  void drop() { batch_.clear(); }

 private:
  VorpStore& store_;
  std::string owner_;
  std::vector<VorpMessage> batch_;
};

}  // namespace

HeldConversations HeldConversations::read(const std::string& owner, const std::optional<std::string>& archivePath,
                                          const std::vector<Source>& sources, const IngesterRegistry& ingesters) {
  HeldConversations out;
  const ScratchFolder scratch("qx-preview-");
  // Declared after the scratch folder and therefore destroyed before it: the store is closed by
  // the time its folder is removed.
  VorpStore gathered(scratch.path() + "/held.db");
  Gathering gathering(gathered, owner);
  if (archivePath) {
    VorpStore archive(*archivePath, VorpStore::OpenMode::inspect);
    out.archived = archive.conversationProfiles(owner);
    SqliteStatement rows(archive.db(),
                         "SELECT guid, is_from_me, handle, chat_identifier, chat_display_name FROM message "
                         "WHERE owner = ?;");
    if (!rows.ok()) throw VorpError::sqlite("held conversations prepare: " + std::string(sqlite3_errmsg(archive.db())));
    rows.bind(1, std::string_view(owner));
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
      VorpMessage m;
      m.guid = rows.columnText(0);
      m.isFromMe = rows.columnInt64(1) == 1;
      m.handle = rows.columnOptionalText(2);
      m.chatIdentifier = rows.columnOptionalText(3);
      m.chatDisplayName = rows.columnOptionalText(4);
      gathering.add(std::move(m));
    }
    // The loop also ends on an error, and stopping quietly there would pass off a partial archive
    // as the whole one.
    if (rc != SQLITE_DONE)
      throw VorpError::sqlite("held conversations step: " + std::string(sqlite3_errmsg(archive.db())));
    // The archive's last rows must be merged before any source is read, because a failing source
    // drops whatever is still in the batch.
    gathering.flush();
  }
  for (const Source& source : sources) {
    try {
      // A default starting point and no limit ask for the source's messages without a resume
      // position; attachments play no part in the profiles and are ignored.
      ingesters.ingestStreaming(
          source, ReadFrom(), std::nullopt, [&](VorpMessage m) { gathering.add(std::move(m)); }, [](VorpAttachment) {});
      // Inside the try, so a failure to merge the last rows also marks this source as unread and
      // the loop goes on to the next.
      gathering.flush();
    } catch (const std::exception&) {
      // Its rows merged so far are messages it holds all the same.
      gathering.drop();
      out.unread.push_back(source.id);
    }
  }
  out.held = gathered.conversationProfiles(owner);
  return out;
}

FilterPreview HeldConversations::preview(const FilterSet& rules) const {
  const FilterAnalyzer analyzer;
  FilterPreview out = analyzer.preview(rules, held, std::nullopt);
  const FilterPreview inArchive = analyzer.preview(rules, archived, std::nullopt);
  out.alreadyArchived = inArchive.excludedMessages();
  // What the archive keeps of each conversation is the archive's count: the
  // sources may hold messages a rule kept out of it.
  std::map<std::string, int64_t> archivedCounts;
  // Adding rather than assigning keeps the total right should several impacts share a key.
  for (const FilterPreview::ConversationImpact& impact : inArchive.impacts)
    archivedCounts[impact.conversationKey] += impact.messageCount;
  for (FilterPreview::ConversationImpact& impact : out.impacts) {
    // A conversation that only the sources hold has no entry here and gets 0.
    const auto found = archivedCounts.find(impact.conversationKey);
    impact.archivedMessages = found == archivedCounts.end() ? 0 : found->second;
  }
  return out;
}

}  // namespace tessaly
