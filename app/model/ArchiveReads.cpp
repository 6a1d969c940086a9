/*
 * Answers each query from a freshly opened store and turns the store's failures into fields of the
 * result. Both conversations and page go through open, which gets the path from storePath and
 * checks that the file is there before it constructs the store. After reading the messages, page
 * uses their guids to fetch the attachments, closes the store, and then measures the pictures from
 * their files.
 */
#include "app/model/ArchiveReads.h"

#include <QImageReader>

#include <sys/stat.h>

#include <exception>

#include "app/model/AttachmentPresentation.h"
#include "settings/ArchiveLayout.h"

namespace penwold::ArchiveReads {

std::string storePath(const std::string& archiveRoot, const std::string& owner) {
  try {
    return tessaly::ArchiveLayout(archiveRoot).storePath(owner);
  } catch (const std::invalid_argument&) {
    // The empty path stands for "no such folder"; open treats it like a missing file.
    return {};
  }
}

Opened open(const std::string& archiveRoot, const std::string& owner) {
  Opened out;
  const std::string path = storePath(archiveRoot, owner);
  struct stat st{};
  // Checked before the store is constructed, so a missing file sets only `failure`. Once the file
  // is found, a constructor that throws sets `openError` as well.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    out.failure = QStringLiteral("there is no archive for %1 yet").arg(QString::fromStdString(owner));
    return out;
  }
  try {
    out.store = std::make_unique<tessaly::VorpStore>(path, tessaly::VorpStore::OpenMode::inspect);
  } catch (const std::exception& error) {
    out.openError = QStringLiteral("Could not open %1's archive: %2. The vorp file exists but is not readable.")
                        .arg(QString::fromStdString(owner), QString::fromStdString(error.what()));
    out.failure = QString::fromStdString(error.what());
  }
  return out;
}

ConversationList conversations(const std::string& archiveRoot, const std::string& owner) {
  ConversationList out;
  Opened opened = open(archiveRoot, owner);
  out.openError = opened.openError;
  if (!opened.store) return out;
  try {
    out.conversations = opened.store->conversations(owner);
  } catch (const std::exception&) {
    out.conversations.clear();
  }
  return out;
}

Page page(const std::string& archiveRoot, const std::string& owner, const std::string& conversationKey,
          ThreadPaging::Range range) {
  Page out;
  Opened opened = open(archiveRoot, owner);
  out.openError = opened.openError;
  if (!opened.store) {
    out.failure = opened.failure;
    return out;
  }
  try {
    out.messages = opened.store->messages(owner, conversationKey, range.limit, range.offset);
  } catch (const std::exception& error) {
    out.messages.clear();
    out.failure = QString::fromStdString(error.what());
    // Without messages there are no guids to look up, so the page ends here with its failure.
    // Failing attachments, below, leave `failure` unset.
    return out;
  }
  std::vector<std::string> guids;
  guids.reserve(out.messages.size());
  for (const auto& m : out.messages) guids.push_back(m.guid);
  try {
    out.attachments = opened.store->attachments(guids);
  } catch (const std::exception&) {
    // The page's messages are shown without attachments.
    out.attachments.clear();
  }
  // The store is closed before the picture files are touched, so slow file reads do not keep it
  // open.
  opened.store.reset();

  // Only the header of each picture is read here, so the thread can lay the
  // picture out at its size before the pixels are decoded.
  for (const auto& [message, refs] : out.attachments) {
    for (const auto& ref : refs) {
      if (!AttachmentPresentation::isImageType(ref.mimeType)) continue;
      const auto file = AttachmentPresentation::storedFile(archiveRoot, owner, ref);
      if (!file) continue;
      QImageReader reader(QString::fromStdString(*file));
      reader.setAutoTransform(true);
      const QSize size = reader.size();
      // An image format that cannot tell its size without decoding gives an invalid QSize; such a
      // picture gets no entry.
      if (reader.canRead() && size.isValid() && !size.isEmpty()) out.imageSizes[ref.guid] = size;
    }
  }
  return out;
}

}  // namespace penwold::ArchiveReads
