/*
 * Leads the user through joining an archive, one page for each stage of the JoinModel. render()
 * throws the old page away and builds the one for the current stage; the buttons act on the model,
 * and its stage signal brings the next page. The usual path is entry, confirming, working, then
 * joined or back to the entry page with a failure. joinNow() starts the join, and joinEnded()
 * follows it with the installation of the nightly run. The switch's setting and a schedule failure
 * live in members because the widgets go with each page.
 */
#include "app/screens/household/JoinArchiveView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/PlatformWords.h"
#include "app/model/BackupModel.h"
#include "app/model/JoinModel.h"
#include "app/ports/FileDialogs.h"
#include "app/widgets/BackupWidgets.h"

namespace penwold {

using BackupWidgets::label;
using BackupWidgets::symbolLine;
using Kind = JoinStage::Kind;
using Theme::TextStyle;

namespace {

// A button that Return presses only when the stage makes it the default:
// one that merely had the focus (the folder chooser, just used) must not
// take Return from "Join".
QPushButton* button(const QString& text, const char* objectName) {
  auto* b = new QPushButton(text);
  b->setObjectName(QString::fromUtf8(objectName));
  b->setAutoDefault(false);
  return b;
}

}  // namespace

JoinArchiveView::JoinArchiveView(JoinModel& join, BackupModel& backup, BackupAppFacts facts, const AppEnvironment& env,
                                 QWidget* parent)
    : QDialog(parent), join_(join), backup_(backup), facts_(std::move(facts)), env_(env) {
  setObjectName(QStringLiteral("joinArchiveSheet"));
  // Closing frees the dialog, so a callback that may come later has to hold it through a QPointer,
  // as joinEnded() does.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setFixedSize(560, 520);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  QLabel* title = label(QStringLiteral("Join an existing archive"), TextStyle::title2);
  title->setFont(Theme::font(TextStyle::title2, QFont::Bold));
  column->addWidget(title);
  auto* contentHolder = new QWidget;
  content_ = new QVBoxLayout(contentHolder);
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(12);
  column->addWidget(contentHolder);
  column->addStretch(1);
  auto* buttonHolder = new QWidget;
  buttons_ = new QVBoxLayout(buttonHolder);
  buttons_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(buttonHolder);
  connect(&join_, &JoinModel::stageChanged, this, &JoinArchiveView::render);
  // Qt calls slots in the order they were connected, so the page for the new stage is drawn before
  // this runs. joining_ limits it to a join started from this sheet, and the test for working
  // skips the stage in between, so joinEnded() runs when the join has an outcome.
  connect(&join_, &JoinModel::stageChanged, this, [this] {
    if (joining_ && join_.stage().kind != Kind::working) joinEnded();
  });
  // A full redraw, because the choice changes both the folder label and whether "Join" can be
  // pressed.
  connect(&join_, &JoinModel::chosenFolderChanged, this, &JoinArchiveView::render);
  // Typing updates the button only. A render() here would replace the editor on each keystroke and
  // take the cursor and focus with it.
  connect(&join_, &JoinModel::pastedCodeChanged, this, &JoinArchiveView::updateButtons);
  render();
}

// Runs the sheet and returns whether the join went through. The answer is the model's stage and
// not the result of exec(), so it is true however the last page was closed. The reset at the start
// matters for the same reason: a joined stage left from before would make a cancelled sheet return
// true.
bool JoinArchiveView::joinModally(JoinModel& join, BackupModel& backup, BackupAppFacts facts,
                                  const AppEnvironment& env, QWidget* parent) {
  join.reset();
  // exec() itself deletes a sheet that deletes itself on close, as it
  // returns: one on the caller's stack would be freed as if it were the
  // heap's.
  auto* sheet = new JoinArchiveView(join, backup, std::move(facts), env, parent);
  // The sheet is gone once this returns, so the next line asks the model and not the sheet.
  sheet->exec();
  return join.stage().kind == JoinStage::Kind::joined;
}

// Tells whether there is anything to check; the code's form is not examined here. Space and tab
// count as blank: an empty text or two spaces give false, " Q" gives true.
bool JoinArchiveView::canCheck(const QString& code) {
  for (QChar c : code)
    if (c != ' ' && c != '\t') return true;
  return false;
}

// Builds the page for the current stage. The stage decides the content and the row of buttons,
// which is added at the end, after the switch, for all pages alike.
void JoinArchiveView::render() {
  BackupWidgets::clear(content_);
  BackupWidgets::clear(buttons_);
  // The buttons these pointed to went with the old page. A page without them must leave null here,
  // since updateButtons() tests check_ before using it.
  check_ = nullptr;
  joinButton_ = nullptr;
  // A copy, so the plan referred to below stays valid even if the model moves on while the page is
  // being built.
  const JoinStage stage = join_.stage();
  auto* row = new QHBoxLayout;
  row->addStretch(1);

  switch (stage.kind) {
    case Kind::entry:
    // A failure uses the entry page again with the reason added, and the editor is refilled from
    // the model, so the user can correct the code instead of pasting it anew.
    case Kind::failed: {
      content_->addWidget(label(
          PlatformWords::text(QStringLiteral("Paste the code from the Mac that already has the archive. It is one "
                                             "long line starting with QVORP1-.")),
          TextStyle::callout));
      auto* editor = new QPlainTextEdit;
      editor->setObjectName(QStringLiteral("codeEdit"));
      editor->setFont(Theme::monospacedFont(TextStyle::caption));
      editor->setFixedHeight(110);
      // The text is set before the signal is connected, so filling the editor does not write the
      // same code back to the model.
      editor->setPlainText(join_.pastedCode());
      connect(editor, &QPlainTextEdit::textChanged, this,
              [this, editor] { join_.setPastedCode(editor->toPlainText()); });
      content_->addWidget(editor);
      content_->addWidget(symbolLine(QStringLiteral("exclamationmark.shield"), "secondary",
                                     QStringLiteral("The code contains the key to the shared archive. Treat it like a "
                                                    "password: send it the way you would send one, and do not post it "
                                                    "anywhere it will stay readable."),
                                     TextStyle::caption, "secondary", QStringLiteral("secretNote")));
      content_->addWidget(label(
          PlatformWords::text(QStringLiteral("Nothing on this Mac changes until you have seen what will happen and "
                                             "pressed Join.")),
          TextStyle::caption, "secondary"));
      if (stage.kind == Kind::failed)
        content_->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle.fill"), "orange",
                                       PlatformWords::text(QString::fromStdString(stage.text)), TextStyle::callout,
                                       "orange", QStringLiteral("failure")));
      QPushButton* cancel = button(QStringLiteral("Cancel"), "cancelButton");
      connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
      row->addWidget(cancel);
      check_ = button(QStringLiteral("Check this code"), "checkButton");
      check_->setDefault(true);
      connect(check_, &QPushButton::clicked, this, [this] {
        // Without a source of owners the code is checked against an empty list.
        join_.checkLinkCode(facts_.existingOwners ? facts_.existingOwners() : std::vector<std::string>{});
      });
      row->addWidget(check_);
      break;
    }
    case Kind::confirming: {
      // A confirming stage has to carry its plan; it is read here without a test.
      const tessaly::JoinPlan& plan = *stage.plan;
      content_->addWidget(label(QStringLiteral("Here is what will happen"), TextStyle::headline));
      auto* steps = new QWidget;
      steps->setObjectName(QStringLiteral("planSteps"));
      auto* stepsLayout = new QVBoxLayout(steps);
      stepsLayout->setContentsMargins(0, 0, 0, 0);
      stepsLayout->setSpacing(7);
      int n = 0;
      for (const std::string& sentence : JoinModel::whatWillHappen(plan)) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        // The counter is raised before it is used, so the steps read "1.", "2." and so on.
        QLabel* number = label(QString::number(++n) + ".", TextStyle::caption, "secondary");
        number->setFont(Theme::monospacedFont(TextStyle::caption));
        number->setWordWrap(false);
        line->addWidget(number, 0, Qt::AlignTop);
        QLabel* text = label(PlatformWords::text(QString::fromStdString(sentence)), TextStyle::callout);
        text->setObjectName(QStringLiteral("planStep"));
        line->addWidget(text, 1);
        stepsLayout->addLayout(line);
      }
      content_->addWidget(steps);
      // A code made for this Mac's own owner is that person's own code: the
      // archive is theirs, only not on this Mac yet.
      if (plan.createsNewArchive)
        content_->addWidget(symbolLine(
            QStringLiteral("exclamationmark.triangle.fill"), "orange",
            PlatformWords::text(QString::fromStdString(
                plan.restoresKey
                    ? "This Mac holds no archive called \"" + plan.owner +
                          "\" yet, so its messages start one here, sealed with \"" + plan.owner +
                          "\"'s key from the code. If that archive is in a folder this Mac can reach, choose that "
                          "folder as this Mac's archive first: two archives for one person split the history, and "
                          "the split only shows up later when a search comes back half empty."
                    : "This starts a NEW archive called \"" + plan.owner +
                          "\" rather than joining one that already exists. If this Mac's messages belong in "
                          "an archive that is already there, cancel and ask for a code from that person "
                          "instead: two archives for one person split the history, and the split only shows "
                          "up later when a search comes back half empty.")),
            TextStyle::caption, "orange", QStringLiteral("newArchiveWarning")));
      // The row appears only when the plan asks for a folder; the "Join" button below applies the
      // same condition.
      if (plan.needsFolderChoice) {
        auto* folderRow = new QHBoxLayout;
        const QString chosen = join_.chosenFolder();
        QLabel* folder = label(chosen.isEmpty() ? QStringLiteral("No folder chosen") : chosen, TextStyle::caption);
        folder->setObjectName(QStringLiteral("folderLabel"));
        folder->setWordWrap(false);
        folderRow->addWidget(folder, 1);
        QPushButton* choose = button(QStringLiteral("Choose folder…"), "chooseFolderButton");
        connect(choose, &QPushButton::clicked, this, [this] {
          // A cancelled dialog gives no value. That and an empty path are ignored, so an earlier
          // choice stays. A new one goes to the model, whose signal redraws the page.
          const std::optional<QString> picked = env_.fileDialogs->chooseFolder(
              this, PlatformWords::text(QStringLiteral("Choose the shared folder on this Mac.")), QString());
          if (picked && !picked->isEmpty()) join_.setChosenFolder(*picked);
        });
        folderRow->addWidget(choose);
        content_->addLayout(folderRow);
      }
      auto* schedule = new QCheckBox(QStringLiteral("Also archive automatically every day"));
      schedule->setObjectName(QStringLiteral("dailyScheduleSwitch"));
      // The setting comes from a member because choosing a folder redraws the page and makes a new
      // checkbox. Kept only in the widget, the user's choice would be lost then.
      schedule->setChecked(installSchedule_);
      connect(schedule, &QCheckBox::toggled, this, [this](bool on) { installSchedule_ = on; });
      content_->addWidget(schedule);
      QPushButton* back = button(QStringLiteral("Back"), "backButton");
      connect(back, &QPushButton::clicked, this, [this] { join_.reset(); });
      row->addWidget(back);
      joinButton_ = button(QStringLiteral("Join"), "joinButton");
      joinButton_->setDefault(true);
      // A plan that needs no folder can be joined at once. One that needs it keeps the button off
      // while the path is empty; the redraw after a choice switches it on.
      joinButton_->setEnabled(!plan.needsFolderChoice || !join_.chosenFolder().isEmpty());
      connect(joinButton_, &QPushButton::clicked, this, &JoinArchiveView::joinNow);
      row->addWidget(joinButton_);
      break;
    }
    case Kind::working: {
      auto* line = new QHBoxLayout;
      line->setSpacing(10);
      auto* spinner = new QProgressBar;
      // A range of 0 to 0 makes the bar show activity without a percentage, as the length of the
      // work is not known.
      spinner->setRange(0, 0);
      spinner->setFixedWidth(40);
      line->addWidget(spinner);
      line->addWidget(label(QString::fromStdString(stage.text)), 1);
      content_->addLayout(line);
      QPushButton* cancel = button(QStringLiteral("Cancel"), "cancelButton");
      // The button keeps its place but cannot be pressed while the model is working.
      cancel->setEnabled(false);
      row->addWidget(cancel);
      break;
    }
    case Kind::joined: {
      const tessaly::JoinPlan& plan = *stage.plan;
      QWidget* done = symbolLine(QStringLiteral("checkmark.circle.fill"), "green",
                                 PlatformWords::text(QStringLiteral("This Mac has joined the archive")),
                                 TextStyle::headline, "green", QStringLiteral("joinedHeadline"));
      content_->addWidget(done);
      QLabel* where = label(QString::fromStdString("It will archive into \"" + plan.owner +
                                                   "\" and back up to the shared " + plan.kindLabel() + " storage."),
                            TextStyle::callout);
      where->setObjectName(QStringLiteral("joinedSummary"));
      content_->addWidget(where);
      content_->addWidget(symbolLine(
          QStringLiteral("arrow.right.circle"), "secondary",
          PlatformWords::text(QStringLiteral("Next: connect this Mac's messages on the Sources screen, then "
                                             "check the Health screen says the scheduled job can read them. A "
                                             "Mac that is configured but cannot read reports success and saves "
                                             "nothing.")),
          TextStyle::caption, "secondary", QStringLiteral("nextNote")));
      // The failure arrives after this page was first drawn, since the nightly run is installed
      // once the join is over; the page is then drawn a second time with these lines.
      if (scheduleFailure_) {
        content_->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle.fill"), "orange",
                                       QString::fromStdString(scheduleFailure_->headline), TextStyle::callout, "orange",
                                       QStringLiteral("scheduleFailed")));
        QLabel* detail = label(QString::fromStdString(scheduleFailure_->detail), TextStyle::caption, "secondary");
        detail->setObjectName(QStringLiteral("scheduleFailedDetail"));
        // Lets the user select the detail and copy it.
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        content_->addWidget(detail);
      }
      QPushButton* doneButton = button(QStringLiteral("Done"), "doneButton");
      doneButton->setDefault(true);
      connect(doneButton, &QPushButton::clicked, this, [this] {
        // The refresh goes first, because accept() closes the sheet and closing deletes it.
        if (facts_.refreshHousehold) facts_.refreshHousehold();
        accept();
      });
      row->addWidget(doneButton);
      break;
    }
  }
  buttons_->addLayout(row);
  updateButtons();
}

