/*
 * Shows the two program paths that need Full Disk Access, offers buttons to ask for it, and keeps
 * the verdict up to date. The health model holds the verdict and the probing flag; its signals
 * lead to render(), which redraws from them. Checks start from the Check button or from a timer:
 * scheduleTick() waits, calls tick() and arms itself again for as long as the widget lives. Both
 * ways make the same two calls on the health model, and the outcome comes back through its
 * signals.
 */
#include "app/widgets/ScreenParts.h"
#include "app/screens/onboarding/FullDiskAccessStep.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/OnboardingModel.h"
#include "app/model/OnboardingViewModel.h"
#include "app/widgets/SymbolLabel.h"
#include "app/model/AppModel.h"
#include "app/common/ShownText.h"
#include "app/common/PlatformWords.h"
#include "app/ports/ScheduleBackend.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "common/Path.h"

namespace penwold {
// The order is part of the result: the app comes first and the engine second, and the step numbers
// them that way. If the schedule knows no engine path, the engine is taken to sit beside the app:
// for an app run from /Applications/Penwold.app/Contents/MacOS the second path ends in
// Contents/MacOS/qxctl.
std::array<std::string, 2> FullDiskAccessStep::programPaths(const ScheduleBackend& schedule) {
  const std::string app = QCoreApplication::applicationFilePath().toStdString();
  const std::string engine = schedule.enginePath().value_or(
      tessaly::Path::join(QCoreApplication::applicationDirPath().toStdString(), "qxctl"));
  return {app, engine};
}

// The timers must not be null, since the constructor ends by arming the first wait. The widgets
// kept as members must all exist before render() is called, because it uses them without checking.
FullDiskAccessStep::FullDiskAccessStep(OnboardingModel& onboarding, std::shared_ptr<Timers> timers,
                                       std::array<std::string, 2> grantPaths, QWidget* parent)
    : QWidget(parent), onboarding_(onboarding), timers_(std::move(timers)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  auto* explanation = new QLabel(
      shownText("Your messages live in a folder macOS hides from apps. Penwold can do nothing at all until you allow it, "
            "and the permission is granted per program rather than per app, so BOTH of these have to be added. "
            "Adding only the first leaves the nightly archive unable to read anything, while everything you do by "
            "hand still appears to work."),
      this);
  explanation->setWordWrap(true);
  column->addWidget(explanation);

  for (int i = 0; i < 2; ++i) {
    const QString path = QString::fromStdString(grantPaths[static_cast<size_t>(i)]);
    auto* rowFrame = new QFrame(this);
    rowFrame->setObjectName(QStringLiteral("fda.path%1").arg(i + 1));
    Theme::fill(*rowFrame, Theme::Tint::secondary, 0.12, 6);
    auto* row = new QHBoxLayout(rowFrame);
    row->setContentsMargins(8, 6, 8, 6);
    row->addWidget(new QLabel(QStringLiteral("%1.").arg(i + 1), rowFrame));
    auto* pathLabel = new QLabel(rowFrame);
    pathLabel->setObjectName(QStringLiteral("fda.pathText%1").arg(i + 1));
    pathLabel->setFont(Theme::monospacedFont(Theme::TextStyle::callout));
    pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The text is measured with the label's own font, so the font has to be set before this line.
    // A path wider than 460 pixels loses its middle, which keeps the start and the program name
    // readable; the tooltip has it in full.
    pathLabel->setText(pathLabel->fontMetrics().elidedText(path, Qt::ElideMiddle, 460));
    pathLabel->setToolTip(path);
    row->addWidget(pathLabel, 1);
    auto* copy = new QToolButton(rowFrame);
    copy->setObjectName(QStringLiteral("fda.copy%1").arg(i + 1));
    copy->setAutoRaise(true);
    copy->setIcon(Symbols::icon("doc.on.doc", Theme::Tint::secondary));
    copy->setToolTip(tr("Copy this path"));
    copy->setAccessibleName(QStringLiteral("Copy path %1").arg(i + 1));
    row->addWidget(copy);
    // The path is captured by value because the loop variable is gone when the click comes, and it
    // is the full path rather than the shortened label text. Where the environment has no
    // clipboard, the click does nothing.
    connect(copy, &QToolButton::clicked, this, [this, path] {
      if (const auto& clipboard = onboarding_.model().environment().clipboard) clipboard->setText(path, false);
    });
    column->addWidget(rowFrame);
  }

  auto* pickerNote = new QLabel(
      shownText("In the file picker, press Shift-Command-G and paste the second path. Finder hides the inside of an app "
            "bundle, so it cannot be reached by clicking."),
      this);
  pickerNote->setWordWrap(true);
  Theme::style(*pickerNote, Theme::TextStyle::footnote, Theme::Tint::secondary);
  column->addWidget(pickerNote);

  auto* buttons = new QHBoxLayout;
  auto* allow = new QPushButton(tr("Allow access to Messages"), this);
  allow->setObjectName("fda.allow");
  ScreenParts::prominent(*allow);
  allow->setAutoDefault(false);
  auto* openSettings = new QPushButton(shownText("Open Settings"), this);
  openSettings->setObjectName("fda.openSettings");
  checkAgain_ = new QPushButton(this);
  checkAgain_->setObjectName("fda.checkAgain");
  spinner_ = ScreenParts::spinner(this);
  spinner_->setObjectName("fda.spinner");
  // In a dialog, a button with auto-default on takes the Return key while it has the focus.
  // Switching it off leaves Return to the wizard's own advance button.
  for (auto* b : {allow, openSettings, checkAgain_}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  buttons->addWidget(spinner_);
  buttons->addStretch(1);
  column->addLayout(buttons);

  auto* box = new QGroupBox(this);
  // render() finds the box by this name and uses the result unchecked, so the two strings must
  // stay the same.
  box->setObjectName("fda.verdict");
  auto* boxColumn = new QVBoxLayout(box);
  headline_ = new SymbolLabel(box, Theme::TextStyle::body, true);
  headline_->setObjectName("fda.headline");
  detail_ = new QLabel(box);
  detail_->setObjectName("fda.detail");
  detail_->setWordWrap(true);
  Theme::style(*detail_, Theme::TextStyle::footnote, Theme::Tint::secondary);
  boxColumn->addWidget(headline_);
  boxColumn->addWidget(detail_);
  column->addWidget(box);

  recheckNote_ = new QLabel(tr("This re-checks itself every few seconds after you make the change."), this);
  recheckNote_->setObjectName("fda.recheckNote");
  Theme::style(*recheckNote_, Theme::TextStyle::footnote, Theme::Tint::secondary);
  column->addWidget(recheckNote_);

  connect(allow, &QPushButton::clicked, this, [this] { onboarding_.requestFullDiskAccess(); });
  connect(openSettings, &QPushButton::clicked, this, [this] { onboarding_.openFullDiskAccessSettings(); });
  connect(checkAgain_, &QPushButton::clicked, this, [this] {
    onboarding_.model().health().checkFullDiskAccess();
    onboarding_.model().health().probeFullDiskAccess();
  });
  AppModel& model = onboarding_.model();
  connect(&model.health(), &HealthModel::fdaVerdictChanged, this, &FullDiskAccessStep::render);
  connect(&model.health(), &HealthModel::isProbingFDAChanged, this, &FullDiskAccessStep::render);
  render();
  // The first automatic check comes one full interval after the step is built, not at once.
  scheduleTick();
}

void FullDiskAccessStep::render() {
  AppModel& model = onboarding_.model();
  const auto verdict = OnboardingViewModel::verdict(model.health().fdaVerdict());
  // Only semibold is told apart here; any other weight is drawn as normal.
  const QFont::Weight weight =
      verdict.headline.weight == OnboardingViewModel::Weight::semibold ? QFont::DemiBold : QFont::Normal;
  headline_->set(shownText(verdict.headline.text), QString::fromStdString(verdict.headline.symbol), QString::fromStdString(verdict.headline.tint), std::nullopt, weight, false);
  // Without a detail the text is emptied as well as hidden, so an earlier verdict's words do not
  // linger in the label.
  detail_->setText(verdict.detail ? shownText(*verdict.detail) : QString());
  detail_->setVisible(verdict.detail.has_value());
  recheckNote_->setVisible(verdict.showRecheckNote);
  findChild<QGroupBox*>("fda.verdict")->setAccessibleName(shownText(verdict.accessibility));
  const auto button = OnboardingViewModel::checkButton(model.health().isProbingFDA());
  checkAgain_->setText(QString::fromStdString(button.label));
  checkAgain_->setEnabled(button.enabled);
  spinner_->setVisible(model.health().isProbingFDA());
}

// Each wait arms the next one after its tick, so ticks fall at about 4, 8 and 12 seconds. The next
// wait is armed even when tick() decides to do nothing, which lets checking resume if the verdict
// changes later. Passing this as the owner ties the wait to the widget, so the callback does not
// outlive it.
void FullDiskAccessStep::scheduleTick() {
  timers_->after(this, recheckInterval, [this] {
    tick();
    scheduleTick();
  });
}

void FullDiskAccessStep::tick() {
  AppModel& model = onboarding_.model();
  // The rule for when to check lives in the view model, which is given the current step, the
  // verdict and whether a probe is running. Returning here skips this round only.
  if (!OnboardingViewModel::recheckOnTick(onboarding_.step(), model.health().fdaVerdict(),
                                          model.health().isProbingFDA()))
    return;
  model.health().checkFullDiskAccess();
  model.health().probeFullDiskAccess();
}

}  // namespace penwold
