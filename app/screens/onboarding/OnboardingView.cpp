/*
 * Frames the setup wizard: a header with title and progress, a scrolling body that holds one step
 * widget at a time, and a row of buttons. The buttons only call the onboarding model; its signals,
 * and those of the app and health models, lead to render(), which has showStep() swap the step
 * widget if the step changed and then redraws the frame around it. The first show brings the
 * model's facts up to date and enters the current step. Once the model reports that setup is
 * finished, the view asks its window to close.
 */
#include "app/widgets/ScreenParts.h"
#include "app/screens/onboarding/OnboardingView.h"

#include <QFrame>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/screens/onboarding/FirstScanStep.h"
#include "app/screens/onboarding/FullDiskAccessStep.h"
#include "app/model/OnboardingModel.h"
#include "app/model/OnboardingViewModel.h"
#include "app/widgets/SymbolLabel.h"
#include "app/screens/onboarding/WelcomeStep.h"
#include "app/model/AppModel.h"
#include "app/common/ShownText.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Theme.h"

namespace penwold {
namespace {

using Step = OnboardingModel::Step;

}  // namespace

OnboardingView::OnboardingView(OnboardingModel& onboarding, Options options, QWidget* parent)
    : QWidget(parent), onboarding_(onboarding), options_(std::move(options)) {
  // The timers are settled before the first render(), because the access step uses them without a
  // null check.
  if (!options_.timers) options_.timers = std::make_shared<SystemTimers>();
  // Only the first path is tested, so a caller who sets it supplies the pair. The environment's
  // schedule is needed here only when the paths were left out.
  if (options_.grantPaths[0].empty()) options_.grantPaths = FullDiskAccessStep::programPaths(*onboarding_.model().environment().schedule);
  setObjectName("onboarding");
  setFixedSize(width, height);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 12);
  column->setSpacing(8);

  auto* header = new QWidget(this);
  header->setObjectName("onboarding.header");
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(0, 0, 0, 0);
  headerColumn->setSpacing(4);
  auto* titleRow = new QHBoxLayout;
  title_ = new QLabel(header);
  title_->setObjectName("onboarding.title");
  title_->setFont(Theme::font(Theme::TextStyle::title2));
  counter_ = new QLabel(header);
  counter_->setObjectName("onboarding.counter");
  Theme::style(*counter_, Theme::TextStyle::callout, Theme::Tint::secondary);
  titleRow->addWidget(title_, 0, Qt::AlignBaseline);
  titleRow->addStretch(1);
  titleRow->addWidget(counter_, 0, Qt::AlignBaseline);
  headerColumn->addLayout(titleRow);
  subtitle_ = new QLabel(header);
  subtitle_->setObjectName("onboarding.subtitle");
  Theme::style(*subtitle_, Theme::TextStyle::callout, Theme::Tint::secondary);
  headerColumn->addWidget(subtitle_);
  progress_ = new QProgressBar(header);
  progress_->setObjectName("onboarding.progress");
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  headerColumn->addWidget(progress_);
  column->addWidget(header);
  column->addWidget(ScreenParts::divider(this));

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("onboarding.scroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(scroll);
  // The order in this layout is fixed: showStep() inserts the step at index 0, so the gate notice,
  // the error and its detail always sit beneath it. The stretch added last takes the spare height
  // and keeps a short step at the top.
  content_ = new QVBoxLayout(body);
  content_->setContentsMargins(0, 4, 12, 4);
  content_->setSpacing(14);
  // showStep() takes this label's parent as the parent for new steps, so the label has to remain a
  // direct child of the scrolled body.
  gateNotice_ = new SymbolLabel(body, Theme::TextStyle::body, true);
  gateNotice_->setObjectName("onboarding.gateNotice");
  lastError_ = new SymbolLabel(body, Theme::TextStyle::body, true);
  lastError_->setObjectName("onboarding.lastError");
  lastError_->setSelectable(true);
  content_->addWidget(gateNotice_);
  content_->addWidget(lastError_);
  // Beneath the problem in the app's words: what the system answered, for
  // whoever looks into it.
  lastErrorDetail_ = new QLabel(body);
  lastErrorDetail_->setObjectName("onboarding.lastErrorDetail");
  lastErrorDetail_->setWordWrap(true);
  // Plain text keeps characters such as < and & in a system message as they are, instead of
  // letting the label read them as markup.
  lastErrorDetail_->setTextFormat(Qt::PlainText);
  lastErrorDetail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Theme::style(*lastErrorDetail_, Theme::TextStyle::caption, Theme::Tint::secondary);
  content_->addWidget(lastErrorDetail_);
  content_->addStretch(1);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);
  column->addWidget(ScreenParts::divider(this));

  auto* buttons = new QHBoxLayout;
  later_ = new QPushButton(tr("Set this up later"), this);
  later_->setObjectName("onboarding.later");
  later_->setFlat(true);
  later_->setAutoDefault(false);
  later_->setToolTip(shownText("Close this and go to the app. Nothing is archived until a source is connected and Full "
                           "Disk Access is granted."));
  back_ = new QPushButton(tr("Back"), this);
  back_->setObjectName("onboarding.back");
  back_->setAutoDefault(false);
  advance_ = new QPushButton(this);
  advance_->setObjectName("onboarding.advance");
  advance_->setDefault(true);
  ScreenParts::prominent(*advance_);
  buttons->addWidget(later_);
  buttons->addStretch(1);
  buttons->addWidget(back_);
  buttons->addWidget(advance_);
  column->addLayout(buttons);

