#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "app/model/AppEnvironment.h"
#include "store/VorpStore.h"

class QButtonGroup;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QStackedWidget;

namespace penwold {

class AppModel;
class AttachmentOpener;
class ConversationListItems;
class ConversationListModel;
class ReadingPlaceholder;
class ReadingServices;
class RenameContactView;
class ThreadView;

// The browse screen: one owner's conversations, busiest first, with a filter
// and a picker between owners; the selected conversation's thread on the
// right. From a row the user names the handle, removes that name, or copies
// the handle. Each time it is shown it picks the first owner when none is
// chosen and loads the list.
class BrowseView final : public QWidget {
  Q_OBJECT

 public:
  BrowseView(AppModel& app, const AppEnvironment& env, QWidget* parent = nullptr);
  BrowseView(ReadingServices& services, const AppEnvironment& env, QWidget* parent = nullptr);
  ~BrowseView() override;

  ConversationListModel& listModel() { return *listModel_; }
  ConversationListItems& items() { return *items_; }
  const std::optional<tessaly::VorpStore::ConversationSummary>& selected() const { return selected_; }
  // The thread shown now, or nullptr.
  ThreadView* threadView() const { return thread_; }
  RenameContactView* renameSheet() const { return renameSheet_; }

  // Selects the conversation with that key in the list (as a click does).
  bool select(const std::string& key);
  // The context menu of a row of the filtered list.
  QMenu* contextMenuFor(int row, QWidget* parent);
  // Opens the naming sheet for a conversation.
  void openRenameSheet(const tessaly::VorpStore::ConversationSummary& conversation);

 Q_SIGNALS:
  // The thread's "Export…": the host presents the export sheet.
  void exportRequested(const QString& owner, const tessaly::VorpStore::ConversationSummary& conversation);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void rebuildOwnerPicker();
  void updateState();
  void setSelected(std::optional<tessaly::VorpStore::ConversationSummary> conversation);
  void reselectInList();

  ReadingServices& services_;
  AppEnvironment env_;
  ConversationListModel* listModel_ = nullptr;
  ConversationListItems* items_ = nullptr;
  AttachmentOpener* opener_ = nullptr;
  QWidget* ownerPicker_ = nullptr;
  QButtonGroup* ownerButtons_ = nullptr;
  QStackedWidget* state_ = nullptr;
  QWidget* loading_ = nullptr;
  ReadingPlaceholder* noSources_ = nullptr;
  ReadingPlaceholder* nothingArchived_ = nullptr;
  QWidget* listPage_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QProgressBar* refreshing_ = nullptr;
  QListView* list_ = nullptr;
  QStackedWidget* right_ = nullptr;
  ReadingPlaceholder* selectPlaceholder_ = nullptr;
  ThreadView* thread_ = nullptr;
  RenameContactView* renameSheet_ = nullptr;
  std::optional<tessaly::VorpStore::ConversationSummary> selected_;
  bool restoringSelection_ = false;
};

}  // namespace penwold
