/*
 * Runs the browse screen: conversations on the left, the chosen one's thread on the right.
 * listModel_ loads an owner's conversations, items_ turns them into filtered rows, and a new
 * current row leads to setSelected(), which replaces the thread view. selected_ decides what is
 * open; the list's highlight is only put back from it when rows change, with restoringSelection_
 * set so that this does not count as a new choice. updateState() picks the page on the left. The
 * models must exist before build() runs, because it connects widgets to them.
 */
#include "app/screens/browse/BrowseView.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QShowEvent>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/model/ReadingPartServices.h"
#include "app/model/AttachmentOpener.h"
#include "app/model/ConversationListModel.h"
#include "app/model/ReadingServices.h"
#include "app/screens/browse/ConversationListItems.h"
#include "app/screens/browse/ConversationRows.h"
#include "app/screens/browse/ReadingPlaceholder.h"
#include "app/screens/browse/RenameContactView.h"
#include "app/screens/browse/ThreadView.h"
#include "app/common/PlatformWords.h"
#include "app/theme/ReadingStyle.h"

namespace penwold {
namespace {

// A row: the resolved name over the caption line (handle, count, date).
class ConversationRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // Two lines with 3 between them and 7 above and below: font heights of 17 and 13 give 7 + 17 +
    // 3 + 13 + 7 = 47. paint() uses the same 7 and 3, so change them together. The index is
    // ignored, so rows in the same fonts are equally high, which the list's uniform item sizes
    // depend on.
    return {260, 7 + QFontMetrics(ReadingStyle::body()).height() + 3 + QFontMetrics(ReadingStyle::caption()).height() +
                     7};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    base.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    // Only the background panel, with its selected look, is left to the style; both lines of text
    // are drawn below. Without a widget there is no style to ask, and the text is drawn on its
    // own.
    if (style) style->drawPrimitive(QStyle::PE_PanelItemViewItem, &base, p, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QRect r = option.rect.adjusted(10, 7, -10, -7);
    const QFontMetrics bodyMetrics(ReadingStyle::body());
    const QFontMetrics captionMetrics(ReadingStyle::caption());
    // The view uses one painter for many rows, so the font and pen set here must not carry over to
    // the next row.
    p->save();
    p->setFont(ReadingStyle::body());
    p->setPen(selected ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::Text));
    p->drawText(QRect(r.left(), r.top(), r.width(), bodyMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                bodyMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, r.width()));
    p->setFont(ReadingStyle::caption());
    p->setPen(selected ? option.palette.color(QPalette::HighlightedText) : ReadingStyle::secondaryText());
    // Cut in the middle, so that in a narrow column both the start and the end of the caption stay
    // readable; the name above is cut at its end.
    p->drawText(QRect(r.left(), r.top() + bodyMetrics.height() + 3, r.width(), captionMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter,
                captionMetrics.elidedText(index.data(ConversationListItems::captionRole).toString(), Qt::ElideMiddle,
                                          r.width()));
    p->restore();
  }
};

}  // namespace

BrowseView::BrowseView(AppModel& app, const AppEnvironment& env, QWidget* parent)
    : BrowseView(ReadingPartServices::of(app.state(), app.sources(), app.reading()), env, parent) {}

// The services are kept by reference and used from slots and callbacks, so they have to outlive
// this view.
BrowseView::BrowseView(ReadingServices& services, const AppEnvironment& env, QWidget* parent)
    : QWidget(parent), services_(services), env_(env) {
  setObjectName(QStringLiteral("browseView"));
  // The archive root is passed as a function, not as a value, so the model can ask for the current
  // one instead of keeping the one from construction.
  listModel_ = new ConversationListModel(env_.executor, [this] { return services_.archiveRoot(); }, this,
                                         &services_.recentConversations());
  items_ = new ConversationListItems(services_, env_.executor, this);
  opener_ = new AttachmentOpener(env_.executor, env_.workspace, this);
  build();

  connect(listModel_, &ConversationListModel::errorReported, &services_, &ReadingServices::reportError);
  connect(listModel_, &ConversationListModel::isLoadingChanged, this, &BrowseView::updateState);
  // The order matters: the new rows go in first, then the highlight is looked up among them, and
  // updateState() comes last because it reads whether items_ is empty.
  connect(listModel_, &ConversationListModel::conversationsChanged, this, [this] {
    items_->setConversations(listModel_->sharedConversations());
    reselectInList();
    updateState();
  });
  // The open conversation was chosen under the previous owner, so it is closed. The buttons are
  // then matched by their text, which keeps them right when the owner was set by showEvent() and
  // not by a click.
  connect(listModel_, &ConversationListModel::ownerChanged, this, [this] {
    setSelected(std::nullopt);
    if (ownerButtons_) {
      for (QAbstractButton* b : ownerButtons_->buttons()) b->setChecked(b->text() == listModel_->owner());
    }
  });
  // A change of sources can bring or remove owners, so the picker is rebuilt as well as the page
  // chosen again.
  connect(&services_, &ReadingServices::sourcesChanged, this, [this] {
    rebuildOwnerPicker();
    updateState();
  });
  connect(&services_, &ReadingServices::isRunningChanged, this, &BrowseView::updateState);
  // Names that arrived for the whole list can change which rows a filter keeps.
  connect(items_, &ConversationListItems::rowsRefiltered, this, &BrowseView::reselectInList);
  connect(&services_, &ReadingServices::namesChanged, this, [this] {
    items_->refreshNames();
    reselectInList();
  });
  rebuildOwnerPicker();
  updateState();
}

