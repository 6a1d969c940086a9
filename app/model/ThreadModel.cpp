/*
 * Loads a conversation page by page and tells the view what changed. loadLatest() and
 * loadEarlier() choose a range, fetch() hands the read to a job, and apply() merges the result or
 * remembers the range for another try. isLoading_ lets one request run at a time, and the ticket
 * taken in fetch() decides whether a finished page still counts.
 */
#include "app/model/ThreadModel.h"

namespace penwold {

ThreadModel::ThreadModel(std::shared_ptr<Executor> executor, RootProvider archiveRoot, QString owner,
                         tessaly::VorpStore::ConversationSummary conversation, QObject* parent, PageReader reader)
    : QObject(parent),
      jobs_(std::move(executor)),
      archiveRoot_(std::move(archiveRoot)),
      reader_(std::move(reader)),
      owner_(std::move(owner)),
      conversation_(std::move(conversation)) {}

// The shared empty list lets a message without attachments still yield a valid reference. Don't
// keep a returned reference across a first page, which replaces the whole map.
const std::vector<tessaly::VorpStore::AttachmentRef>& ThreadModel::attachments(const std::string& messageGUID) const {
  static const std::vector<tessaly::VorpStore::AttachmentRef> none;
  const auto found = attachments_.find(messageGUID);
  return found == attachments_.end() ? none : found->second;
}

std::optional<QSize> ThreadModel::imageSize(const std::string& attachmentGUID) const {
  const auto found = imageSizes_.find(attachmentGUID);
  if (found == imageSizes_.end()) return std::nullopt;
  return found->second;
}

bool ThreadModel::showsLoadEarlier() const {
  return ThreadPaging::showsLoadEarlier(static_cast<int64_t>(messages_.size()), conversation_.messageCount);
}

QString ThreadModel::loadEarlierTitle() const {
  return ThreadPaging::loadEarlierTitle(static_cast<int64_t>(messages_.size()), conversation_.messageCount);
}

void ThreadModel::setLoading(bool loading) {
  if (isLoading_ == loading) return;
  isLoading_ = loading;
  Q_EMIT isLoadingChanged();
}

// A retry that fails with the same text emits no failureChanged, because the old text stays in
// place while the page is fetched again.
void ThreadModel::setFailure(const QString& failure) {
  if (failure_ == failure) return;
  failure_ = failure;
  Q_EMIT failureChanged();
}

void ThreadModel::loadLatest() {
  if (isLoading_) return;
  fetch(ThreadPaging::latest(conversation_.messageCount), true);
}

void ThreadModel::loadEarlier() {
  if (isLoading_) return;
  // This must come before the hasFirstPage_ check: a first page that failed leaves that flag
  // false, and the request would otherwise stop there.
  if (retry_) {
    const auto [range, first] = *retry_;
    fetch(range, first);
    return;
  }
  if (!hasFirstPage_) return;
  const std::optional<ThreadPaging::Range> range = ThreadPaging::earlier(offset_);
  if (!range) return;
  fetch(*range, false);
}

void ThreadModel::fetch(ThreadPaging::Range range, bool first) {
  setLoading(true);
  const LatestRequest::Ticket ticket = pages_.next();
  // The job gets copies of all it needs and never touches the model while reading.
  const std::string root = archiveRoot_();
  const std::string owner = owner_.toStdString();
  const std::string key = conversation_.key;
  PageReader reader = reader_;
  jobs_.start<ArchiveReads::Page>(
      Jobs::Lane::read, [reader, root, owner, key, range](const JobToken&) { return reader(root, owner, key, range); },
      [this, range, first, ticket](ArchiveReads::Page page) {
        // Reported before the ticket check, so an open error is heard even from an overtaken page.
        if (page.openError) Q_EMIT errorReported(*page.openError);
        if (!pages_.isLatest(ticket)) return;
        apply(page, range, first);
      },
      [this, ticket](const std::optional<std::string>& escaped) {
        // A page that could not be read at all leaves the thread as shown.
        if (escaped && pages_.isLatest(ticket)) setLoading(false);
      });
}

void ThreadModel::apply(ArchiveReads::Page& page, ThreadPaging::Range range, bool first) {
  if (page.failure) {
    // Nothing shown changes; the next press fetches the same range again.
    retry_ = std::make_pair(range, first);
    setFailure(QStringLiteral("Could not load these messages: %1").arg(*page.failure));
    setLoading(false);
    return;
  }
  retry_.reset();
  // Emitted while the old messages are still in place, the last moment a listener can note the
  // scroll position.
  Q_EMIT pageAboutToBeApplied();
  for (auto& [guid, size] : page.imageSizes) imageSizes_.insert_or_assign(guid, size);
  // Taken from the range, not from the number of messages added: if 3 of the 200 rows at offset 50
  // are duplicates, 197 are added but the next page must still end at 50.
  offset_ = range.offset;
  if (first) {
    // Merging with an empty list still removes guids repeated within the page.
    ThreadPaging::Merge merge = ThreadPaging::prepend(page.messages, {});
    messages_ = std::move(merge.messages);
    attachments_ = std::move(page.attachments);
    hasFirstPage_ = true;
    Q_EMIT firstPageApplied();
  } else {
    ThreadPaging::Merge merge = ThreadPaging::prepend(page.messages, messages_);
    messages_ = std::move(merge.messages);
    ThreadPaging::mergeAttachments(attachments_, page.attachments);
    Q_EMIT pagePrepended(static_cast<int>(merge.prepended));
  }
  // Listeners of these see the messages already in place.
  setFailure(QString());
  setLoading(false);
}

}  // namespace penwold
