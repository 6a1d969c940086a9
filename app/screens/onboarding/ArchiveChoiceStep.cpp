/*
 * Lets the user pick between starting an archive and joining one, as two cards that act like radio
 * buttons. Clicks write to the onboarding model and do not redraw the cards themselves; the
 * model's signals bring control back to render(), which sets every changing part from the current
 * state. The chosen card opens its extra section: the archive name and split warning on one, the
 * link code button or joined note on the other. Whether the name is being edited is state of this
 * step alone.
 */
#include "app/screens/onboarding/ArchiveChoiceStep.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/model/OnboardingModel.h"
#include "app/model/OnboardingViewModel.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/widgets/SymbolLabel.h"

namespace penwold {
namespace {

using Choice = OnboardingModel::ArchiveChoice;

}  // namespace

// Builds a card with an empty extra section that the step fills through extra(). The mark and
// detail text stay blank until the first render().
ArchiveChoiceStep::Card::Card(const QString& name, const QString& title, const QString& symbol, QWidget* parent)
    : QFrame(parent), title_(title) {
  setObjectName(name);
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  mark_ = new QLabel(this);
  mark_->setFixedSize(Theme::symbolSize, Theme::symbolSize);
  row->addWidget(mark_, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  auto* titleRow = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(Symbols::pixmap(symbol, Theme::Tint::primary, Theme::symbolSize, devicePixelRatioF()));
  auto* titleLabel = new QLabel(title, this);
  titleLabel->setFont(Theme::font(Theme::TextStyle::headline));
  titleRow->addWidget(icon);
  titleRow->addWidget(titleLabel, 1);
  column->addLayout(titleRow);
  detail_ = new QLabel(this);
  detail_->setWordWrap(true);
  Theme::style(*detail_, Theme::TextStyle::caption, Theme::Tint::secondary);
  column->addWidget(detail_);
  // The extra section sits in a widget of its own because a layout cannot be hidden; hiding this
  // one hides whatever the step has put in it.
  extraHost_ = new QWidget(this);
  extra_ = new QVBoxLayout(extraHost_);
  extra_->setContentsMargins(0, 6, 0, 0);
  extra_->setSpacing(8);
  column->addWidget(extraHost_);
  row->addLayout(column, 1);
}

// Being chosen shows in the mark, the fill, the border and the open extra section. The accessible
// name and description repeat it in words, for users who cannot see those.
void ArchiveChoiceStep::Card::render(bool chosen, const QString& detail) {
  mark_->setPixmap(Symbols::pixmap(chosen ? "largecircle.filled.circle" : "circle",
                                   chosen ? Theme::Tint::accent : Theme::Tint::secondary, Theme::symbolSize,
                                   devicePixelRatioF()));
  detail_->setText(detail);
  extraHost_->setVisible(chosen);
  Theme::fill(*this, Theme::Tint::accent, chosen ? 0.08 : 0.0, 10,
              chosen ? Theme::Tint::accent : Theme::Tint::secondary);
  setAccessibleName(title_ + ". " + detail);
  setAccessibleDescription(chosen ? QStringLiteral("selected") : QString());
}

// Labels let a mouse press pass through to the card, so a click on the title or detail chooses it
// too. The buttons and the name field keep their own presses. The callback may be unset, as it is
// until the step's constructor assigns it.
void ArchiveChoiceStep::Card::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && clicked) clicked();
  QFrame::mousePressEvent(event);
}

