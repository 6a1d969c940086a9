/*
 * Drives the dialog that exports one conversation and then reports the written file and its seal.
 * The constructor builds the widgets once; after that render() shows, hides and refills them from
 * format_, isExporting_, result_ and problem_. A press of the export button runs startExport(),
 * which asks for a path and hands the work to the proof model, and the model's callbacks come back
 * through showProgress() and finish(). Nothing here clears result_, so once it is set the sheet
 * stays in its result state. The wording comes mostly from ExportSheetViewModel, which leaves this
 * code to decide on state, visibility and order.
 */
#include "app/screens/export/ExportConversationView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/model/ReadingModel.h"
#include "app/screens/export/ExportSheetViewModel.h"
#include "app/widgets/SymbolLabel.h"
#include "app/theme/Theme.h"
#include "proof/Sealer.h"

namespace penwold {
namespace {

namespace vm = ExportSheetViewModel;

// The parent owns the returned label, so callers may keep a raw pointer or none at all. A missing
// tint is handed on as nullopt for Theme::style to settle.
QLabel* label(QWidget* parent, const QString& name, Theme::TextStyle style,
              std::optional<Theme::Tint> tint = std::nullopt) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  Theme::style(*l, style, tint);
  return l;
}

// Mouse selection lets the user copy a path or digest out of the sheet. Wrapping is on because
// paths can be long; the digest label turns it off again.
QLabel* selectableMono(QWidget* parent, const QString& name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setFont(Theme::monospacedFont(Theme::TextStyle::caption));
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setWordWrap(true);
  return l;
}

}  // namespace