// Runs at the end of each render() and on each change of the code. check_ is null on pages without
// the check button, and then there is nothing to do.
void JoinArchiveView::updateButtons() {
  if (check_) check_->setEnabled(canCheck(join_.pastedCode()));
}

// Reads the stage again at the time of the press, so a press that arrives when the model is no
// longer confirming, or has no plan, starts nothing.
void JoinArchiveView::joinNow() {
  const JoinStage stage = join_.stage();
  if (stage.kind != Kind::confirming || !stage.plan) return;
  // Set before the call, since the model may change stage inside it. Set afterwards, a join that
  // ended at once would go unnoticed and no nightly run would be installed.
  joining_ = true;
  // An unset owner setter is replaced by a function that does nothing, so the model gets something
  // it can call either way.
  join_.confirmJoin(
      *stage.plan, facts_.setArchiveOwner ? facts_.setArchiveOwner : [](const std::string&) {}, backup_);
}

// Closes off a join, whatever its outcome. joining_ is cleared first so that later stage changes
// do not bring it here again, and a schedule failure from an earlier attempt is forgotten. A
// failed join or a switched-off checkbox ends here without installing anything.
void JoinArchiveView::joinEnded() {
  joining_ = false;
  scheduleFailure_.reset();
  if (join_.stage().kind != Kind::joined || !installSchedule_) return;
  // The run is installed where every screen installs it, with what that
  // place puts in it, and off the window thread (systemctl may take its
  // time). The answer is said here, where the switch was; the sheet may be
  // closed by then, and then the app's error text says it.
  if (!facts_.installSchedule) return;
  QPointer<JoinArchiveView> self(this);
  // Read now and passed on as a copy, because env_ belongs to the sheet and may be gone when the
  // answer comes. No schedule backend gives an empty path.
  const std::string scheduleFile = env_.schedule ? env_.schedule->scheduleFilePath() : std::string();
  // The callback owns copies of all it needs and does not capture this. The sheet is reached
  // through self alone, which is null once the sheet has been deleted.
  facts_.installSchedule([self, scheduleFile, setLastError = facts_.setLastError,
                          installed = facts_.scheduleInstalled](std::optional<std::string> problem) {
    // Installed means the timer is on disk; a backend that said yes without
    // one has not installed anything.
    if (!problem && installed && installed()) return;
    // problem can still be empty here: the installer reported none, yet the check for the timer
    // was unset or said no.
    NightlyRun::NotInstalled said = NightlyRun::notInstalled(NightlyRun::Place::joinSheet, problem, scheduleFile);
    // A closed sheet can exist a little longer than it is visible, so the pointer alone is not
    // enough. The stage is tested as well, because the joined page is the one that shows the
    // failure.
    if (self && self->isVisible() && self->join_.stage().kind == Kind::joined) {
      self->scheduleFailure_ = std::move(said);
      // The model's stage has not changed, so no signal would redraw the page.
      self->render();
    } else if (setLastError) {
      // With the sheet closed, or on another page, the same message goes to the app's error text
      // as a single string.
      setLastError(said.bannerText());
    }
  });
}

}  // namespace penwold