BrowseView::~BrowseView() = default;

void BrowseView::build() {
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("browseSplit"));
  // Dragging the divider cannot hide either side; the minimum widths of 260 and 420 hold.
  splitter->setChildrenCollapsible(false);

  auto* left = new QWidget(splitter);
  left->setObjectName(QStringLiteral("browseSidebar"));
  left->setMinimumWidth(260);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->setSpacing(0);

  ownerPicker_ = new QWidget(left);
  ownerPicker_->setObjectName(QStringLiteral("ownerPicker"));
  ownerPicker_->setAccessibleName(QStringLiteral("Owner"));
  auto* pickerLayout = new QHBoxLayout(ownerPicker_);
  pickerLayout->setContentsMargins(8, 8, 8, 8);
  pickerLayout->setSpacing(0);
  leftLayout->addWidget(ownerPicker_);

  state_ = new QStackedWidget(left);
  state_->setObjectName(QStringLiteral("browseState"));
  loading_ = new QWidget(state_);
  loading_->setObjectName(QStringLiteral("browseLoading"));
  auto* loadingLayout = new QVBoxLayout(loading_);
  auto* spinner = new QProgressBar(loading_);
  // A range from 0 to 0 makes Qt show a moving busy bar instead of a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(60, 6);
  loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);

  noSources_ = new ReadingPlaceholder(
      QStringLiteral("externaldrive.badge.plus"), QStringLiteral("No sources connected"),
      PlatformWords::text(QStringLiteral("Connect this Mac's Messages history to start an archive.")),
      QStringLiteral("Go to Sources"), state_);
  noSources_->setObjectName(QStringLiteral("noSourcesPlaceholder"));
  noSources_->button()->setObjectName(QStringLiteral("goToSourcesButton"));
  connect(noSources_->button(), &QPushButton::clicked, this, [this] { services_.goToSources(); });

  nothingArchived_ = new ReadingPlaceholder(QStringLiteral("tray"), QStringLiteral("Nothing archived yet"),
                                            QStringLiteral("Your sources are connected but have not been scanned."),
                                            QStringLiteral("Scan now"), state_);
  nothingArchived_->setObjectName(QStringLiteral("nothingArchivedPlaceholder"));
  nothingArchived_->button()->setObjectName(QStringLiteral("scanNowButton"));
  connect(nothingArchived_->button(), &QPushButton::clicked, this, [this] {
    services_.goToSources();
    services_.scanAll();
  });

  listPage_ = new QWidget(state_);
  auto* listLayout = new QVBoxLayout(listPage_);
  listLayout->setContentsMargins(8, 8, 8, 0);
  listLayout->setSpacing(6);
  filter_ = new QLineEdit(listPage_);
  filter_->setObjectName(QStringLiteral("filterField"));
  filter_->setPlaceholderText(QStringLiteral("Filter conversations"));
  filter_->setClearButtonEnabled(true);
  filter_->setAccessibleName(QStringLiteral("Filter conversations"));
  list_ = new QListView(listPage_);
  list_->setObjectName(QStringLiteral("conversationList"));
  list_->setAccessibleName(QStringLiteral("Conversations"));
  list_->setModel(items_);
  list_->setItemDelegate(new ConversationRowDelegate(list_));
  // Lets the view measure one row and use that height for the rest, which keeps long lists quick.
  // It holds only while the delegate's sizeHint() does not depend on the row.
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setFrameShape(QFrame::NoFrame);
  // A list on screen stays while it is read again; this says so.
  refreshing_ = new QProgressBar(listPage_);
  refreshing_->setObjectName(QStringLiteral("browseRefreshing"));
  refreshing_->setAccessibleName(QStringLiteral("Loading"));
  refreshing_->setRange(0, 0);
  refreshing_->setTextVisible(false);
  refreshing_->setFixedSize(36, 6);
  refreshing_->hide();
  auto* filterRow = new QHBoxLayout;
  filterRow->setContentsMargins(0, 0, 0, 0);
  filterRow->setSpacing(6);
  filterRow->addWidget(filter_, 1);
  filterRow->addWidget(refreshing_, 0, Qt::AlignVCenter);
  listLayout->addLayout(filterRow);
  listLayout->addWidget(list_, 1);

  state_->addWidget(loading_);
  state_->addWidget(noSources_);
  state_->addWidget(nothingArchived_);
  state_->addWidget(listPage_);
  leftLayout->addWidget(state_, 1);

  right_ = new QStackedWidget(splitter);
  right_->setObjectName(QStringLiteral("browseDetail"));
  right_->setMinimumWidth(420);
  selectPlaceholder_ = new ReadingPlaceholder(QStringLiteral("bubble.left.and.bubble.right"),
                                              QStringLiteral("Select a conversation"), QString(), QString(), right_);
  selectPlaceholder_->setObjectName(QStringLiteral("selectPlaceholder"));
  right_->addWidget(selectPlaceholder_);

  splitter->addWidget(left);
  splitter->addWidget(right_);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({300, 600});

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter);

  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    items_->setFilter(text);
    reselectInList();
  });
  // A click, the arrow keys and select() all arrive here as a change of the current row. The
  // connection must come after setModel(), which gives the view a new selection model. Changes
  // made while restoringSelection_ is set are skipped, and an invalid index leaves the open thread
  // alone.
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            if (restoringSelection_ || !current.isValid()) return;
            setSelected(items_->conversation(current.row()));
          });
  connect(list_, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = list_->indexAt(at);
    // A click below the last row hits no item and brings up no menu.
    if (!index.isValid()) return;
    QMenu* menu = contextMenuFor(index.row(), this);
    // popup() returns at once, so the menu has to live on after this slot and delete itself when
    // closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list_->viewport()->mapToGlobal(at));
  });
}