ArchiveChoiceStep::ArchiveChoiceStep(OnboardingModel& onboarding, JoinSheet joinSheet, QWidget* parent)
    : QWidget(parent), onboarding_(onboarding), joinSheet_(std::move(joinSheet)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  auto* explanation = new QLabel(
      tr("If someone in your household already runs Penwold, join their archive rather than starting a second one. "
         "Two archives for one person split the history, and the split only shows up later when a search comes "
         "back half empty."),
      this);
  explanation->setWordWrap(true);
  column->addWidget(explanation);

  // Both cards must exist before the rows below, whose widgets are created as their children and
  // added to their extra sections.
  startCard_ = new Card("choice.startCard", tr("Start a new archive"), "plus.rectangle.on.folder", this);
  joinCard_ = new Card("choice.joinCard", tr("Join an archive that already exists"), "link", this);
  column->addWidget(startCard_);
  column->addWidget(joinCard_);
  column->addStretch(1);

  // The name row and the split warning, inside the start card.
  auto* nameRow = new QHBoxLayout;
  auto* nameCaption = new QLabel(tr("Archive name"), startCard_);
  Theme::style(*nameCaption, Theme::TextStyle::caption, Theme::Tint::secondary);
  ownerLabel_ = new QLabel(startCard_);
  ownerLabel_->setObjectName("choice.owner");
  QFont mono = Theme::monospacedFont(Theme::TextStyle::callout);
  mono.setWeight(QFont::Medium);
  ownerLabel_->setFont(mono);
  change_ = new QPushButton(tr("Change"), startCard_);
  change_->setObjectName("choice.change");
  nameField_ = new QLineEdit(startCard_);
  nameField_->setObjectName("choice.nameField");
  nameField_->setPlaceholderText(tr("name"));
  nameField_->setFixedWidth(160);
  save_ = new QPushButton(tr("Save"), startCard_);
  save_->setObjectName("choice.save");
  // Inside a dialog, push buttons are auto-default and could be pressed by the Enter key; these
  // should answer only when used directly.
  for (auto* b : {change_, save_}) b->setAutoDefault(false);
  nameRow->addWidget(nameCaption);
  nameRow->addWidget(ownerLabel_);
  nameRow->addWidget(nameField_);
  nameRow->addWidget(change_);
  nameRow->addWidget(save_);
  nameRow->addStretch(1);
  startCard_->extra()->addLayout(nameRow);
  warning_ = new SymbolLabel(startCard_, Theme::TextStyle::caption, true);
  warning_->setObjectName("choice.warning");
  startCard_->extra()->addWidget(warning_);

  // The join section, inside the join card.
  paste_ = new QPushButton(tr("Paste a link code…"), joinCard_);
  paste_->setObjectName("choice.paste");
  paste_->setAutoDefault(false);
  pasteNote_ = new QLabel(
      PlatformWords::text(
          tr("On the other Mac: Your Macs, then Link another Mac. The code is one long line starting with QVORP1-.")),
      joinCard_);
  pasteNote_->setWordWrap(true);
  Theme::style(*pasteNote_, Theme::TextStyle::caption, Theme::Tint::secondary);
  joined_ = new SymbolLabel(joinCard_, Theme::TextStyle::callout, true);
  joined_->setObjectName("choice.joined");
  joined_->set(PlatformWords::text(tr("This Mac has joined the shared archive.")), "checkmark.circle.fill", "green");
  joinCard_->extra()->addWidget(paste_, 0, Qt::AlignLeft);
  joinCard_->extra()->addWidget(pasteNote_);
  joinCard_->extra()->addWidget(joined_);

  // Only the model is told. The cards change when archiveChoiceChanged comes back to render().
  startCard_->clicked = [this] { onboarding_.setArchiveChoice(Choice::startFresh); };
  joinCard_->clicked = [this] { onboarding_.setArchiveChoice(Choice::joinExisting); };
  connect(change_, &QPushButton::clicked, this, [this] {
    // Editing starts from the current owner, so text left from an earlier edit is replaced.
    nameField_->setText(QString::fromStdString(onboarding_.model().currentOwner().owner));
    editingName_ = true;
    render();
    // Focus comes last, because it is render() that makes the field visible.
    nameField_->setFocus();
  });
  // Each keystroke runs render() so that "Save" follows the text. This cannot loop, as render()
  // reads the field but never writes to it.
  connect(nameField_, &QLineEdit::textChanged, this, &ArchiveChoiceStep::render);
  connect(save_, &QPushButton::clicked, this, [this] {
    // After saving, the label shows the owner the model then reports, not the text typed here.
    onboarding_.renameArchive(nameField_->text().toStdString());
    editingName_ = false;
    render();
  });
  connect(paste_, &QPushButton::clicked, this, [this] {
    // The sheet's model keeps its stage; only a finished join counts.
    if (joinSheet_ && joinSheet_(this)) {
      onboarding_.setJoinCompleted(true);
      onboarding_.setArchiveChoice(Choice::joinExisting);
    }
  });
  connect(&onboarding_, &OnboardingModel::archiveChoiceChanged, this, &ArchiveChoiceStep::render);
  connect(&onboarding_, &OnboardingModel::joinCompletedChanged, this, &ArchiveChoiceStep::render);
  // render() also reads the owner and the list of existing owners from the app model, so that
  // model's signals lead here as well.
  connect(&onboarding_.model(), &AppModel::archiveOwnerChanged, this, &ArchiveChoiceStep::render);
  connect(&onboarding_.model(), &AppModel::registryChanged, this, &ArchiveChoiceStep::render);
  render();
}

// Safe to call at any time after construction and as often as needed: it sets each part from
// current state and adds no widgets.
void ArchiveChoiceStep::render() {
  AppModel& model = onboarding_.model();
  const std::string owner = model.currentOwner().owner;
  const auto choice = onboarding_.archiveChoice();
  // Each card is compared on its own, so a choice that matches neither leaves both closed.
  startCard_->render(choice == Choice::startFresh,
                     QString::fromStdString(OnboardingViewModel::startCardDetail(owner)));
  joinCard_->render(choice == Choice::joinExisting,
                    PlatformWords::text(QStringLiteral("Paste the code from the Mac that already has it.")));

  ownerLabel_->setText(QString::fromStdString(owner));
  // Two pairs trade places in the same row: the owner label with "Change", or the field with
  // "Save".
  ownerLabel_->setVisible(!editingName_);
  change_->setVisible(!editingName_);
  nameField_->setVisible(editingName_);
  save_->setVisible(editingName_);
  save_->setEnabled(OnboardingViewModel::saveNameEnabled(nameField_->text().toStdString()));
  // No value means there is nothing to warn about, and the line is hidden with its old text left
  // in it.
  const auto warning = OnboardingViewModel::splitWarning(model.existingOwners(), owner);
  warning_->setVisible(warning.has_value());
  if (warning) warning_->set(QString::fromStdString(*warning), "exclamationmark.triangle.fill", "orange");

  const bool joined = onboarding_.joinCompleted();
  // Once joined, the button and its note give way to the confirmation, so a second join cannot be
  // started from here.
  paste_->setVisible(!joined);
  pasteNote_->setVisible(!joined);
  joined_->setVisible(joined);
}

}  // namespace penwold