  connect(later_, &QPushButton::clicked, this, [this] { onboarding_.putOff(); });
  // The first step has no previous one; the optional is then empty and a click changes nothing.
  connect(back_, &QPushButton::clicked, this, [this] {
    if (const auto previous = tessaly::Onboarding::Steps::previous(onboarding_.step()))
      onboarding_.setStep(*previous);
  });
  connect(advance_, &QPushButton::clicked, this, [this] { onboarding_.advance(); });
  // Putting setup off and completing it both end here, so neither button closes the sheet itself.
  // The check is needed because the signal tells of a change in either direction: reopening setup
  // turns the flag back to false, and that must not close the sheet.
  connect(&onboarding_, &OnboardingModel::isFinishedChanged, this, [this] {
    if (!onboarding_.isFinished()) return;
    Q_EMIT closeRequested();
  });
  // The list holds pointers to members of one type, so it takes only OnboardingModel signals with
  // the same signature. A signal of another class or with other parameters needs a connect of its
  // own, like the two below.
  for (auto signal : {&OnboardingModel::stepChanged, &OnboardingModel::scanChanged,
                      &OnboardingModel::archiveChoiceChanged, &OnboardingModel::joinCompletedChanged,
                      &OnboardingModel::retentionChanged, &OnboardingModel::lastErrorChanged})
    connect(&onboarding_, signal, this, &OnboardingView::render);
  AppModel& model = onboarding_.model();
  connect(&model.health(), &HealthModel::fdaVerdictChanged, this, &OnboardingView::render);
  connect(&model, &AppModel::archiveOwnerChanged, this, &OnboardingView::render);
  render();
}

// Entering the step waits for the first show, so building the view alone does not set it off.
// Spontaneous events come from the window system, for example when a minimised window is restored,
// and are passed over, as are later shows. The facts are refreshed first, so that the step is
// entered with current ones.
void OnboardingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (enteredOnShow_ || event->spontaneous()) return;
  enteredOnShow_ = true;
  onboarding_.refreshLiveFacts();
  onboarding_.enterStep(onboarding_.step());
}

void OnboardingView::showStep() {
  const int step = static_cast<int>(onboarding_.step());
  // render() runs for many signals that leave the step alone, such as scan progress. Without this
  // return each of them would rebuild the step widget, losing a half-typed archive name and
  // starting the access step's wait afresh.
  if (step == shownStep_) return;
  shownStep_ = step;
  // A new step widget each time: the access step's re-check lives exactly
  // as long as its step is shown.
  if (stepWidget_) {
    // Deletion is put off, so the old widget would still hold its place in the layout when the new
    // one goes in at index 0.
    content_->removeWidget(stepWidget_);
    // Hidden now, deleted later: the click that changed the step may come
    // from inside it.
    stepWidget_->hide();
    stepWidget_->deleteLater();
  }
  QWidget* body = gateNotice_->parentWidget();
  // There is no default case, so a compiler that checks enum switches can point out a step that
  // has no widget.
  switch (onboarding_.step()) {
    case Step::welcome: stepWidget_ = new WelcomeStep(onboarding_, body); break;
    case Step::fullDiskAccess:
      stepWidget_ = new FullDiskAccessStep(onboarding_, options_.timers, options_.grantPaths, body);
      break;
    case Step::archiveChoice: stepWidget_ = new ArchiveChoiceStep(onboarding_, options_.joinSheet, body); break;
    case Step::firstScan: stepWidget_ = new FirstScanStep(onboarding_, body); break;
  }
  content_->insertWidget(0, stepWidget_);
}

void OnboardingView::render() {
  // The step is swapped first, so that the body and the header drawn below belong to the same
  // step.
  showStep();
  const auto frame = OnboardingViewModel::frame(onboarding_.state());
  title_->setText(QString::fromStdString(frame.title));
  counter_->setText(QString::fromStdString(frame.counter));
  subtitle_->setText(shownText(frame.subtitle));
  // The range goes before the value because QProgressBar ignores a value outside its current
  // range. With a count of 4 and a position of 2 the bar is half full.
  progress_->setRange(0, frame.count);
  progress_->setValue(frame.position);
  // The lookup result is used unchecked, so this name must match the one given to the header in
  // the constructor.
  findChild<QWidget*>("onboarding.header")->setAccessibleName(shownText(frame.headerAccessibility));

  gateNotice_->setVisible(frame.gateNotice.has_value());
  if (frame.gateNotice) {
    gateNotice_->set(shownText(frame.gateNotice->text), QString::fromStdString(frame.gateNotice->symbol), QString::fromStdString(frame.gateNotice->tint));
    gateNotice_->setAccessibleName(shownText(frame.gateNotice->accessibility));
  }
  const auto error = OnboardingViewModel::lastErrorLabel(onboarding_.lastError());
  lastError_->setVisible(error.has_value());
  if (error) lastError_->set(QString::fromStdString(error->text), QString::fromStdString(error->symbol), QString::fromStdString(error->tint));
  const auto& detail = onboarding_.lastErrorDetail();
  // The detail is shown only beneath an error label; a detail without an error stays hidden.
  lastErrorDetail_->setVisible(error.has_value() && detail.has_value());
  lastErrorDetail_->setText(detail ? QString::fromStdString(*detail) : QString());

  back_->setVisible(frame.showBack);
  advance_->setText(QString::fromStdString(frame.advanceLabel));
  advance_->setEnabled(frame.advanceEnabled);
}

// Return is the sheet's default action, wherever the focus is (a text
// field passes it on); a disabled button ignores it.
void OnboardingView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    if (advance_->isEnabled() && advance_->isVisible()) advance_->click();
    // The key counts as handled even when the button could not be clicked. Otherwise Return would
    // travel on to the parent widget, where a dialog could act on it. Return with a modifier such
    // as Shift is not caught here and takes the usual path.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace penwold