// The two models are kept as references and must outlive the dialog, while the environment, owner
// and conversation are members of its own. The widget pointers have no initial value in the class,
// so each must be created here before render() runs.
ExportConversationView::ExportConversationView(ProofModel& proof, ReadingModel& reading, const AppEnvironment& env,
                                               std::string owner, tessaly::VorpStore::ConversationSummary conversation,
                                               QWidget* parent)
    : QDialog(parent),
      proof_(proof),
      reading_(reading),
      env_(env),
      owner_(std::move(owner)),
      conversation_(std::move(conversation)) {
  setObjectName(QStringLiteral("exportConversationView"));
  setWindowTitle(QStringLiteral("Export conversation"));
  // fitHeight() depends on this width being fixed: it asks the layout how tall the content gets at
  // exactly width().
  setFixedWidth(460);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);

  auto* title = label(this, QStringLiteral("title"), Theme::TextStyle::title3);
  title->setFont(Theme::font(Theme::TextStyle::title3, QFont::Bold));
  title->setText(QStringLiteral("Export conversation"));
  column->addWidget(title);

  // The conversation, named once when the sheet opens.
  const tessaly::ResolvedName name = reading_.resolver()->resolve(conversation_.key, std::nullopt);
  auto* block = new QVBoxLayout;
  block->setSpacing(2);
  auto* display = label(this, QStringLiteral("conversationName"), Theme::TextStyle::body);
  display->setText(QString::fromStdString(name.display));
  block->addWidget(display);
  if (const auto handle = vm::handleLine(name)) {
    auto* h = label(this, QStringLiteral("conversationHandle"), Theme::TextStyle::callout, Theme::Tint::secondary);
    h->setFont(Theme::monospacedFont(Theme::TextStyle::callout));
    h->setText(*handle);
    block->addWidget(h);
  }
  auto* count = label(this, QStringLiteral("messageCount"), Theme::TextStyle::caption, Theme::Tint::secondary);
  count->setText(vm::messageCountText(conversation_.messageCount));
  block->addWidget(count);
  column->addLayout(block);

  // The format row and its caption share one container, so that render() can hide both with a
  // single call once a result exists.
  chooser_ = new QWidget(this);
  {
    auto* box = new QVBoxLayout(chooser_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(new QLabel(QStringLiteral("Format"), chooser_));
    row->addSpacing(10);
    // A button group is exclusive by default, so checking one segment unchecks the previous one.
    // It is no widget and takes no room in the row.
    formats_ = new QButtonGroup(this);
    for (tessaly::ExportFormat f : tessaly::ExportFormats::allCases) {
      auto* segment = new QPushButton(QString::fromStdString(tessaly::ExportFormats::label(f)), chooser_);
      segment->setObjectName(QStringLiteral("format_") + QString::fromStdString(tessaly::ExportFormats::rawValue(f)));
      segment->setCheckable(true);
      // In a dialog a push button is a default button unless told otherwise,
      // and the one with focus is then drawn as if chosen: a segment never is.
      segment->setAutoDefault(false);
      // The enum's number doubles as the button id: the idClicked handler casts it back to a
      // format, and render() finds the segment to check by the same number.
      formats_->addButton(segment, static_cast<int>(f));
      row->addWidget(segment);
    }
    row->addStretch(1);
    box->addLayout(row);
    description_ =
        label(chooser_, QStringLiteral("formatDescription"), Theme::TextStyle::caption, Theme::Tint::secondary);
    description_->setWordWrap(true);
    box->addWidget(description_);
  }
  column->addWidget(chooser_);

  // Built up front with empty labels and kept hidden by render() until there is a result to fill
  // them from.
  resultBlock_ = new QWidget(this);
  {
    auto* box = new QVBoxLayout(resultBlock_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    auto* done = new SymbolLabel(resultBlock_);
    done->setObjectName(QStringLiteral("exportedLabel"));
    done->set(QStringLiteral("Exported and sealed"), QStringLiteral("checkmark.seal.fill"), QStringLiteral("green"));
    box->addWidget(done);
    exportPath_ = selectableMono(resultBlock_, QStringLiteral("exportPath"));
    sealPath_ = selectableMono(resultBlock_, QStringLiteral("sealPath"));
    sha256_ = selectableMono(resultBlock_, QStringLiteral("sha256"));
    // All 64 digits on one line inside the sheet's 460 points.
    sha256_->setWordWrap(false);
    // The line is "sha256 " plus 64 digits, 71 characters in all. At 96 percent spacing they take
    // the room of about 68, which helps the unwrapped line fit.
    QFont tight = sha256_->font();
    tight.setLetterSpacing(QFont::PercentageSpacing, 96);
    sha256_->setFont(tight);
    // Which chats share the key, when more than one does, and where the
    // rest of a renamed group's messages are.
    chats_ = label(resultBlock_, QStringLiteral("chats"), Theme::TextStyle::caption);
    chats_->setWordWrap(true);
    box->addWidget(chats_);
    box->addWidget(exportPath_);
    box->addWidget(sealPath_);
    box->addWidget(sha256_);
    anchor_ = new SymbolLabel(resultBlock_);
    anchor_->setObjectName(QStringLiteral("anchorLine"));
    box->addWidget(anchor_);
    anchorDetail_ =
        label(resultBlock_, QStringLiteral("anchorDetail"), Theme::TextStyle::caption, Theme::Tint::secondary);
    anchorDetail_->setWordWrap(true);
    box->addWidget(anchorDetail_);
    manifestHead_ =
        label(resultBlock_, QStringLiteral("manifestHeadLine"), Theme::TextStyle::caption, Theme::Tint::secondary);
    // The reason carries text from the manifest file: shown as written.
    manifestHead_->setTextFormat(Qt::PlainText);
    manifestHead_->setWordWrap(true);
    box->addWidget(manifestHead_);
  }
  column->addWidget(resultBlock_);

  honesty_ = label(this, QStringLiteral("honestyCopy"), Theme::TextStyle::caption, Theme::Tint::secondary);
  honesty_->setWordWrap(true);
  column->addWidget(honesty_);

  problemLabel_ = label(this, QStringLiteral("problem"), Theme::TextStyle::caption, Theme::Tint::red);
  problemLabel_->setWordWrap(true);
  // A label guesses by default whether its text is rich text. Plain text keeps an error that
  // contains angle brackets readable as written.
  problemLabel_->setTextFormat(Qt::PlainText);
  column->addWidget(problemLabel_);

  progress_ = label(this, QStringLiteral("exportProgress"), Theme::TextStyle::caption, Theme::Tint::secondary);
  // Stays hidden until showProgress() gets its first report, so an export that ends without one
  // never shows an empty row.
  progress_->setVisible(false);
  column->addWidget(progress_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  cancelButton_->setAutoDefault(false);
  exportButton_ = new QPushButton(this);
  exportButton_->setObjectName(QStringLiteral("exportButton"));
  exportButton_->setAutoDefault(false);  // no button of the sheet answers Return
  Theme::prominent(*exportButton_);
  doneButton_ = new QPushButton(QStringLiteral("Done"), this);
  doneButton_->setObjectName(QStringLiteral("doneButton"));
  doneButton_->setAutoDefault(false);
  Theme::prominent(*doneButton_);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(exportButton_);
  buttons->addWidget(doneButton_);
  column->addLayout(buttons);

  // idClicked fires for clicks only, not for setChecked(), so render() can check a segment without
  // calling setFormat() again.
  connect(formats_, &QButtonGroup::idClicked, this,
          [this](int id) { setFormat(static_cast<tessaly::ExportFormat>(id)); });
  // Rejecting closes the sheet but sends nothing to the model, so it does not stop a running
  // export.
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(exportButton_, &QPushButton::clicked, this, &ExportConversationView::startExport);
  connect(doneButton_, &QPushButton::clicked, this, &QDialog::accept);
  // Has to come before the focus step below: until render() checks the segment for format_,
  // checkedButton() returns null and nothing would get the focus.
  render();
  // The sheet opens with the chosen format's segment focused, so no other
  // segment is drawn with the focus frame beside the chosen one.
  if (QAbstractButton* chosen = formats_->checkedButton()) chosen->setFocus();
}

// A change during a running export affects only what the sheet shows, because startExport() passed
// the model its own copy of the format.
void ExportConversationView::setFormat(tessaly::ExportFormat format) {
  format_ = format;
  render();
}

// Does nothing while an export runs or once one has succeeded. After a failure isExporting_ is
// false and result_ still empty, so the same button starts another try.
void ExportConversationView::startExport() {
  if (isExporting_ || result_) return;
  // The name and format as they are at this press.
  const tessaly::ResolvedName name = reading_.resolver()->resolve(conversation_.key, std::nullopt);
  // Copied once so that the proposed name, the dialog's filter and the export agree, even if
  // format_ changes while the file dialog is open.
  const tessaly::ExportFormat format = format_;
  const QString proposed = vm::proposedFileName(QString::fromStdString(name.display), format);
  const std::optional<QString> path = env_.fileDialogs->saveFile(this, QString(), proposed, vm::saveFilter(format),
                                                                 QString::fromLatin1(vm::saveMessage));
  if (!path || path->isEmpty()) return;  // cancelled: nothing changes

  // Set before the model is called. If a callback ran at once, a later assignment would undo the
  // reset in finish(), and showProgress() would have dropped the report.
  isExporting_ = true;
  // Removes the message of an earlier failed try, which would otherwise stay on screen beside the
  // new export's progress.
  problem_.reset();
  render();
  // The pointer turns null when the dialog is destroyed. Both callbacks hold it instead of a bare
  // this and test it before touching the sheet.
  QPointer<ExportConversationView> self(this);
  proof_.exportConversation(
      owner_, conversation_.key, format, path->toStdString(),
      [self](ProofModel::ExportOutcome outcome) {
        // A sheet closed meanwhile drops the outcome; the export itself has finished.
        if (self) self->finish(std::move(outcome));
      },
      [self](const ProofModel::ExportProgress& progress) {
        if (self) self->showProgress(progress);
      });
}

// Writes the label directly rather than through render(), so frequent reports do not refresh the
// whole sheet. The height is refitted only when the row first appears.
void ExportConversationView::showProgress(const ProofModel::ExportProgress& progress) {
  if (!isExporting_) return;  // a report that arrives after the outcome
  progress_->setText(vm::progressText(progress, conversation_.messageCount));
  // isVisibleTo() asks whether the label would show if the sheet were shown. Plain isVisible() is
  // false while the sheet itself is hidden, and every report would then refit the height.
  if (!progress_->isVisibleTo(this)) {
    progress_->setVisible(true);
    fitHeight();
  }
}

// Ends the export in one of two ways: with a result the sheet moves to its final state, without
// one it shows the error and offers the format choice and the button again. Lowering isExporting_
// also makes showProgress() ignore late reports.
void ExportConversationView::finish(ProofModel::ExportOutcome outcome) {
  isExporting_ = false;
  if (outcome.result) {
    // Written, so past the output guard: the next save starts there.
    env_.fileDialogs->savedTo(QString::fromStdString(outcome.result->exportPath));
    // Moved only after savedTo() has read the path out of this same result.
    result_ = std::move(outcome.result);
  } else {
    problem_ = QString::fromStdString(outcome.error);
  }
  render();
}

// Derives the whole sheet from the state fields, so it can be repeated at any time after
// construction. A failed export is no state of its own: it is the choosing state with problem_
// set.
void ExportConversationView::render() {
  const bool done = result_.has_value();
  chooser_->setVisible(!done);
  // button() returns null for an id that no segment carries, hence the test.
  if (QAbstractButton* b = formats_->button(static_cast<int>(format_))) b->setChecked(true);
  description_->setText(vm::formatDescription(format_));

  // What the seal proves: an anchor that checked out proves when; a seal
  // without one only that the file matches it.
  const bool anchored = done ? result_->seal.anchor && result_->seal.anchor->verifiedLocally : proof_.namesSealServer();
  // Before the export the flag follows whether a seal server is named, afterwards whether this
  // seal's receipt checked out. With a server named but no verified receipt it goes from true to
  // false when the result arrives, and the copy is chosen anew.
  const std::string_view copy = tessaly::Sealer::proofCopy(anchored);
  // A string_view need not end in a null character, so the length is passed along with the
  // pointer.
  honesty_->setText(QString::fromUtf8(copy.data(), static_cast<int>(copy.size())));
  resultBlock_->setVisible(done);
  // result_ may be read only inside this branch; without a result it is empty.
  if (done) {
    const auto lines = vm::resultLines(result_->exportPath, result_->seal);
    exportPath_->setText(lines.exportPath);
    sealPath_->setText(lines.sealPath);
    sha256_->setText(lines.sha256);
    QStringList chats;
    // Either line can be missing. Two chats and one other key give two lines joined by a newline;
    // one chat and no other key give none, and the label is hidden so that it leaves no gap.
    for (const std::optional<QString>& line : {vm::chatsLine(result_->chats), vm::otherKeysLine(result_->otherKeys)})
      if (line) chats.append(*line);
    chats_->setText(chats.join(QLatin1Char('\n')));
    chats_->setVisible(!chats.isEmpty());
    const auto anchor = vm::anchorLine(result_->seal, result_->anchorProblem, proof_.namesSealServer());
    anchor_->set(anchor.label, anchor.symbol, anchor.tint, Theme::TextStyle::caption);
    anchorDetail_->setText(anchor.detail);
    anchorDetail_->setVisible(!anchor.detail.isEmpty());
    const std::optional<QString> head = vm::manifestHeadLine(result_->manifestHeadWithheld);
    manifestHead_->setText(head.value_or(QString()));
    manifestHead_->setVisible(head.has_value());
  }

  problemLabel_->setText(problem_.value_or(QString()));
  problemLabel_->setVisible(problem_.has_value());

  // Cancel and Export give way to Done as soon as a result exists, so a finished sheet offers no
  // second export.
  cancelButton_->setVisible(!done);
  exportButton_->setVisible(!done);
  exportButton_->setText(isExporting_ ? QStringLiteral("Exporting\u2026") : QStringLiteral("Export\u2026"));
  exportButton_->setEnabled(!isExporting_);
  doneButton_->setVisible(done);
  // Only an idle sheet drops the count. During an export the label is left alone, so that a change
  // of format does not wipe the last report.
  if (!isExporting_) {
    progress_->clear();
    progress_->setVisible(false);
  }
  // Comes last because the height depends on the texts and visibility set above.
  fitHeight();
}

// Recomputes the fixed height from the current content, so the sheet can shrink as well as grow
// when blocks are swapped.
void ExportConversationView::fitHeight() {
  // adjustSize() takes the wrapping labels at their one-line width and cuts
  // the last lines off; the layout's height for the fixed width counts them.
  layout()->activate();
  // A wrapping label makes the layout's height depend on its width; otherwise the plain size hint
  // is enough. Both totals include the layout's margins.
  const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                   : layout()->totalSizeHint().height();
  // The minimum acts as a floor: a needed height of 300 with a minimum of 320 gives 320.
  setFixedHeight(std::max(needed, layout()->totalMinimumSize().height()));
}

}  // namespace penwold
