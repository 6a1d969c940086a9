/*
 * Shows a sheet that asks the join model for a link code to one storage destination and displays
 * the code or error that comes back. The constructor builds the fixed parts once and leaves an
 * empty result area, which render() clears and fills again from the model's current state.
 * create() starts the work, and the model's signals lead back to render(). The code is never kept
 * in a field here: drawing and copying both read it from the model, and hiding the sheet clears it
 * there.
 */
#include "app/screens/household/LinkAnotherMacView.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/BackupModel.h"
#include "app/model/JoinModel.h"
#include "app/ports/Clipboard.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Symbols.h"
#include "app/widgets/BackupWidgets.h"

namespace penwold {

using BackupWidgets::label;
using BackupWidgets::symbolLine;
using Theme::TextStyle;

LinkAnotherMacView::LinkAnotherMacView(JoinModel& join, BackupModel& backup, BackupAppFacts facts,
                                       const AppEnvironment& env, QWidget* parent)
    : QDialog(parent), join_(join), backup_(backup), facts_(std::move(facts)), env_(env) {
  setObjectName(QStringLiteral("linkAnotherMacSheet"));
  // Closing deletes the sheet, so it must be allocated with new, and a pointer to it is good only
  // while it is open.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setFixedSize(560, 480);
  // The first destination is chosen here because the picker cannot report it: filling the empty
  // picker moves it to index 0 before its signal is connected below.
  if (!backup_.destinations().empty()) selected_ = backup_.destinations().front();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  QLabel* title = label(PlatformWords::text(QStringLiteral("Link another Mac")), TextStyle::title2);
  title->setFont(Theme::font(TextStyle::title2, QFont::Bold));
  column->addWidget(title);
  column->addWidget(label(PlatformWords::text(QStringLiteral("Creates one code to paste into \"Join an archive\" on the "
                                                             "other Mac. That is the whole setup: no scripts, no keys "
                                                             "to generate by hand.")),
                          TextStyle::callout));
  if (backup_.destinations().empty()) {
    column->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle"), "orange",
                                 QStringLiteral("There is no shared storage set up yet, so a code would have nowhere "
                                                "to point. Add a destination on the Backup screen first."),
                                 TextStyle::callout, "orange", QStringLiteral("noStorageWarning")));
  } else {
    auto* row = new QHBoxLayout;
    QLabel* name = label(QStringLiteral("Shared storage"));
    name->setWordWrap(false);
    row->addWidget(name);
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("destinationPicker"));
    for (const DestinationConfig& d : backup_.destinations()) picker_->addItem(entryText(d));
    // The index is a position in the model's list, read afresh on each change. An index of -1
    // (nothing selected) or one past the end leaves the earlier choice in place.
    connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
      const auto& list = backup_.destinations();
      if (index >= 0 && static_cast<size_t>(index) < list.size()) selected_ = list[static_cast<size_t>(index)];
    });
    row->addWidget(picker_, 1);
    column->addLayout(row);
  }
  column->addWidget(symbolLine(QStringLiteral("exclamationmark.shield.fill"), "orange",
                               QStringLiteral("Anyone holding this code can read this archive. Send it the way you "
                                              "would send a password, and never post it anywhere it stays readable."),
                               TextStyle::caption, "orange", QStringLiteral("codeWarning")));
  // The result gets a widget and layout of its own, so that render() can empty it without touching
  // the fixed rows around it.
  auto* resultHolder = new QWidget;
  result_ = new QVBoxLayout(resultHolder);
  result_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(resultHolder);
  column->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* done = new QPushButton(QStringLiteral("Done"));
  done->setObjectName(QStringLiteral("doneButton"));
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(done);
  create_ = new QPushButton(QStringLiteral("Create code"));
  create_->setObjectName(QStringLiteral("createButton"));
  create_->setDefault(true);
  create_->setEnabled(!backup_.destinations().empty());
  connect(create_, &QPushButton::clicked, this, &LinkAnotherMacView::create);
  buttons->addWidget(create_);
  column->addLayout(buttons);

  // All three signals share one slot. render() reads the whole state from the model each time, so
  // the order in which they arrive does not matter.
  connect(&join_, &JoinModel::generatedCodeChanged, this, &LinkAnotherMacView::render);
  connect(&join_, &JoinModel::generateErrorChanged, this, &LinkAnotherMacView::render);
  connect(&join_, &JoinModel::isGeneratingChanged, this, &LinkAnotherMacView::render);
  // This first draw has to come after result_ and create_ are set, since render() uses both
  // without a check.
  render();
}

