#include "app/screens/browse/ConversationListItems.h"

#include "app/screens/browse/ConversationRows.h"
#include "app/model/ReadingServices.h"

namespace penwold {

ConversationListItems::ConversationListItems(ReadingServices& services, QObject* parent)
    : QAbstractListModel(parent), services_(services) {}

void ConversationListItems::setConversations(std::vector<tessaly::VorpStore::ConversationSummary> conversations) {
  beginResetModel();
  conversations_ = std::move(conversations);
  displays_.clear();
  displays_.reserve(conversations_.size());
  for (const auto& c : conversations_) displays_.push_back(QString::fromStdString(c.display));
  names_.clear();
  resolved_.clear();
  names_.reserve(conversations_.size());
  resolved_.reserve(conversations_.size());
  for (const auto& c : conversations_) {
    names_.push_back(services_.resolve(c.key));
    resolved_.push_back(QString::fromStdString(names_.back().display));
  }
  applyFilter();
  endResetModel();
}

void ConversationListItems::setFilter(const QString& filter) {
  if (filter == filter_) return;
  beginResetModel();
  filter_ = filter;
  applyFilter();
  endResetModel();
}

void ConversationListItems::refreshNames() {
  for (size_t i = 0; i < conversations_.size(); ++i) {
    names_[i] = services_.resolve(conversations_[i].key);
    resolved_[i] = QString::fromStdString(names_[i].display);
  }
  beginResetModel();
  applyFilter();
  endResetModel();
}

void ConversationListItems::applyFilter() {
  shown_.clear();
  shown_.reserve(conversations_.size());
  for (size_t i = 0; i < conversations_.size(); ++i) {
    if (ConversationRows::matches(displays_[i], resolved_[i], filter_)) shown_.push_back(static_cast<int>(i));
  }
}

const tessaly::VorpStore::ConversationSummary& ConversationListItems::conversation(int row) const {
  return conversations_[static_cast<size_t>(shown_[static_cast<size_t>(row)])];
}

const tessaly::ResolvedName& ConversationListItems::name(int row) const {
  return names_[static_cast<size_t>(shown_[static_cast<size_t>(row)])];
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
