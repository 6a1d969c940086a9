#pragma once

#include <QSize>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ThreadPaging.h"
#include "store/VorpStore.h"

namespace penwold {

// The reading screens' queries of an owner's archive. Blocking: they run in
// executor jobs, never on the main thread. Each opens the owner's vorp.db
// afresh for inspection (nothing created or migrated) and lets it go at the
// end, so a run writing meanwhile is never held up for long.
namespace ArchiveReads {

// <root>/<owner folder>/vorp.db; empty for an owner that names no folder.
std::string storePath(const std::string& archiveRoot, const std::string& owner);

// An opened store, or why not. `openError` is set only when the file exists
// but cannot be opened: the user is told (a missing file is no news).
struct Opened {
  std::unique_ptr<tessaly::VorpStore> store;
  std::optional<QString> openError;
  std::optional<QString> failure;  // the reason there is no store, for a page
};
Opened open(const std::string& archiveRoot, const std::string& owner);

// The owner's conversations, busiest first; empty on any failure.
struct ConversationList {
  std::vector<tessaly::VorpStore::ConversationSummary> conversations;
  std::optional<QString> openError;
};
ConversationList conversations(const std::string& archiveRoot, const std::string& owner);

// One page of a thread with its attachments and the pixel sizes of the
// stored pictures among them (by attachment guid; absent when the file is
// not a picture the decoder recognises).
struct Page {
  std::optional<QString> failure;  // set when the messages could not be read
  std::optional<QString> openError;
  std::vector<tessaly::VorpStore::SearchHit> messages;
  std::map<std::string, std::vector<tessaly::VorpStore::AttachmentRef>> attachments;
  std::map<std::string, QSize> imageSizes;
};
Page page(const std::string& archiveRoot, const std::string& owner, const std::string& conversationKey,
          ThreadPaging::Range range);

}  // namespace ArchiveReads
}  // namespace penwold
