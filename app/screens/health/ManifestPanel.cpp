/*
 * Builds the box's fixed widgets once, then keeps them in step with the proof model's manifest
 * state for one chosen owner. The buttons ask the model to generate, verify or replace a manifest;
 * its change signals lead back to render(), which turns the state into a text block and writes it
 * into the widgets. rebuildPicker() remakes the owner buttons and ends in render(), while
 * refresh() asks the model to bring the state up to date before drawing. The click handlers read
 * owner_ and fullChainHead_ at the moment of the click, so both must match what is on display.
 */
#include "app/screens/health/ManifestPanel.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>


#include "app/screens/health/ManifestPanelViewModel.h"
#include "app/common/ShownText.h"
#include "app/widgets/SymbolLabel.h"
#include "app/model/AppModel.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "proof/VorpManifest.h"

namespace penwold {
namespace {

namespace vm = ManifestPanelViewModel;

QStringList ownerList(const AppModel& model) {
  QStringList out;
  for (const std::string& o : model.owners()) out << QString::fromStdString(o);
  return out;
}

// Tries the states that carry data first, through pointers that are null when the state is another
// one. Whatever matches none of the tests is shown as "Not checked".
vm::StateBlock blockFor(const ProofModel::ManifestState& state) {
  if (const auto* p = state.asPresent())
    return vm::present(p->generatedAt, p->messageCount, QString::fromStdString(p->chainHead));
  if (const auto* v = state.asVerified())
    return vm::verified(v->result, v->generatedAt, QString::fromStdString(v->chainHead));
  if (const auto* u = state.asUnreadable()) return vm::unreadable(QString::fromStdString(u->reason));
  if (state.isNotGenerated()) return vm::notGenerated();
  return vm::unknown();
}

// Cancel is the default button and also what Escape gives, so replacing a manifest takes a
// deliberate Yes.
bool askWithDialog(QWidget* parent, const QString& question) {
  return QMessageBox::question(parent, QStringLiteral("Replace the manifest?"), question,
                               QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Yes;
}

}  // namespace

ManifestPanel::ManifestPanel(AppModel& model, QWidget* parent)
    : QGroupBox(QStringLiteral("Tamper-evidence"), parent), model_(model), confirm_(askWithDialog) {
  setObjectName(QStringLiteral("manifestPanel"));
  auto* column = new QVBoxLayout(this);
  column->setSpacing(8);

  picker_ = new QWidget(this);
  picker_->setObjectName(QStringLiteral("ownerPicker"));
  auto* pickerRow = new QHBoxLayout(picker_);
  pickerRow->setContentsMargins(0, 0, 0, 0);
  pickerRow->setSpacing(0);
  auto* archiveLabel = new QLabel(QStringLiteral("Archive"), picker_);
  pickerRow->addWidget(archiveLabel);
  pickerRow->addSpacing(8);
  segments_ = new QButtonGroup(this);
  segments_->setExclusive(true);
  column->addWidget(picker_);

  state_ = new SymbolLabel(this);
  state_->setObjectName(QStringLiteral("manifestState"));
  column->addWidget(state_);
  lines_ = new QVBoxLayout;
  lines_->setSpacing(2);
  column->addLayout(lines_);

  chainRow_ = new QWidget(this);
  auto* chain = new QHBoxLayout(chainRow_);
  chain->setContentsMargins(0, 0, 0, 0);
  chain->setSpacing(6);
  chainHead_ = new QLabel(chainRow_);
  chainHead_->setObjectName(QStringLiteral("chainHead"));
  chainHead_->setTextFormat(Qt::PlainText);
  chainHead_->setFont(Theme::monospacedFont(Theme::TextStyle::caption));
  chainHead_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  copyButton_ = new QPushButton(QStringLiteral("Copy"), chainRow_);
  copyButton_->setObjectName(QStringLiteral("copyChainHeadButton"));
  copyButton_->setToolTip(QString::fromLatin1(vm::copyHelp));
  copyButton_->setFont(Theme::font(Theme::TextStyle::caption));
  chain->addWidget(chainHead_);
  chain->addWidget(copyButton_);
  chain->addStretch(1);
  column->addWidget(chainRow_);

  auto* actions = new QHBoxLayout;
  generateButton_ = new QPushButton(Symbols::icon(QStringLiteral("seal")), QStringLiteral("Generate"), this);
  generateButton_->setObjectName(QStringLiteral("generateButton"));
  verifyButton_ = new QPushButton(Symbols::icon(QStringLiteral("checkmark.seal")), QStringLiteral("Verify now"), this);
  verifyButton_->setObjectName(QStringLiteral("verifyButton"));
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("manifestProgress"));
  // A range of 0 to 0 makes Qt show a busy indicator without a percentage, as no progress figure
  // is reported here.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedWidth(40);
  actions->addWidget(generateButton_);
  actions->addWidget(verifyButton_);
  actions->addWidget(progress_);
  actions->addStretch(1);
  column->addLayout(actions);