QString LinkAnotherMacView::entryText(const DestinationConfig& config) {
  QString text = QString::fromStdString(DestinationKinds::displayName(config.kind));
  if (config.bucket) text += " · " + QString::fromStdString(*config.bucket);
  return text;
}

// One character is set aside for the ellipsis and the front gets the odd one left over. With 20
// characters and a limit of 10, keep is 9: five from the front, the ellipsis, four from the end,
// 10 in all. A limit under 3 has no room for both ends, so the code comes back whole.
QString LinkAnotherMacView::shortened(const QString& code, int maxCharacters) {
  if (code.size() <= maxCharacters || maxCharacters < 3) return code;
  const int keep = maxCharacters - 1;
  return code.left((keep + 1) / 2) + QStringLiteral("…") + code.right(keep / 2);
}

void LinkAnotherMacView::render() {
  BackupWidgets::clear(result_);
  // A null string means there is no code. The test is isNull() and not isEmpty(), so an empty
  // string that is not null would still draw the box.
  const QString code = join_.generatedCode();
  create_->setText(code.isNull() ? QStringLiteral("Create code") : QStringLiteral("Create a new code"));
  // Not again while the keyring is still answering for this one.
  create_->setEnabled(!backup_.destinations().empty() && !join_.isGenerating());
  if (!code.isNull()) {
    auto* box = new QGroupBox;
    box->setObjectName(QStringLiteral("codeBox"));
    auto* inner = new QVBoxLayout(box);
    inner->setSpacing(8);
    // The font must be monospaced, because the width of a single M stands for every character when
    // the line length is worked out.
    const QFont mono = Theme::monospacedFont(TextStyle::caption2);
    // At most four lines of the box's width, shortened in the middle.
    const int perLine = std::max(10, (512 - 24) / std::max(1, QFontMetrics(mono).horizontalAdvance(QLatin1Char('M'))));
    // The usable width is 488 pixels. With an M 8 pixels wide that gives 61 characters a line and
    // at most 244 shown; a very wide font still gets 10 a line.
    QLabel* text = new QLabel(shortened(code, perLine * 4));
    text->setObjectName(QStringLiteral("codeLabel"));
    text->setFont(mono);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    // Text selected by mouse is the display form, with line breaks and perhaps the ellipsis in it.
    // The copy button is the way to get the real code.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Break anywhere: a code has no spaces.
    QString wrapped;
    const QString shown = text->text();
    // Each piece but the last is followed by a line break. At 61 a line, 130 characters start
    // pieces at 0, 61 and 122, with breaks after the first two.
    for (int i = 0; i < shown.size(); i += perLine) wrapped += shown.mid(i, perLine) + (i + perLine < shown.size() ? "\n" : "");
    text->setText(wrapped);
    inner->addWidget(text);
    auto* row = new QHBoxLayout;
    auto* copy = new QPushButton(Symbols::icon(copied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc")),
                                 copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy code"));
    copy->setObjectName(QStringLiteral("copyButton"));
    connect(copy, &QPushButton::clicked, this, [this] {
      // The whole code, not what is shown; marked secret for clipboard managers.
      env_.clipboard->setText(join_.generatedCode(), true);
      // Set before render(), which builds a new button from this flag; that is how "Copied" and
      // the checkmark appear.
      copied_ = true;
      render();
    });
    row->addWidget(copy);
    row->addStretch(1);
    QLabel* hint = label(QStringLiteral("Paste it whole. Chat apps sometimes cut long codes in half."),
                         TextStyle::caption2, "secondary");
    hint->setWordWrap(false);
    row->addWidget(hint);
    inner->addLayout(row);
    result_->addWidget(box);
  }
  // Checked apart from the code, so an error can stand below a code when the model holds both.
  if (!join_.generateError().isNull())
    result_->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle.fill"), "orange", join_.generateError(),
                                  TextStyle::callout, "orange", QStringLiteral("generateError")));
}

void LinkAnotherMacView::create() {
  // A new code has not been copied yet, so its button must start again as "Copy code".
  copied_ = false;
  std::optional<DestinationConfig> target = selected_;
  // The choice is still empty when there was no destination as the sheet opened; one added since
  // then is picked up here. With none at all, nothing is generated.
  if (!target && !backup_.destinations().empty()) target = backup_.destinations().front();
  if (!target) return;
  // The owner comes from the facts callback when one is set, and otherwise from the backup model.
  join_.generateLinkCode(*target, facts_.currentOwner ? facts_.currentOwner() : backup_.owner().toStdString());
  render();
}

void LinkAnotherMacView::hideEvent(QHideEvent* event) {
  // However the sheet goes (Done, Escape, the presenter), the code goes too.
  join_.clearLinkCodeResult();
  QDialog::hideEvent(event);
}

}  // namespace penwold