void BrowseView::rebuildOwnerPicker() {
  const auto owners = services_.owners();
  // A button group does not own its buttons, so deleting it leaves them in place; they go in the
  // loop below.
  delete ownerButtons_;
  ownerButtons_ = nullptr;
  QLayout* layout = ownerPicker_->layout();
  // takeAt() hands over the layout item, and deleting that does not delete the widget it holds, so
  // both are deleted. A null widget is harmless to delete.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  ownerPicker_->setVisible(owners.size() > 1);
  // With one owner or none there is nothing to choose: the picker stays hidden and ownerButtons_
  // null, which is why the ownerChanged handler tests it.
  if (owners.size() <= 1) return;
  ownerButtons_ = new QButtonGroup(this);
  ownerButtons_->setExclusive(true);
  for (const auto& owner : owners) {
    auto* button = new QPushButton(QString::fromStdString(owner), ownerPicker_);
    button->setObjectName(QStringLiteral("ownerSegment"));
    button->setCheckable(true);
    button->setChecked(QString::fromStdString(owner) == listModel_->owner());
    ownerButtons_->addButton(button);
    layout->addWidget(button);
  }
  // buttonClicked fires for clicks but not for setChecked(), so when the ownerChanged handler
  // updates the buttons it does not come back into setOwner().
  connect(ownerButtons_, &QButtonGroup::buttonClicked, this,
          [this](QAbstractButton* button) { listModel_->setOwner(button->text()); });
}

void BrowseView::updateState() {
  using S = ConversationRows::ListState;
  const S state = ConversationRows::listState(listModel_->isLoading(), services_.hasSources(), items_->isEmpty());
  // Worked out after the page, because whether the small bar beside the filter shows depends on
  // the page as well as on loading.
  refreshing_->setVisible(ConversationRows::showsRefreshing(listModel_->isLoading(), state));
  switch (state) {
    case S::loading:
      state_->setCurrentWidget(loading_);
      break;
    case S::noSources:
      state_->setCurrentWidget(noSources_);
      break;
    case S::nothingArchived:
      state_->setCurrentWidget(nothingArchived_);
      break;
    case S::list:
      state_->setCurrentWidget(listPage_);
      break;
  }
  // No second scan can be started from this button during a run; isRunningChanged leads back here
  // and enables it again afterwards.
  nothingArchived_->button()->setEnabled(!services_.isRunning());
}