  auto* caveat = new QLabel(shownText(vm::caveat), this);
  caveat->setObjectName(QStringLiteral("caveat"));
  caveat->setWordWrap(true);
  Theme::style(*caveat, Theme::TextStyle::caption2, Theme::Tint::secondary);
  column->addWidget(caveat);
  column->addStretch(1);

  // Copies the full chain head kept by render(), because the label beside the button holds just
  // its shortened form.
  connect(copyButton_, &QPushButton::clicked, this,
          [this] { model_.environment().clipboard->setText(fullChainHead_, false); });
  connect(generateButton_, &QPushButton::clicked, this, &ManifestPanel::generate);
  connect(verifyButton_, &QPushButton::clicked, this, [this] { model_.proof().verifyManifest(owner_.toStdString()); });
  connect(&model_.proof(), &ProofModel::manifestStateChanged, this, &ManifestPanel::render);
  connect(&model_.proof(), &ProofModel::isManifestingChanged, this, &ManifestPanel::render);
  connect(&model_, &AppModel::registryChanged, this, &ManifestPanel::rebuildPicker);

  // Must stay last: it fills picker_ and then calls render(), which writes to the widgets created
  // above. With owner_ still empty, this first drawing says "Not checked" and leaves both buttons
  // disabled.
  rebuildPicker();
}

void ManifestPanel::showEvent(QShowEvent* event) {
  QGroupBox::showEvent(event);
  // The first owner is chosen when the box is shown and not at construction. An owner set earlier
  // is kept, and with no owners owner_ stays empty, so this is tried again at the next show.
  if (owner_.isEmpty()) {
    const QStringList owners = ownerList(model_);
    owner_ = owners.isEmpty() ? QString() : owners.first();
    rebuildPicker();
  }
  refresh();
}

void ManifestPanel::setOwner(const QString& owner) {
  // Choosing the current owner again does no work; in particular it does not ask the model for a
  // new state.
  if (owner == owner_) return;
  owner_ = owner;
  rebuildPicker();
  refresh();
}

void ManifestPanel::refresh() {
  // Without an owner there is nothing to ask the model about, so the box is just drawn in its
  // unknown state.
  if (owner_.isEmpty()) {
    render();
    return;
  }
  model_.proof().refreshManifestState(owner_.toStdString());
  // Draws directly after the request, so the box is up to date even if the model sends no change
  // signal.
  render();
}

void ManifestPanel::generate() {
  const std::string owner = owner_.toStdString();
  const ProofModel::ManifestState state = model_.proof().manifestStateForOwner(owner);
  // Stays empty unless the state is present or verified, the two that carry a seal time. An
  // unreadable or unchecked manifest therefore leaves it empty even when a file exists.
  std::optional<tessaly::TimePoint> sealedAt;
  if (const auto* p = state.asPresent()) sealedAt = p->generatedAt;
  if (const auto* v = state.asVerified()) sealedAt = v->generatedAt;
  // The state alone cannot rule out an existing manifest, so the file is looked for as well. With
  // no seal time and no file there is nothing to replace, and generation starts without a
  // question. An unreadable file gets past this test and leads to the undated question below.
  if (!sealedAt && !model_.proof().hasManifestFile(owner)) {
    model_.proof().generateManifest(owner);
    return;
  }
  // Replacing a manifest is never silent, and the earlier one is kept.
  const QString question = sealedAt ? vm::replaceQuestion(*sealedAt)
                                    : QStringLiteral(
                                          "A manifest file already exists. Generating a new one seals the "
                                          "archive as it is now; the earlier file is kept beside it.");
  if (!confirm_(this, question)) return;
  model_.proof().replaceManifest(owner);
}

void ManifestPanel::rebuildPicker() {
  const QStringList owners = ownerList(model_);
  // buttons() returns a copy of the list, so taking buttons out of the group does not disturb the
  // loop. Deleting a button also takes it out of the row's layout, while the "Archive" label and
  // its spacing stay in front for the new ones.
  for (QAbstractButton* b : segments_->buttons()) {
    segments_->removeButton(b);
    delete b;
  }
  auto* row = static_cast<QHBoxLayout*>(picker_->layout());
  for (const QString& o : owners) {
    auto* segment = new QPushButton(o, picker_);
    segment->setObjectName(QStringLiteral("ownerSegment"));
    segment->setCheckable(true);
    segment->setChecked(o == owner_);
    segments_->addButton(segment);
    row->addWidget(segment);
    connect(segment, &QPushButton::clicked, this, [this, o] { setOwner(o); });
  }
  // With a single owner the picker is hidden, yet that owner is still chosen by showEvent().
  picker_->setVisible(vm::showsOwnerPicker(owners));
  render();
}

void ManifestPanel::render() {
  const std::string owner = owner_.toStdString();
  // An empty owner is never looked up in the model; it gets the unknown state instead.
  const ProofModel::ManifestState state =
      owner.empty() ? ProofModel::ManifestState::unknown() : model_.proof().manifestStateForOwner(owner);
  const vm::StateBlock block = blockFor(state);
  state_->set(block.title, block.symbol, block.tint, Theme::TextStyle::body);

  // takeAt() just detaches the layout item. The label it holds and the item itself have to be
  // deleted separately, or old lines would stay on the panel under the new ones.
  while (QLayoutItem* item = lines_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  int index = 0;
  for (const vm::Line& line : block.lines) {
    auto* label = new QLabel(this);
    // Lines carry text from the manifest file and the archive: shown as
    // written, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(line.text);
    // The names count from zero in display order: a block with two lines gives stateLine0 and
    // stateLine1.
    label->setObjectName(QStringLiteral("stateLine%1").arg(index++));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (line.style == vm::Line::Style::monospacedCaption2) {
      label->setFont(Theme::monospacedFont(Theme::TextStyle::caption2));
      Theme::tint(*label, Theme::Tint::secondary);
    } else {
      Theme::style(*label, Theme::TextStyle::caption, Theme::Tint::secondary);
    }
    lines_->addWidget(label);
  }

  // Set in the same pass as the visible text, so that "Copy" hands out the head belonging to the
  // manifest on display. A block without a head empties both and hides the row.
  fullChainHead_ = block.chainHead.value_or(QString());
  chainHead_->setText(block.chainHead ? vm::shortChainHead(*block.chainHead) : QString());
  chainRow_->setVisible(block.chainHead.has_value());

  // Both buttons are locked while the model is at work, so a second job cannot be started from
  // here; the isManifestingChanged signal brings render() back to unlock them.
  const bool enabled = vm::buttonsEnabled(owner_, model_.proof().isManifesting());
  generateButton_->setEnabled(enabled);
  verifyButton_->setEnabled(enabled);
  progress_->setVisible(model_.proof().isManifesting());
}

}  // namespace penwold
