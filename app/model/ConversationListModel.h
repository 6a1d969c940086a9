#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/Executor.h"
#include "app/model/Jobs.h"
#include "app/model/RecentConversations.h"
#include "app/model/LatestRequest.h"
#include "store/VorpStore.h"

namespace penwold {

// The browser's list of one owner's conversations. Loads run through the
// executor; only the latest load is shown, so a result for an owner no
// longer chosen is dropped. With a memory of the last list, a load shows
// that list at once and replaces it when the fresh one arrives, so a list on
// screen stays there while it is read again. A list, once read, never
// changes: it is handed to the rows, the memory and the name resolve as one
// shared list, so tens of thousands of conversations are never copied on
// the window's thread. Main thread only.
class ConversationListModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString owner READ owner WRITE setOwner NOTIFY ownerChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

 public:
  using RootProvider = std::function<std::string()>;
  using List = std::vector<tessaly::VorpStore::ConversationSummary>;

  ConversationListModel(std::shared_ptr<Executor> executor, RootProvider archiveRoot, QObject* parent = nullptr,
                        RecentConversations* recent = nullptr);

  QString owner() const { return owner_; }
  // A new owner clears the list's selection (the view listens), empties the
  // list (another owner's conversations are never shown under this one) and
  // reloads.
  void setOwner(const QString& owner);
  bool isLoading() const { return isLoading_; }
  const List& conversations() const { return *conversations_; }
  // The same list, to keep or hand on without a copy.
  std::shared_ptr<const List> sharedConversations() const { return conversations_; }

  // Loads the chosen owner's conversations; an empty owner empties the list.
  // isLoading holds until the answer is in, also while the remembered list
  // is shown.
  void load();

 Q_SIGNALS:
  void ownerChanged();
  void isLoadingChanged();
  void conversationsChanged();
  // A failure the app-wide banner shows (the store exists but cannot be opened).
  void errorReported(const QString& text);

 private:
  void setLoading(bool loading);
  void clearList();

  Jobs jobs_;
  RootProvider archiveRoot_;
  RecentConversations* recent_;
  QString owner_;
  bool isLoading_ = false;
  LatestRequest loads_;
  std::shared_ptr<const List> conversations_ = std::make_shared<const List>();  // never null
};

}  // namespace penwold
