/*
 * Builds the controls for the first archive run and the daily schedule, and redraws them from the
 * onboarding model. The constructor lays out the widgets once and connects them; clicks go to the
 * model, and its change signals come back to render(). render() is the one place that sets the run
 * button, the result, the schedule box and the summary, so no widget keeps a state of its own that
 * could drift from the model.
 */
#include "app/widgets/ScreenParts.h"
#include "app/screens/onboarding/FirstScanStep.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/OnboardingModel.h"
#include "app/model/OnboardingViewModel.h"
#include "app/widgets/SymbolLabel.h"
#include "app/model/AppModel.h"
#include "app/common/ShownText.h"
#include "app/theme/Theme.h"

namespace penwold {
namespace {

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// weight. Regular, and a value outside the enum, end at the return below.
QFont::Weight weightOf(OnboardingViewModel::Weight weight) {
  switch (weight) {
    case OnboardingViewModel::Weight::medium: return QFont::Medium;
    case OnboardingViewModel::Weight::semibold: return QFont::DemiBold;
    case OnboardingViewModel::Weight::regular: break;
  }
  return QFont::Normal;
}

}  // namespace

FirstScanStep::FirstScanStep(OnboardingModel& onboarding, QWidget* parent)
    : QWidget(parent), onboarding_(onboarding) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  auto* explanation = new QLabel(tr("This reads your Messages database and copies what it finds into your archive. "
                                    "It only ever reads. The first run takes longest, because everything is new."),
                                 this);
  explanation->setWordWrap(true);
  column->addWidget(explanation);

  auto* runColumn = new QVBoxLayout;
  runColumn->setSpacing(12);
  run_ = new QPushButton(this);
  run_->setObjectName("scan.run");
  run_->setAutoDefault(false);
  ScreenParts::prominent(*run_);
  runColumn->addWidget(run_, 0, Qt::AlignLeft);
  progress_ = new QWidget(this);
  progress_->setObjectName("scan.progress");
  auto* progressRow = new QHBoxLayout(progress_);
  progressRow->setContentsMargins(0, 0, 0, 0);
  // Neither the spinner nor the note beside it is kept as a member: both are children of
  // progress_, so hiding that one widget hides the pair.
  auto* spinner = ScreenParts::spinner(progress_);
  auto* wait = new QLabel(tr("This can take several minutes on a large history."), progress_);
  Theme::style(*wait, Theme::TextStyle::caption, Theme::Tint::secondary);
  progressRow->addWidget(spinner);
  progressRow->addWidget(wait, 1);
  runColumn->addWidget(progress_);
  column->addLayout(runColumn);

  auto* box = new QGroupBox(this);
  auto* boxRow = new QVBoxLayout(box);
  result_ = new SymbolLabel(box, Theme::TextStyle::callout, true);
  result_->setObjectName("scan.result");
  result_->setSelectable(true);
  boxRow->addWidget(result_);
  column->addWidget(box);
  column->addWidget(ScreenParts::divider(this));

  auto* scheduleColumn = new QVBoxLayout;
  scheduleColumn->setSpacing(8);
  // The time is fixed text, and installSchedule() is not told one. If the installed schedule moves
  // to another hour, this label has to be changed with it.
  schedule_ = new QCheckBox(tr("Archive automatically every day at 3:30am"), this);
  schedule_->setObjectName("scan.schedule");
  schedule_->setFont(Theme::font(Theme::TextStyle::callout));
  scheduleCaption_ = new QLabel(this);
  scheduleCaption_->setObjectName("scan.scheduleCaption");
  scheduleCaption_->setWordWrap(true);
  Theme::style(*scheduleCaption_, Theme::TextStyle::caption, Theme::Tint::secondary);
  scheduleColumn->addWidget(schedule_);
  scheduleColumn->addWidget(scheduleCaption_);
  column->addLayout(scheduleColumn);

