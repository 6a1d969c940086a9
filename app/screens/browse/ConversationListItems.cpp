/*
 * Serves conversations to a view as a flat list whose rows map through shown_ to indices in the
 * shared list. A new list is filtered by its keys at first, while a background job resolves the
 * names; applyNames then takes them over and filters again. Until then, name resolves single rows
 * on demand and keeps the results in early_. When filled, names_, resolved_ and displays_ run
 * parallel to conversations_, so an index into one fits the others.
 */
#include "app/screens/browse/ConversationListItems.h"

#include "app/screens/browse/ConversationRows.h"
#include "app/model/ReadingServices.h"

namespace penwold {

ConversationListItems::ConversationListItems(ReadingServices& services, std::shared_ptr<Executor> executor,
                                             QObject* parent)
    : QAbstractListModel(parent), services_(services), jobs_(std::move(executor)) {}

void ConversationListItems::setConversations(List conversations) {
  setConversations(std::make_shared<const List>(std::move(conversations)));
}

void ConversationListItems::setConversations(std::shared_ptr<const List> conversations) {
  beginResetModel();
  // A null pointer becomes an empty list, so the other methods can dereference conversations_
  // unchecked.
  conversations_ = conversations ? std::move(conversations) : std::make_shared<const List>();
  // These must be emptied before filtered runs: it tells whether displays_ and resolved_ fit the
  // list by their size alone, so texts of an old list of equal length would pass as current. The
  // filter itself carries over to the new list.
  displays_.clear();
  names_.clear();
  early_.clear();
  resolved_.clear();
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
  names_.clear();
  early_.clear();
  if (!shown_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
  resolveAllNames();
}

void ConversationListItems::resolveAllNames() {
  // Taken before the test for an empty list, so that an answer still under way for the previous
  // list is out of date even when no new job starts.
  const LatestRequest::Ticket ticket = nameRequests_.next();
  if (conversations_->empty()) {
    resolvingNames_ = false;
    return;
  }
  resolvingNames_ = true;
  jobs_.start<Names>(
      Jobs::Lane::read,
      [list = conversations_, resolve = services_.nameResolver()](const JobToken& token) {
        Names out;
        out.names.reserve(list->size());
        out.texts.reserve(list->size());
        for (const auto& c : *list) {
          // The empty result fails the size check in applyNames, so a cancelled run never replaces
          // names with a partial set.
          if (token.isCancelled()) return Names{};
          out.names.push_back(resolve(c.key));
          out.texts.push_back(QString::fromStdString(out.names.back().display));
        }
        return out;
      },
      [this, ticket](Names names) {
        if (nameRequests_.isLatest(ticket)) applyNames(std::move(names));
      },
      [this, ticket](const std::optional<std::string>&) {
        // An overtaken run must not clear the flag while a newer one is still working.
        if (nameRequests_.isLatest(ticket)) resolvingNames_ = false;
      });
}

void ConversationListItems::applyNames(Names arrived) {
  // Past this check every index in early_ is valid in the arrived names, which the loop below
  // relies on.
  if (arrived.names.size() != conversations_->size() || arrived.texts.size() != conversations_->size()) return;
  // A row already shown keeps its place; it is redrawn only when its name
  // changed meanwhile.
  bool shownChanged = false;
  for (const auto& [i, name] : early_) shownChanged = shownChanged || name != arrived.names[i];
  early_.clear();
  names_ = std::move(arrived.names);
  // Has to be set before filtered is called below, which tests these texts. The reset then happens
  // only if the set of rows differs; it redraws everything, so dataChanged is not needed after it.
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

// Returns ascending indices into conversations_, so filtering keeps the list's order. If only
// conversations 2 and 5 match, the result is {2, 5} and row 1 stands for conversation 5.
std::vector<int> ConversationListItems::filtered() {
  std::vector<int> shown;
  if (filter_.isEmpty()) {
    // Every row: no text to compare, so none made.
    shown.resize(conversations_->size());
    for (size_t i = 0; i < shown.size(); ++i) shown[i] = static_cast<int>(i);
    return shown;
  }
  const List& list = *conversations_;
  if (displays_.size() != list.size()) {
    displays_.clear();
    displays_.reserve(list.size());
    for (const auto& c : list) displays_.push_back(QString::fromStdString(c.display));
  }
  // Until the names arrive only the keys are tested.
  const bool named = resolved_.size() == list.size();
  shown.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (ConversationRows::matches(displays_[i], named ? resolved_[i] : QString(), filter_))
      shown.push_back(static_cast<int>(i));
  }
  return shown;
}

// The row is not checked: it must lie between 0 and rowCount() - 1.
const tessaly::VorpStore::ConversationSummary& ConversationListItems::conversation(int row) const {
  return (*conversations_)[static_cast<size_t>(shown_[static_cast<size_t>(row)])];
}

// Fills early_ although const, so call it on the model's own thread. The reference stays valid
// while other rows are added to the map, but not once the names are refreshed, replaced or the
// list is changed.
const tessaly::ResolvedName& ConversationListItems::name(int row) const {
  const auto i = static_cast<size_t>(shown_[static_cast<size_t>(row)]);
  if (i < names_.size()) return names_[i];
  auto it = early_.find(i);
  if (it == early_.end()) it = early_.emplace(i, services_.resolve((*conversations_)[i].key)).first;
  return it->second;
}

// Scans the filtered rows only, so a conversation hidden by the filter also gives -1.
int ConversationListItems::rowOf(const std::string& key) const {
  for (size_t r = 0; r < shown_.size(); ++r) {
    if ((*conversations_)[static_cast<size_t>(shown_[r])].key == key) return static_cast<int>(r);
  }
  return -1;
}

// Rows have no children, hence 0 for a valid parent.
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
