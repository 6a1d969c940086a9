#include "app/screens/browse/ConversationListItems.h"

#include "app/screens/browse/ConversationRows.h"
#include "app/model/ReadingServices.h"

namespace penwold {

ConversationListItems::ConversationListItems(ReadingServices& services, std::shared_ptr<Executor> executor,
                                             QObject* parent)
    : QAbstractListModel(parent), services_(services), jobs_(std::move(executor)) {}

void ConversationListItems::setConversations(std::vector<tessaly::VorpStore::ConversationSummary> conversations) {
  beginResetModel();
  conversations_ = std::move(conversations);
  displays_.clear();
  names_.assign(conversations_.size(), std::nullopt);
  resolved_.assign(conversations_.size(), QString());
  shown_ = filtered();
  endResetModel();
  resolveAllNames();
}

void ConversationListItems::setFilter(const QString& filter) {
  if (filter == filter_) return;
  beginResetModel();
  filter_ = filter;
  shown_ = filtered();
  endResetModel();
}

void ConversationListItems::refreshNames() {
  // The rows in view ask again and show the new names at once; the filter
  // keeps the names it has until the new ones arrive.
  names_.assign(conversations_.size(), std::nullopt);
  if (!shown_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
  resolveAllNames();
}

void ConversationListItems::resolveAllNames() {
  const LatestRequest::Ticket ticket = nameRequests_.next();
  if (conversations_.empty()) {
    resolvingNames_ = false;
    return;
  }
  std::vector<std::string> keys;
  keys.reserve(conversations_.size());
  for (const auto& c : conversations_) keys.push_back(c.key);
  resolvingNames_ = true;
  jobs_.start<Names>(
      Jobs::Lane::read,
      [keys = std::move(keys), resolve = services_.nameResolver()](const JobToken& token) {
        Names out;
        out.names.reserve(keys.size());
        out.texts.reserve(keys.size());
        for (const auto& key : keys) {
          if (token.isCancelled()) return Names{};
          out.names.push_back(resolve(key));
          out.texts.push_back(QString::fromStdString(out.names.back().display));
        }
        return out;
      },
      [this, ticket](Names names) {
        if (nameRequests_.isLatest(ticket)) applyNames(std::move(names));
      },
      [this, ticket](const std::optional<std::string>&) {
        if (nameRequests_.isLatest(ticket)) resolvingNames_ = false;
      });
}

void ConversationListItems::applyNames(Names arrived) {
  if (arrived.names.size() != conversations_.size() || arrived.texts.size() != conversations_.size()) return;
  // A row already shown keeps its place; it is redrawn only when its name
  // changed meanwhile.
  bool shownChanged = false;
  for (size_t i = 0; i < arrived.names.size(); ++i) {
    if (names_[i] && *names_[i] != arrived.names[i]) shownChanged = true;
    names_[i] = std::move(arrived.names[i]);
  }
  resolved_ = std::move(arrived.texts);
  if (!filter_.isEmpty()) {
    std::vector<int> shown = filtered();
    if (shown != shown_) {
      beginResetModel();
      shown_ = std::move(shown);
      endResetModel();
      Q_EMIT rowsRefiltered();
      return;
    }
  }
  if (shownChanged && !shown_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

std::vector<int> ConversationListItems::filtered() {
  std::vector<int> shown;
  if (filter_.isEmpty()) {
    // Every row: no text to compare, so none made.
    shown.resize(conversations_.size());
    for (size_t i = 0; i < shown.size(); ++i) shown[i] = static_cast<int>(i);
    return shown;
  }
  if (displays_.size() != conversations_.size()) {
    displays_.clear();
    displays_.reserve(conversations_.size());
    for (const auto& c : conversations_) displays_.push_back(QString::fromStdString(c.display));
  }
  shown.reserve(conversations_.size());
  for (size_t i = 0; i < conversations_.size(); ++i) {
    if (ConversationRows::matches(displays_[i], resolved_[i], filter_)) shown.push_back(static_cast<int>(i));
  }
  return shown;
}

const tessaly::VorpStore::ConversationSummary& ConversationListItems::conversation(int row) const {
  return conversations_[static_cast<size_t>(shown_[static_cast<size_t>(row)])];
}

const tessaly::ResolvedName& ConversationListItems::name(int row) const {
  const auto i = static_cast<size_t>(shown_[static_cast<size_t>(row)]);
  if (!names_[i]) names_[i] = services_.resolve(conversations_[i].key);
  return *names_[i];
}

int ConversationListItems::rowOf(const std::string& key) const {
  for (size_t r = 0; r < shown_.size(); ++r) {
    if (conversations_[static_cast<size_t>(shown_[r])].key == key) return static_cast<int>(r);
  }
  return -1;
}

int ConversationListItems::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant ConversationListItems::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const int row = index.row();
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(name(row).display);
    case captionRole:
      return ConversationRows::row(conversation(row), name(row)).caption();
    case Qt::AccessibleTextRole:
      return ConversationRows::row(conversation(row), name(row)).accessibilityLabel;
    case keyRole:
      return QString::fromStdString(conversation(row).key);
    default:
      return {};
  }
}

}  // namespace penwold