  // The divider, the heading and the lines share this container, so the whole section appears and
  // disappears with one setVisible() call.
  summary_ = new QWidget(this);
  summary_->setObjectName("scan.summary");
  auto* summaryColumn = new QVBoxLayout(summary_);
  summaryColumn->setContentsMargins(0, 0, 0, 0);
  summaryColumn->setSpacing(5);
  summaryColumn->addWidget(ScreenParts::divider(summary_));
  auto* heading = new QLabel(tr("Where this leaves you"), summary_);
  heading->setFont(Theme::font(Theme::TextStyle::headline));
  summaryColumn->addWidget(heading);
  summaryLines_ = new QVBoxLayout;
  summaryLines_->setSpacing(5);
  summaryColumn->addLayout(summaryLines_);
  column->addWidget(summary_);

  connect(run_, &QPushButton::clicked, this, [this] { onboarding_.startFirstScan(); });
  // The explicit render() matters when a request fails. If the user ticks the box and the install
  // does not succeed, scheduleInstalled() still gives false and perhaps no change signal comes;
  // the redraw then takes the tick away again.
  connect(schedule_, &QCheckBox::toggled, this, [this](bool on) {
    if (on)
      onboarding_.installSchedule();
    else
      onboarding_.removeSchedule();
    // The switch shows what is on disk, whatever was asked.
    render();
  });
  connect(&onboarding_, &OnboardingModel::scanChanged, this, &FirstScanStep::render);
  connect(&onboarding_, &OnboardingModel::scheduleInstalledChanged, this, &FirstScanStep::render);
  // This signal and the two after it do not concern the button or the schedule, which are drawn
  // from scan() and scheduleInstalled(). They are followed because the summary lines are worked
  // out from the model's whole state().
  connect(&onboarding_, &OnboardingModel::archiveChoiceChanged, this, &FirstScanStep::render);
  connect(&onboarding_, &OnboardingModel::retentionChanged, this, &FirstScanStep::render);
  connect(&onboarding_.model().health(), &HealthModel::fdaVerdictChanged, this, &FirstScanStep::render);
  render();
}

void FirstScanStep::render() {
  const auto scan = onboarding_.scan();
  const auto button = OnboardingViewModel::runButton(scan);
  run_->setText(QString::fromStdString(button.title));
  run_->setEnabled(button.enabled);
  progress_->setVisible(button.showSpinner);

  const auto box = OnboardingViewModel::scanResult(scan);
  result_->set(QString::fromStdString(box.text), QString::fromStdString(box.symbol), QString::fromStdString(box.tint), std::nullopt, weightOf(box.weight), false);
  result_->setAccessibleName(QString::fromStdString(box.accessibility));

  const bool installed = onboarding_.scheduleInstalled();
  {
    // setChecked() emits toggled when the value changes. Without the blocker, a schedule found
    // installed during a redraw would tick the box, run the handler above and ask the model to
    // install it once more.
    const QSignalBlocker quiet(schedule_);
    schedule_->setChecked(installed);
  }
  scheduleCaption_->setText(shownText(OnboardingViewModel::scheduleCaption(installed, onboarding_.scheduleFilePath())));

  const bool showSummary = OnboardingViewModel::showSummary(scan, installed);
  summary_->setVisible(showSummary);
  // The old lines go even when the summary is to be hidden, so none are left over for the next
  // showing. takeAt() hands over the layout item but not its widget, hence two deletes; it returns
  // null once the layout is empty, which ends the loop.
  while (QLayoutItem* item = summaryLines_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (showSummary) {
    for (const auto& line : OnboardingViewModel::summaryLines(onboarding_.state())) {
      auto* label = new SymbolLabel(summary_, Theme::TextStyle::callout, true);
      label->set(shownText(line.text), QString::fromStdString(line.symbol), QString::fromStdString(line.tint), std::nullopt, QFont::Normal, false);
      summaryLines_->addWidget(label);
    }
  }
}

}  // namespace penwold