void BrowseView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored. Only a show from within the application reads the list again.
  if (event->spontaneous()) return;
  // With no owner chosen yet, the first one is taken. setOwner() already loads, so returning here
  // avoids a second load; with no owners at all, load() below still runs.
  if (listModel_->owner().isEmpty()) {
    const auto owners = services_.owners();
    if (!owners.empty()) {
      listModel_->setOwner(QString::fromStdString(owners.front()));  // loads
      return;
    }
  }
  listModel_->load();
}

void BrowseView::setSelected(std::optional<tessaly::VorpStore::ConversationSummary> conversation) {
  // Choosing what is already open, or clearing when nothing is open, changes nothing, so the
  // thread is not built again.
  if (selected_ == conversation) return;
  selected_ = std::move(conversation);
  if (thread_) {
    right_->removeWidget(thread_);
    // Deferred, so a thread that is still handling an event is not destroyed in the middle of it.
    thread_->deleteLater();
    thread_ = nullptr;
  }
  if (!selected_) {
    // Both calls are needed. clearSelection() removes the highlight but keeps the current index,
    // and with that left in place a click on the same row would be no change and would not open
    // the conversation again.
    restoringSelection_ = true;
    list_->selectionModel()->clearSelection();
    list_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    restoringSelection_ = false;
    right_->setCurrentWidget(selectPlaceholder_);
    return;
  }
  // A fresh thread for each selection: a page still in flight for the old one
  // is dropped with it.
  thread_ = new ThreadView(services_, env_, *opener_, listModel_->owner(), *selected_, right_);
  // Passed on signal to signal, so whoever listens to this view need not know that threads are
  // replaced with each selection.
  connect(thread_, &ThreadView::exportRequested, this, &BrowseView::exportRequested);
  right_->addWidget(thread_);
  right_->setCurrentWidget(thread_);
}

void BrowseView::reselectInList() {
  // Looks the conversation up by key, since row numbers shift when the list is filtered or read
  // again: a choice at row 5 may now be at row 1. If it has no row, only the highlight goes;
  // selected_ and the thread stay, and the highlight returns once the row does. currentChanged
  // fires during these calls, so the flag must be set around them.
  restoringSelection_ = true;
  const int row = selected_ ? items_->rowOf(selected_->key) : -1;
  if (row >= 0) {
    list_->selectionModel()->setCurrentIndex(items_->index(row), QItemSelectionModel::ClearAndSelect);
  } else {
    list_->selectionModel()->clearSelection();
  }
  restoringSelection_ = false;
}

// Only moves the current row; the currentChanged handler then opens the thread, just as for a
// click. Returns false, changing nothing, when the key has no row at present.
bool BrowseView::select(const std::string& key) {
  const int row = items_->rowOf(key);
  if (row < 0) return false;
  list_->selectionModel()->setCurrentIndex(items_->index(row), QItemSelectionModel::ClearAndSelect);
  return true;
}

QMenu* BrowseView::contextMenuFor(int row, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("conversationMenu"));
  // Taken as a copy and held by the actions below, so they act on this conversation even if the
  // rows move while the menu is open.
  const auto conversation = items_->conversation(row);
  for (const auto& item : ConversationRows::contextMenu(items_->name(row))) {
    using A = ConversationRows::MenuItem::Action;
    switch (item.action) {
      case A::rename:
        menu->addAction(item.title, this, [this, conversation] { openRenameSheet(conversation); });
        break;
      case A::removeName:
        menu->addAction(item.title, this, [this, conversation] { services_.removeOwnName(conversation.key); });
        break;
      case A::divider:
        menu->addSeparator();
        break;
      case A::copyHandle:
        menu->addAction(item.title, this, [this, conversation] {
          // The key itself is what gets copied. Unlike the recovery phrase it is not marked as a
          // secret.
          env_.clipboard->setText(QString::fromStdString(conversation.key), false);
        });
        break;
    }
  }
  return menu;
}

void BrowseView::openRenameSheet(const tessaly::VorpStore::ConversationSummary& conversation) {
  // One sheet at a time: a further request while one is open is dropped, even if it is for another
  // conversation.
  if (renameSheet_) return;
  renameSheet_ = new RenameContactView(services_, conversation.key, this);
  renameSheet_->setAttribute(Qt::WA_DeleteOnClose);
  // finished fires whether the sheet was accepted or cancelled. Clearing the pointer lets the next
  // request through, and the sheet deletes itself on close.
  connect(renameSheet_, &QDialog::finished, this, [this] { renameSheet_ = nullptr; });
  renameSheet_->open();
}

}  // namespace penwold
