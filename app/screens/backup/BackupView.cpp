/*
 * Shows the backup model as one scrolling screen and keeps it in step with the model. build
 * creates the fixed widgets once; after that, the signals connected in the constructors lead to
 * render, which takes a snapshot, has BackupScreenState decide what is visible and updates the
 * widgets. Buttons call the model or open a sheet and draw nothing themselves, so a change shows
 * when a signal arrives. checkCopies runs apart from render: at opening, on a ticker, and when the
 * owner or archive root changes.
 */
#include "app/screens/backup/BackupView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "app/model/AppModel.h"
#include "app/model/BackupModel.h"
#include "app/screens/backup/AddDestinationView.h"
#include "app/screens/backup/BackupScreenState.h"
#include "app/screens/backup/DestinationRow.h"
#include "app/screens/backup/RecoveryKeyPanel.h"
#include "app/screens/backup/RestoreKeyView.h"
#include "app/screens/backup/WhereMyArchiveLivesPanel.h"
#include "settings/ArchiveIdentity.h"
#include "settings/ArchiveLayout.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Symbols.h"
#include "app/widgets/AgoTicker.h"
#include "app/widgets/BackupWidgets.h"
#include "app/widgets/SelectableText.h"

namespace penwold {

using BackupWidgets::label;
using BackupWidgets::words;
using KeySection = BackupScreenState::KeySection;
using Theme::TextStyle;

namespace {

// Null and empty differ here: a null string means there is nothing to show, while an empty one
// that is not null still counts as a value and would show its banner.
std::optional<std::string> text(const QString& value) {
  if (value.isNull()) return std::nullopt;
  return value.toStdString();
}

// A banner: a symbol beside a text, on a faint background of the tint.
QFrame* banner(const QString& objectName, const QString& symbolName, const QString& tint, QLabel** textLabel) {
  QFrame* frame = BackupWidgets::card(objectName, tint, nullptr, 10);
  auto* row = new QHBoxLayout;
  row->addWidget(BackupWidgets::symbol(symbolName, tint), 0, Qt::AlignTop);
  *textLabel = label(QString(), TextStyle::body, tint);
  (*textLabel)->setObjectName(objectName + "Text");
  row->addWidget(*textLabel, 1);
  // The cast relies on card giving its frame a QVBoxLayout, which static_cast does not check. The
  // same holds for the other cards cast on this screen.
  static_cast<QVBoxLayout*>(frame->layout())->addLayout(row);
  return frame;
}

}  // namespace

// The delegated constructor has built and drawn the screen by the time these connections are made.
// They cover changes in the app model, which the other constructor is not given and so cannot
// watch.
BackupView::BackupView(AppModel& app, BackupModel& backup, const AppEnvironment& env, QWidget* parent)
    : BackupView(BackupAppFacts::of(app), backup, env, parent) {
  connect(&app, &AppModel::registryChanged, this, &BackupView::render);
  connect(&app, &AppModel::destinationRootChanged, this, &BackupView::render);
  // Another folder holds another archive, whose copies are asked after anew.
  connect(&app, &AppModel::destinationRootChanged, this, &BackupView::checkCopies);
}

BackupView::BackupView(BackupAppFacts facts, BackupModel& backup, const AppEnvironment& env, QWidget* parent)
    : QWidget(parent), facts_(std::move(facts)), backup_(backup), env_(env) {
  setObjectName(QStringLiteral("backupView"));
  // The widgets must exist before the connections and tickers below, since render and the ticker's
  // call on panel_ use them without a check.
  build();
  // A change in one property redraws the whole screen, so a model action that emits three of these
  // signals renders three times. The braced list compiles only while the signals share one type,
  // so a signal with other parameters needs a connect of its own.
  for (auto signal : {&BackupModel::destinationsChanged, &BackupModel::isBusyChanged, &BackupModel::lastErrorChanged,
                      &BackupModel::lastResultChanged, &BackupModel::progressTextChanged,
                      &BackupModel::progressFractionChanged, &BackupModel::hasKeyChanged,
                      &BackupModel::recoveryConfirmedChanged, &BackupModel::pendingRecoveryPhraseChanged,
                      &BackupModel::hasLegacyKeyChanged, &BackupModel::keyStateKnownChanged,
                      &BackupModel::keyReadFailedChanged,
                      &BackupModel::ownerChanged, &BackupModel::hostHealthChanged,
                      &BackupModel::protectionNotesChanged, &BackupModel::copyNotesChanged})
    connect(&backup_, signal, this, &BackupView::render);
  // Whether a copy is current depends on the clock: a screen left open
  // judges it again while shown.
  new AgoTicker(*this, [this] { panel_->render(); });
  render();
  // Whether each destination still holds this archive's copy is asked as
  // the screen opens, and again while it stays open: another computer may
  // store over it overnight.
  checkCopies();
  // Another owner's archive has copies of its own.
  connect(&backup_, &BackupModel::ownerChanged, this, &BackupView::checkCopies);
  new AgoTicker(
      *this, [this] { checkCopies(); }, std::chrono::minutes(15), QStringLiteral("copyCheckTicker"));
}

// The store path is worked out at each call from the current root and the normalized owner, so a
// change of either asks about the right archive. Facts without a destinationRoot function skip the
// check. Nothing is returned: the screen redraws when the model signals copyNotesChanged.
void BackupView::checkCopies() {
  if (!facts_.destinationRoot) return;
  backup_.checkCopies(tessaly::ArchiveLayout(facts_.destinationRoot())
                          .storePath(tessaly::ArchiveIdentity::normalize(backup_.owner().toStdString())));
}

// Lays out the screen from top to bottom and is called once. Hidden widgets take no room in a
// layout, so this order is also the order of whatever is visible. Key cards and destination rows
// are not made here, just the empty layouts that receive them.
void BackupView::build() {
  QVBoxLayout* column = BackupWidgets::scrollingColumn(this, QMargins(24, 20, 24, 24), 16);

  // 1. Header.
  column->addWidget(BackupWidgets::screenTitle(QStringLiteral("Backup")));
  column->addWidget(label(
      PlatformWords::text(QStringLiteral("A second copy of your archive, somewhere else. Everything is encrypted on "
                                         "this Mac before it is sent, so nobody at the other end can read it.")),
      TextStyle::callout, "secondary"));

  // 2. Where the archive lives.
  panel_ = new WhereMyArchiveLivesPanel(backup_, facts_, env_.clock);
  column->addWidget(panel_);

  // 3. Key section.
  keyHolder_ = new QWidget;
  keyHolder_->setObjectName(QStringLiteral("keySection"));
  keySection_ = new QVBoxLayout(keyHolder_);
  keySection_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(keyHolder_);

  // 4. Older shared key.
  QFrame* legacy = BackupWidgets::card(QStringLiteral("legacyKeyNote"), QStringLiteral("secondary"));
  auto* legacyLayout = static_cast<QVBoxLayout*>(legacy->layout());
  BackupWidgets::heading(legacyLayout, QStringLiteral("clock.arrow.circlepath"), QStringLiteral("primary"),
                         PlatformWords::text(QStringLiteral("An older shared key is still on this Mac")));
  // Left empty until render, because the text names the owner, who can change while the screen is
  // open.
  legacyText_ = label(QString());
  legacyLayout->addWidget(legacyText_);
  legacyLayout->addWidget(label(QStringLiteral("Anything uploaded before that change can still be read by anyone who "
                                               "holds the old key. That cannot be undone without re-uploading the "
                                               "whole archive, which is the one operation likely to lose it.")));
  legacyNote_ = legacy;
  column->addWidget(legacyNote_);

  // 5, 6. Banners, the result first.
  resultBanner_ = banner(QStringLiteral("resultBanner"), QStringLiteral("checkmark.circle.fill"),
                         QStringLiteral("green"), &resultText_);
  column->addWidget(resultBanner_);
  problemBanner_ = banner(QStringLiteral("problemBanner"), QStringLiteral("exclamationmark.triangle.fill"),
                          QStringLiteral("orange"), &problemText_);
  // The problem text can be selected and copied; it often names a path.
  problemText_->hide();
  problemSelectable_ = new SelectableText;
  problemSelectable_->setObjectName(QStringLiteral("problemBannerText"));
  // The label from banner gives up its object name, so a lookup of problemBannerText finds the
  // selectable text and not the label. Its explicit hide outlasts showing the banner around it.
  problemText_->setObjectName(QString());
  problemSelectable_->setFont(Theme::font(TextStyle::body));
  Theme::tint(*problemSelectable_, Theme::Tint::orange);
  // Item 0 of the banner's layout is the row that banner added, which holds the symbol and the
  // hidden label; the selectable text goes in after them. The cast and the index depend on that
  // row being the first item.
  static_cast<QHBoxLayout*>(problemBanner_->layout()->itemAt(0)->layout())->addWidget(problemSelectable_, 1);
  column->addWidget(problemBanner_);

  // 7. Progress.
  QFrame* progress = BackupWidgets::card(QStringLiteral("progressCard"), QStringLiteral("secondary"));
  progressText_ = label(QString());
  progressText_->setObjectName(QStringLiteral("progressText"));
  progressBar_ = new QProgressBar;
  progressBar_->setObjectName(QStringLiteral("progressBar"));
  // A progress bar counts in whole numbers, so the fraction from 0 to 1 is shown in thousandths:
  // 0.25 becomes 250.
  progressBar_->setRange(0, 1000);
  progressBar_->setTextVisible(false);
  progress->layout()->addWidget(progressText_);
  progress->layout()->addWidget(progressBar_);
  progressCard_ = progress;
  column->addWidget(progressCard_);

  // 8. Destinations.
  auto* header = new QHBoxLayout;
  QLabel* destinations = label(QStringLiteral("Destinations"), TextStyle::title3);
  destinations->setFont(Theme::font(TextStyle::title3, QFont::Bold));
  header->addWidget(destinations);
  header->addStretch(1);
  addButton_ = new QPushButton(Symbols::icon(QStringLiteral("plus")), QStringLiteral("Add Destination"));
  addButton_->setObjectName(QStringLiteral("addDestinationButton"));
  connect(addButton_, &QPushButton::clicked, this, &BackupView::openAddSheet);
  header->addWidget(addButton_);
  column->addLayout(header);
  noDestinations_ = label(QStringLiteral("No destinations yet. Your archive exists in one place only, which means one "
                                         "failure loses it."),
                          TextStyle::body, "secondary");
  noDestinations_->setObjectName(QStringLiteral("noDestinationsLabel"));
  column->addWidget(noDestinations_);
  auto* rowsHolder = new QWidget;
  rowsHolder->setObjectName(QStringLiteral("destinationRows"));
  // Must hold destination rows and nothing else, since render empties this layout on each pass.
  rows_ = new QVBoxLayout(rowsHolder);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(10);
  column->addWidget(rowsHolder);
  column->addStretch(1);
}

// Copies the model's state into one Input, lets make decide and then applies the result. Calling
// it again without a change rebuilds the destination rows but leaves a matching recovery panel
// alone.
void BackupView::render() {
  BackupScreenState::Input in;
  in.owner = backup_.owner().toStdString();
  in.hasKey = backup_.hasKey();
  in.keyStateKnown = backup_.isKeyStateKnown();
  in.keyReadFailed = backup_.keyReadFailed();
  in.recoveryConfirmed = backup_.recoveryConfirmed();
  in.hasPendingPhrase = !backup_.pendingRecoveryPhrase().isNull();
  in.hasLegacyKey = backup_.hasLegacyKey();
  in.lastResult = text(backup_.lastResult());
  in.lastError = text(backup_.lastError());
  in.isBusy = backup_.isBusy();
  in.progressText = text(backup_.progressText());
  in.progressFraction = backup_.progressFraction();
  in.hasDestinations = !backup_.destinations().empty();
  const BackupScreenState s = BackupScreenState::make(in);

  // The panel and the key section read the model themselves, so they are called on each pass and
  // take nothing from this snapshot.
  panel_->render();
  renderKeySection();

  legacyNote_->setVisible(s.showLegacyNote);
  // Set even while the note is hidden, so the owner's name is right when it appears.
  legacyText_->setText(PlatformWords::text(QString::fromStdString(BackupScreenState::legacyNoteText(in.owner))));
  resultBanner_->setVisible(s.showResultBanner);
  if (in.lastResult) resultText_->setText(words(*in.lastResult));
  problemBanner_->setVisible(s.showProblemBanner);
  if (in.lastError) {
    problemSelectable_->setPlainTextFitting(words(*in.lastError));
  }
  progressCard_->setVisible(s.showProgressCard);
  if (in.progressText) progressText_->setText(QString::fromStdString(*in.progressText));
  // Adding 0.5 before the cast rounds to the nearest step: 0.4567 gives 456.7, then 457.2, and the
  // bar shows 457, where the bare cast would give 456.
  progressBar_->setValue(static_cast<int>(s.progress * 1000.0 + 0.5));

  addButton_->setEnabled(s.addDestinationEnabled);
  addButton_->setToolTip(QString::fromStdString(s.addDestinationHelp));
  noDestinations_->setVisible(s.showNoDestinations);
  // Rows hold no state of their own: built again from the model each time.
  BackupWidgets::clear(rows_);
  for (const DestinationConfig& config : backup_.destinations())
    rows_->addWidget(new DestinationRow(config, backup_, facts_));
}

// Sets just the inputs that decide the key section and its buttons. The rest keep their defaults,
// so the other fields of state say nothing about the model here, and a card that comes to depend
// on another input needs it set here too.
void BackupView::renderKeySection() {
  BackupScreenState::Input in;
  in.hasKey = backup_.hasKey();
  in.keyStateKnown = backup_.isKeyStateKnown();
  in.keyReadFailed = backup_.keyReadFailed();
  in.recoveryConfirmed = backup_.recoveryConfirmed();
  const QString phrase = backup_.pendingRecoveryPhrase();
  in.hasPendingPhrase = !phrase.isNull();
  const BackupScreenState state = BackupScreenState::make(in);
  const KeySection section = state.keySection;
  // The recovery panel keeps its copied and confirmed states while the same
  // phrase stays staged; anything else is drawn afresh.
  if (section == KeySection::recoveryPanel && recoveryPanel_ && recoveryPanel_->phrase() == phrase) return;
  const std::string owner = backup_.owner().toStdString();
  BackupWidgets::clear(keySection_);
  // Cleared with the widgets, so that the test above cannot match a panel that has left the layout
  // if the same phrase is staged again.
  recoveryPanel_.clear();
  switch (section) {
    case KeySection::none: break;
    case KeySection::recoveryPanel:
      recoveryPanel_ =
          new RecoveryKeyPanel(phrase, backup_, env_.clipboard, env_.fileDialogs, env_.clock, facts_.outputArchive);
      keySection_->addWidget(recoveryPanel_);
      break;
    case KeySection::createKeyCard: {
      QFrame* card = BackupWidgets::card(QStringLiteral("createKeyCard"), QStringLiteral("blue"));
      auto* layout = static_cast<QVBoxLayout*>(card->layout());
      BackupWidgets::heading(layout, QStringLiteral("key.fill"), QStringLiteral("primary"),
                             QString::fromStdString(BackupScreenState::createKeyHeading(owner)));
      layout->addWidget(label(
          PlatformWords::text(QStringLiteral("Your messages are encrypted before they leave this Mac. The key stays "
                                             "here and is never sent anywhere. That is what stops anyone else reading "
                                             "your archive, including us."))));
      layout->addWidget(
          label(PlatformWords::text(QString::fromStdString(BackupScreenState::createKeyOwnership(owner)))));
      auto* buttons = new QHBoxLayout;
      auto* create = new QPushButton(QStringLiteral("Create Encryption Key"));
      create->setObjectName(QStringLiteral("createKeyButton"));
      // Enabled and default go together: when the keyring could not be read this button loses
      // both, and the button that reads it again becomes the default instead.
      create->setDefault(state.createKeyEnabled);
      create->setEnabled(state.createKeyEnabled);
      create->setToolTip(PlatformWords::text(QString::fromStdString(state.createKeyHelp)));
      // The model's signals can reach render while this click is still being handled and clear
      // this card, so the slot must not touch the card's widgets after the call.
      connect(create, &QPushButton::clicked, this, [this] { backup_.createKey(); });
      buttons->addWidget(create);
      if (state.showReadKeyringAgain) {
        auto* again = new QPushButton(QStringLiteral("Read the Keyring Again"));
        again->setObjectName(QStringLiteral("readKeyringAgainButton"));
        again->setDefault(true);
        connect(again, &QPushButton::clicked, this, [this] { backup_.refreshKeyState(); });
        buttons->addWidget(again);
      }
      auto* have = new QPushButton(QStringLiteral("I already have a recovery key"));
      have->setObjectName(QStringLiteral("haveRecoveryKeyButton"));
      connect(have, &QPushButton::clicked, this, &BackupView::openRestoreSheet);
      buttons->addWidget(have);
      buttons->addStretch(1);
      layout->addLayout(buttons);
      keySection_->addWidget(card);
      break;
    }
    case KeySection::saveKeyCard: {
      QFrame* card = BackupWidgets::card(QStringLiteral("saveKeyCard"), QStringLiteral("orange"));
      auto* layout = static_cast<QVBoxLayout*>(card->layout());
      BackupWidgets::heading(layout, QStringLiteral("exclamationmark.shield.fill"), QStringLiteral("orange"),
                             QString::fromStdString(BackupScreenState::saveKeyHeading(owner)));
      layout->addWidget(label(PlatformWords::text(QString::fromStdString(BackupScreenState::saveKeyText(owner)))));
      auto* show = new QPushButton(QStringLiteral("Show My Recovery Key"));
      show->setObjectName(QStringLiteral("showRecoveryKeyButton"));
      show->setDefault(true);
      // The click draws nothing itself: once the model reports a pending phrase, make ranks the
      // recovery panel above this card and the section is rebuilt.
      connect(show, &QPushButton::clicked, this, [this] { backup_.showRecoveryKey(); });
      auto* row = new QHBoxLayout;
      row->addWidget(show);
      row->addStretch(1);
      layout->addLayout(row);
      keySection_->addWidget(card);
      break;
    }
  }
  // An empty section takes no room.
  keyHolder_->setVisible(section != KeySection::none);
}

void BackupView::openRestoreSheet() {
  if (restoreSheet_) return;
  restoreSheet_ = new RestoreKeyView(backup_, this);
  // open shows the sheet as a modal dialog and returns at once, so nothing here waits for an
  // answer; what the sheet changes arrives through the model's signals.
  restoreSheet_->open();
}

void BackupView::openAddSheet() {
  // A second click while the sheet is open does nothing. The sheet deletes itself on closing, so
  // addSheet_ must read as null afterwards for the button to work again.
  if (addSheet_) return;
  addSheet_ = new AddDestinationView(backup_, env_.fileDialogs, this);
  addSheet_->open();
}

}  // namespace penwold
