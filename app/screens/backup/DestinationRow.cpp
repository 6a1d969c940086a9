/*
 * Builds the whole card in one pass of the constructor: it gathers the model's current values and
 * the application facts into an Input, lets DestinationRowState::make turn them into texts, tint
 * names and enabled flags, and lays out widgets from the result. Wording and availability are
 * decided in the state; layout and signal wiring are decided here. No widget is updated later, so
 * a change in the model shows only once a new row is built. Clicks go back to the model with the
 * row's own copy of the configuration.
 */
#include "app/screens/backup/DestinationRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/BackupModel.h"
#include "app/widgets/BackupWidgets.h"
#include "app/screens/backup/DestinationRowState.h"

namespace penwold {

using BackupWidgets::label;
using BackupWidgets::words;
using Theme::TextStyle;

// The model is kept by reference and must outlive the row, because the click handlers use it. The
// configuration and facts are moved into members, so the body has to read config_ and facts_; the
// parameters are already moved from.
DestinationRow::DestinationRow(DestinationConfig config, BackupModel& backup, BackupAppFacts facts, QWidget* parent)
    : QFrame(parent), config_(std::move(config)), backup_(backup), facts_(std::move(facts)) {
  setObjectName(QStringLiteral("destinationRow"));
  // Every row has the same object name, so this property is what tells one destination's row from
  // another's.
  setProperty("destinationID", QString::fromStdString(config_.id));
  Theme::fill(*this, Theme::Tint::gray, 0.10, 8);

  DestinationRowState::Input in;
  in.config = config_;
  in.isBusy = backup_.isBusy();
  in.owner = backup_.owner().toStdString();
  // Either fact may be unset. Without owners the list is empty, and the state then disables both
  // Back Up Archive and Shared Status.
  in.owners = facts_.owners ? facts_.owners() : std::vector<std::string>{};
  in.destinationRoot = facts_.destinationRoot ? facts_.destinationRoot() : std::string();
  // Read by the model in the background; the row only shows it.
  in.protectionNote = backup_.protectionNote(config_.id);
  in.hostHealth = backup_.hostHealth();
  // A null ID leaves the optional unset. Converting it would give an empty string, which is a
  // value and could be compared as if it were an ID.
  if (!backup_.hostHealthDestinationID().isNull())
    in.hostHealthDestinationID = backup_.hostHealthDestinationID().toStdString();
  in.thisArchiveID = backup_.thisArchiveID();
  in.thisArchiveHeads = backup_.thisArchiveHeads();
  const DestinationRowState s = DestinationRowState::make(in);
  setAccessibleName(QString::fromStdString(s.accessibleLabel));

  // Widgets here are created without a parent. They become children of the row, which then deletes
  // them, once their layout is attached to this one, so each nested layout has to be added to the
  // column.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);

  // Title line.
  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(8);
  QLabel* symbol = BackupWidgets::symbol(QString::fromStdString(s.symbol), QString::fromStdString(s.tint), 20);
  symbol->setObjectName(QStringLiteral("kindSymbol"));
  titleLine->addWidget(symbol, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* nameLine = new QHBoxLayout;
  QLabel* title = label(QString::fromStdString(s.title), TextStyle::headline);
  title->setObjectName(QStringLiteral("kindTitle"));
  title->setWordWrap(false);
  nameLine->addWidget(title);
  QLabel* badge = label(QString::fromStdString(s.badge), TextStyle::caption, QString::fromStdString(s.tint));
  badge->setObjectName(QStringLiteral("badge"));
  badge->setWordWrap(false);
  badge->setContentsMargins(6, 1, 6, 1);
  // The badge's background uses the same tint name as its text and the symbol; a name that matches
  // no tint falls back to gray.
  Theme::fill(*badge, Theme::tintNamed(QString::fromStdString(s.tint)).value_or(Theme::Tint::gray), 0.13, 7);
  nameLine->addWidget(badge);
  nameLine->addStretch(1);
  texts->addLayout(nameLine);
  if (s.bucketLine) {
    QLabel* bucket = label(QString::fromStdString(*s.bucketLine), TextStyle::caption, "secondary");
    bucket->setObjectName(QStringLiteral("bucketLine"));
    texts->addWidget(bucket);
  }
  if (s.folderLine) {
    QLabel* folder = label(QString::fromStdString(*s.folderLine), TextStyle::caption, "secondary");
    folder->setObjectName(QStringLiteral("folderLine"));
    folder->setWordWrap(false);
    texts->addWidget(folder);
  }
  // The stretch of 1 gives the texts the spare width, which pushes the verified label to the right
  // edge.
  titleLine->addLayout(texts, 1);
  QLabel* verified = label(QString::fromStdString(s.verifiedText), TextStyle::caption,
                           QString::fromStdString(s.verifiedTint));
  verified->setObjectName(QStringLiteral("verifiedLabel"));
  verified->setWordWrap(false);
  titleLine->addWidget(verified, 0, Qt::AlignTop);
  column->addLayout(titleLine);

  // Protection note.
  if (s.note) {
    QLabel* note = label(words(*s.note), TextStyle::caption, QString::fromStdString(s.noteTint));
    note->setObjectName(QStringLiteral("protectionNote"));
    column->addWidget(note);
  }

  // Controls.
  auto* controls = new QHBoxLayout;
  auto* test = new QPushButton(QStringLiteral("Test Connection"));
  test->setObjectName(QStringLiteral("testConnectionButton"));
  test->setEnabled(s.testEnabled);
  // With the row as context object, the connection ends when the row is destroyed, so the lambda
  // cannot run on a deleted row.
  connect(test, &QPushButton::clicked, this, [this] { backup_.testConnection(config_); });
  controls->addWidget(test);

  auto* backUp = new QPushButton(QStringLiteral("Back Up Archive"));
  backUp->setObjectName(QStringLiteral("backUpButton"));
  backUp->setEnabled(s.backUpEnabled);
  // setMenu does not take ownership, so the menu is given the button as its parent to be deleted
  // with it.
  auto* menu = new QMenu(backUp);
  menu->setObjectName(QStringLiteral("backUpMenu"));
  QAction* ownItem = menu->addAction(QString::fromStdString(s.backUpOwner));
  ownItem->setObjectName(QStringLiteral("backUpOwnerAction"));
  // Copied for the lambda below, since the state is a local that is gone when the constructor
  // returns.
  const QString owner = QString::fromStdString(s.backUpOwner);
  const QString path = QString::fromStdString(s.backUpPath);
  connect(ownItem, &QAction::triggered, this, [this, owner, path] { backup_.backUp(owner, path, config_); });
  if (s.otherOwnersLine) {
    menu->addSeparator();
    QAction* others = menu->addAction(QString::fromStdString(*s.otherOwnersLine));
    others->setObjectName(QStringLiteral("otherOwnersAction"));
    // Disabled because it only informs: the archives of other owners cannot be backed up from this
    // menu.
    others->setEnabled(false);
  }
  // A button with a menu opens it when pressed, so a backup starts from the owner's menu item and
  // the button itself has no click handler.
  backUp->setMenu(menu);
  controls->addWidget(backUp);

  auto* shared = new QPushButton(QStringLiteral("Shared Status"));
  shared->setObjectName(QStringLiteral("sharedStatusButton"));
  shared->setEnabled(s.sharedStatusEnabled);
  shared->setToolTip(QString::fromUtf8(DestinationRowState::sharedStatusHelp));
  // The owners are asked for again at the click, so the request covers those registered by then,
  // while the path is the one worked out when the row was built.
  connect(shared, &QPushButton::clicked, this, [this, path = s.backUpPath] {
    const std::vector<std::string> owners = facts_.owners ? facts_.owners() : std::vector<std::string>{};
    // This computer's archive of the owner, when it keeps one.
    std::optional<std::string> thisArchive;
    // The path is empty when the owner cannot be made into a folder name; the model then receives
    // no archive instead of an empty path.
    if (!path.empty()) thisArchive = path;
    backup_.loadSharedStatus(config_, owners, thisArchive);
  });
  controls->addWidget(shared);
  controls->addStretch(1);

  // This local hides QObject::disconnect for the rest of the constructor; a call to that function
  // below here would need its qualified name.
  auto* disconnect = new QPushButton(QStringLiteral("Disconnect"));
  disconnect->setObjectName(QStringLiteral("disconnectButton"));
  disconnect->setToolTip(QString::fromUtf8(DestinationRowState::disconnectHelp));
  Theme::tint(*disconnect, Theme::Tint::red);
  connect(disconnect, &QPushButton::clicked, this, [this] { backup_.removeDestination(config_); });
  controls->addWidget(disconnect);
  column->addLayout(controls);

  // Shared status.
  if (s.showSharedStatus) {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    Theme::tint(*line, Theme::Tint::quaternary);
    column->addWidget(line);
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("sharedStatusBlock"));
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(4);
    blockLayout->addWidget(label(QStringLiteral("Shared status"), TextStyle::headline));
    blockLayout->addWidget(
        label(BackupWidgets::words("Every archive on this destination, whether it is running, and how big it is. "
                                   "Contents are not readable from here: each archive is encrypted with its own "
                                   "owner's key, which stays on their Mac."),
              TextStyle::caption, "secondary"));
    for (const auto& statusLine : s.statusLines) {
      auto* row = new QHBoxLayout;
      row->setSpacing(8);
      QLabel* name = label(QString::fromStdString(statusLine.owner), TextStyle::headline);
      name->setWordWrap(false);
      row->addWidget(name, 0, Qt::AlignTop);
      // The pieces are drawn in the order the state lists them, each with its own tint.
      for (const auto& [text, tint] : statusLine.pieces) {
        QLabel* piece = label(QString::fromStdString(text), TextStyle::caption, QString::fromStdString(tint));
        piece->setObjectName(QStringLiteral("statusPiece"));
        // A lone piece (an error or a silent owner) may be long and wraps.
        const bool lone = statusLine.pieces.size() == 1;
        piece->setWordWrap(lone);
        row->addWidget(piece, lone ? 1 : 0, Qt::AlignVCenter);
      }
      // A lone piece already takes the spare width through its stretch of 1. With several, for
      // example "last run ok" and a size, each has stretch 0, and this trailing stretch keeps them
      // together at the left.
      if (statusLine.pieces.size() > 1) row->addStretch(1);
      blockLayout->addLayout(row);
      // Added to the block's layout and not to the row, so it stands beneath the pieces and does
      // not affect the count that decides wrapping.
      if (statusLine.thisComputer) {
        QLabel* own = label(QString::fromStdString(statusLine.thisComputer->first), TextStyle::caption,
                            QString::fromStdString(statusLine.thisComputer->second));
        own->setObjectName(QStringLiteral("statusThisComputer"));
        blockLayout->addWidget(own);
      }
    }
    column->addWidget(block);
  }
}

}  // namespace penwold
