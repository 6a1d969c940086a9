#pragma once

#include <QAbstractListModel>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

#include "app/model/Executor.h"
#include "app/model/Jobs.h"
#include "app/model/LatestRequest.h"
#include "contacts/ResolvedName.h"
#include "store/VorpStore.h"

namespace penwold {

class ReadingServices;

// The browser's rows: the filtered conversations, each with its resolved
// name. The names of a whole list (tens of thousands of conversations) are
// resolved off the main thread, once per load and again when names change,
// so a filter keystroke only compares texts; until they arrive a row shown
// resolves its own name, so only the rows in view cost the main thread
// anything. The filter tests the names arrived so far and is applied again
// when the rest arrive. The list itself is shared, never copied: it does not
// change once read, so the background resolve reads the same list.
class ConversationListItems final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { captionRole = Qt::UserRole + 1, keyRole };
  using List = std::vector<tessaly::VorpStore::ConversationSummary>;

  ConversationListItems(ReadingServices& services, std::shared_ptr<Executor> executor, QObject* parent = nullptr);

  void setConversations(std::shared_ptr<const List> conversations);
  void setConversations(List conversations);
  void setFilter(const QString& filter);
  // Resolves every key again (a name was given or removed): the rows in view
  // at once, the whole list in the background.
  void refreshNames();
  // True while the names of the whole list are being resolved.
  bool resolvingNames() const { return resolvingNames_; }

  const tessaly::VorpStore::ConversationSummary& conversation(int row) const;
  const tessaly::ResolvedName& name(int row) const;
  // The row of a conversation in the filtered list, or -1.
  int rowOf(const std::string& key) const;
  bool isEmpty() const { return conversations_->empty(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 Q_SIGNALS:
  // The filter, applied again with the names that arrived, changed the rows
  // (the model was reset: the view restores its selection).
  void rowsRefiltered();

 private:
  // The names of a whole list and their texts, made off the main thread.
  struct Names {
    std::vector<tessaly::ResolvedName> names;
    std::vector<QString> texts;
  };
  void resolveAllNames();
  void applyNames(Names names);
  std::vector<int> filtered();

  ReadingServices& services_;
  std::shared_ptr<const List> conversations_ = std::make_shared<const List>();  // never null
  std::vector<QString> displays_;  // the keys as QString, made for the first filter
  // The names rows show: those of the background resolve, one per
  // conversation (none until it arrives, and none again once names change)...
  std::vector<tessaly::ResolvedName> names_;
  // ...and meanwhile those a row shown resolved itself, by conversation.
  // Nothing is made per conversation on the window's thread.
  mutable std::unordered_map<size_t, tessaly::ResolvedName> early_;
  // The names the filter tests: those of the last background resolve (none
  // until the first arrives for this list).
  std::vector<QString> resolved_;
  std::vector<int> shown_;  // indices into conversations_
  QString filter_;
  bool resolvingNames_ = false;
  // A resolve overtaken by a newer list or a change of names is dropped.
  LatestRequest nameRequests_;
  // Declared last, so it goes first and no late answer reaches the rows.
  Jobs jobs_;
};

}  // namespace penwold
