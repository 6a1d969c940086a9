/*
 * Lets the user choose where the archive lives, switch the daily run on or off, and see why either
 * did not work. Widgets are drawn only from member state by one refresh(), which handlers call
 * after changing that state; the destination and the installed schedule are read again each time
 * the tab is shown. Changing the folder or the schedule finishes in a callback, which re-reads
 * what is really installed before deciding what to report. Failures appear in the tab while it is
 * visible and otherwise go to the model's last error.
 */
#include "app/screens/settings/GeneralSettingsTab.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "app/screens/settings/SettingsPresentation.h"
#include "app/screens/settings/SettingsWidgets.h"
#include "app/model/AppModel.h"
#include "app/model/NightlyRun.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Theme.h"
#include "BuildConfig.h"
#include "common/Path.h"
#include "settings/ArchiveLayout.h"

namespace penwold {

using SettingsWidgets::q;

namespace {

// The error_code overload returns false when the lookup fails instead of throwing, so a path that
// cannot be examined counts as absent. An empty path is absent too.
bool pathExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

// Whether any folder directly under the root holds an archive.
bool holdsAnArchive(const std::string& root) { return !tessaly::ArchiveLayout(root).storeFolderNames().empty(); }

}  // namespace

GeneralSettingsTab::GeneralSettingsTab(AppModel& model, std::function<void()> showMainWindow, QWidget* parent)
    : QWidget(parent), model_(model), showMainWindow_(std::move(showMainWindow)) {
  setObjectName(QStringLiteral("generalTab"));
  setFixedHeight(470);
  // Read ahead of the first refresh() so the checkbox starts in the right state; the destination
  // and the installed root follow in showEvent().
  scheduleInstalled_ = model_.health().scheduleInstalled();
  auto* layout = new QVBoxLayout(this);

  auto* destination = SettingsWidgets::section(QStringLiteral("Archive destination"), this);
  auto* destinationLayout = new QVBoxLayout(destination);
  auto* pathRow = new QHBoxLayout;
  path_ = new QLabel(destination);
  path_->setObjectName(QStringLiteral("destinationPath"));
  path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Theme::style(*path_, Theme::TextStyle::callout);
  path_->setMinimumWidth(100);
  // The Ignored policy keeps a long path from widening the window. The label takes the width left
  // in the row, with 100 pixels as its floor, and refresh() shortens the text to fit.
  path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* choose = new QPushButton(QStringLiteral("Choose\u2026"), destination);
  choose->setObjectName(QStringLiteral("chooseDestination"));
  connect(choose, &QPushButton::clicked, this, [this] { chooseFolder(); });
  reveal_ = new QPushButton(QStringLiteral("Reveal"), destination);
  reveal_->setObjectName(QStringLiteral("revealDestination"));
  // The handler reads dest_ when clicked, so it follows a folder chosen later.
  connect(reveal_, &QPushButton::clicked, this,
          [this] { model_.environment().workspace->openUrl(QUrl::fromLocalFile(q(dest_))); });
  pathRow->addWidget(path_, 1);
  pathRow->addWidget(choose);
  pathRow->addWidget(reveal_);
  destinationLayout->addLayout(pathRow);
  missing_ = SettingsWidgets::caption(
      QStringLiteral("This location is not there right now. If it is an external drive, plug it in."), "orange",
      destination);
  missing_->setObjectName(QStringLiteral("destinationMissing"));
  destinationLayout->addWidget(missing_);
  refused_ = SettingsWidgets::caption(QString(), "orange", destination);
  refused_->setObjectName(QStringLiteral("destinationRefused"));
  destinationLayout->addWidget(refused_);

  // Groups the note and its button so they appear and disappear together.
  rescanNote_ = new QWidget(destination);
  rescanNote_->setObjectName(QStringLiteral("rescanNote"));
  auto* rescanLayout = new QHBoxLayout(rescanNote_);
  rescanLayout->setContentsMargins(0, 0, 0, 0);
  rescanText_ = SettingsWidgets::caption(QString(), "orange", rescanNote_);
  rescanText_->setObjectName(QStringLiteral("rescanText"));
  rescanLayout->addWidget(rescanText_, 1);
  auto* rescan = new QPushButton(QStringLiteral("Rescan Everything"), rescanNote_);
  rescan->setObjectName(QStringLiteral("rescanEverything"));
  connect(rescan, &QPushButton::clicked, this, [this] { rescanEverything(); });
  rescanLayout->addWidget(rescan);
  destinationLayout->addWidget(rescanNote_);
  destinationLayout->addWidget(SettingsWidgets::caption(
      PlatformWords::text(QStringLiteral("Local-first. Your messages stay on this Mac unless you choose otherwise.")),
      "secondary", destination));
  layout->addWidget(destination);

  auto* automatic = SettingsWidgets::section(QStringLiteral("Automatic archiving"), this);
  auto* automaticLayout = new QVBoxLayout(automatic);
  toggle_ = new QCheckBox(QStringLiteral("Archive automatically every day"), automatic);
  toggle_->setObjectName(QStringLiteral("scheduleToggle"));
  // Uses clicked and not toggled: setChecked() in refresh() emits toggled as well, which would
  // start a schedule change from a mere redraw. clicked comes only from a user's click or a
  // programmatic one.
  connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { switchSchedule(on); });
  automaticLayout->addWidget(toggle_);
  scheduleCaption_ = SettingsWidgets::caption(QString(), "secondary", automatic);
  scheduleCaption_->setObjectName(QStringLiteral("scheduleCaption"));
  automaticLayout->addWidget(scheduleCaption_);
  blockedWarning_ = SettingsWidgets::caption(
      QStringLiteral("This schedule is running and saving nothing. See Permissions."), "red", automatic);
  blockedWarning_->setObjectName(QStringLiteral("scheduleBlocked"));
  automaticLayout->addWidget(blockedWarning_);
  scheduleFailed_ = SettingsWidgets::caption(QString(), "orange", automatic);
  scheduleFailed_->setObjectName(QStringLiteral("scheduleFailed"));
  automaticLayout->addWidget(scheduleFailed_);
  // Under the failure in the app's words, what the system answered, for
  // whoever looks into it.
  scheduleFailedDetail_ = SettingsWidgets::caption(QString(), "secondary", automatic);
  scheduleFailedDetail_->setObjectName(QStringLiteral("scheduleFailedDetail"));
  // The system's answer is arbitrary text; as plain text, anything in it that looks like markup is
  // shown literally.
  scheduleFailedDetail_->setTextFormat(Qt::PlainText);
  scheduleFailedDetail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  automaticLayout->addWidget(scheduleFailedDetail_);
  showLogs_ = new QPushButton(QStringLiteral("Show logs"), automatic);
  showLogs_->setObjectName(QStringLiteral("showLogs"));
  connect(showLogs_, &QPushButton::clicked, this, [this] {
    // The nightly run's logs, where the installed units write them; the
    // folder is not created here.
    const std::string logs = model_.environment().schedule->logsFolder();
    // The folder is asked for at each click, not remembered from when the tab was built.
    model_.environment().workspace->openUrl(QUrl::fromLocalFile(q(logs)));
  });
  automaticLayout->addWidget(showLogs_, 0, Qt::AlignLeft);
  layout->addWidget(automatic);

  auto* launch = SettingsWidgets::section(QStringLiteral("At launch"), this);
  auto* launchLayout = new QFormLayout(launch);
  auto* version = new QLabel(QString::fromLatin1(tessaly::BuildConfig::version), launch);
  version->setObjectName(QStringLiteral("appVersion"));
  launchLayout->addRow(QStringLiteral("Version"), version);
  auto* open = new QPushButton(QStringLiteral("Open Penwold"), launch);
  open->setObjectName(QStringLiteral("openMainWindow"));
  connect(open, &QPushButton::clicked, this, [this] {
    if (showMainWindow_) showMainWindow_();
  });
  auto* openRow = new QHBoxLayout;
  openRow->addWidget(open);
  openRow->addStretch();
  launchLayout->addRow(openRow);
  layout->addWidget(launch);
  layout->addStretch();

  // Both signals change inputs of refresh(): the registry decides whether there are sources, and
  // the verdict feeds the permissions summary behind the caption and the blocked warning.
  connect(&model_, &AppModel::registryChanged, this, &GeneralSettingsTab::refresh);
  connect(&model_.health(), &HealthModel::fdaVerdictChanged, this, &GeneralSettingsTab::refresh);
  refresh();
}

// Derives all changing widgets from the members and the model, without starting work. Handlers set
// their members first and call this last.
void GeneralSettingsTab::refresh() {
  // The path is cut in the middle so that its start and its last folder stay readable, and the
  // tooltip carries it whole. The lower bound of 100 matches the label's minimum width and covers
  // a label that has not been laid out yet.
  path_->setText(dest_.empty() ? QStringLiteral("Not set")
                               : path_->fontMetrics().elidedText(q(dest_), Qt::ElideMiddle, std::max(100, path_->width())));
  path_->setToolTip(q(dest_));
  const bool present = pathExists(dest_);
  reveal_->setEnabled(present);
  // An unset destination is not a missing one: it reads "Not set" and gets no warning about an
  // external drive.
  missing_->setVisible(!dest_.empty() && !present);
  // A running scan hides the offer without withdrawing it; offerRescan_ is cleared only by
  // accepting the offer or by choosing another folder.
  rescanNote_->setVisible(offerRescan_ && !model_.sources().isRunning());
  const auto& sources = model_.registry()->sources;
  // The wording depends on whether at least one source has ever been read, since only such a
  // source has a read mark that holds back older messages.
  rescanText_->setText(q(SettingsPresentation::noArchiveNote(std::any_of(
      sources.begin(), sources.end(), [](const tessaly::Source& s) { return s.lastIngestedAt.has_value(); }))));
  refused_->setVisible(refusal_.has_value());
  refused_->setText(refusal_ ? q(*refusal_) : QString());

  const bool hasSources = !model_.registry()->sources.empty();
  const SettingsPresentation::ScheduleTexts texts = SettingsPresentation::scheduleTexts(
      hasSources, scheduleInstalled_, model_.health().permissionsSummary(), installedRoot_, dest_);
  // The box shows what is installed, not what was clicked. After a click to turn the run on, this
  // clears the tick again, and the next line keeps the box disabled until the answer arrives.
  toggle_->setChecked(scheduleInstalled_);
  toggle_->setEnabled(texts.toggleEnabled && !scheduleBusy_);
  scheduleCaption_->setText(q(texts.caption));
  blockedWarning_->setVisible(texts.showBlockedWarning);
  showLogs_->setVisible(texts.showRunsAt);
  // There are two kinds of failure. One from moving the run may be shown while a schedule is still
  // installed; one from turning it on is shown only while none is, so it vanishes if a schedule
  // turns up later. Neither is shown while a change is pending.
  const bool failed = scheduleFailure_ && (failureKeepsSchedule_ || !scheduleInstalled_) && !scheduleBusy_;
  scheduleFailed_->setVisible(failed);
  scheduleFailedDetail_->setVisible(failed);
  scheduleFailed_->setText(failed ? q(scheduleFailure_->headline) : QString());
  scheduleFailedDetail_->setText(failed ? q(scheduleFailure_->detail) : QString());
}

// The members are loaded before refresh() because it draws from them and does not fetch the
// destination or the schedule itself.
void GeneralSettingsTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  dest_ = model_.destinationRoot();
  readSchedule();
  refresh();
}

// Reads both schedule values together, so the toggle and the root named in its caption describe
// the same moment. Without a schedule object there is no installed root.
void GeneralSettingsTab::readSchedule() {
  scheduleInstalled_ = model_.health().scheduleInstalled();
  const auto& schedule = model_.environment().schedule;
  installedRoot_ = schedule ? schedule->installedArchiveRoot() : std::nullopt;
}

// Checks the folder, hands it to the model, then decides whether to offer a full rescan. The
// model's callback reports only on the daily run, so the destination is read back here without
// waiting for it.
void GeneralSettingsTab::chooseFolder() {
  const std::optional<QString> chosen = model_.environment().fileDialogs->chooseFolder(
      this, QStringLiteral("Choose where the archive is stored."), q(model_.destinationRoot()));
  // Cancelling changes nothing, and an earlier refusal stays on screen.
  if (!chosen || chosen->isEmpty()) return;
  // One person's folder inside an archive is no archive folder: a run
  // would start another archive inside it, beside the one it holds.
  const std::string folder = chosen->toStdString();
  // Cleared before the check, so a good choice also removes the message left by a bad one.
  refusal_.reset();
  // The refusal comes before the model is touched, so the previous destination and schedule stay
  // in force. The text is given the parent folder as well as the refused one.
  if (tessaly::ArchiveLayout::holdsStore(folder)) {
    refusal_ = SettingsPresentation::ownerFolderRefusal(folder, tessaly::Path::parent(folder));
    refresh();
    return;
  }
  // Taken before the model is changed, so it describes the sources as they were when the folder
  // was chosen.
  const bool hadSources = !model_.registry()->sources.empty();
  scheduleFailure_.reset();
  // The callback may run after the tab has been destroyed. QPointer becomes null then, where a
  // captured this would dangle.
  QPointer<GeneralSettingsTab> self(this);
  model_.chooseDestinationRoot(folder, [self](std::optional<std::string> problem) {
    if (!self) return;
    // Must come first: the value kept in failureKeepsSchedule_ below and the final refresh() both
    // rely on the state after the attempted move.
    self->readSchedule();
    if (problem) {
      // Said here, where the folder was chosen: the run stays where it was
      // (or is off), and why.
      NightlyRun::NotInstalled said = self->model_.health().scheduleNotMoved(true, *problem);
      // A message set on a hidden tab would go unseen, so it goes to the model's last error
      // instead.
      if (self->isVisible()) {
        self->scheduleFailure_ = std::move(said);
        // If the old schedule survived, this lets the failure show beside a ticked box; if not,
        // the box is off and the failure shows for that reason.
        self->failureKeepsSchedule_ = self->scheduleInstalled_;
      } else {
        self->model_.setLastError(said.bannerText());
      }
    }
    self->refresh();
  });
  // Read back from the model rather than copied from the chosen folder, so the tab shows what the
  // model actually holds.
  dest_ = model_.destinationRoot();
  // A root without an archive only receives what is newer than the sources'
  // read marks: say so and offer to read everything again.
  offerRescan_ = hadSources && !holdsAnArchive(dest_);
  refresh();
}

void GeneralSettingsTab::rescanEverything() {
  // Pressed under the note that says a new archive starts here: the user's
  // choice, so the scan does not ask it again.
  model_.sources().scanAll(std::nullopt, true, false, true, true);
  // Withdraws the offer for good, so the note does not return when the scan ends.
  offerRescan_ = false;
  refresh();
}

// Starts installing or removing the daily run and leaves the outcome to one shared callback. The
// old failure is dropped at once, so it cannot be taken for the result of this attempt.
void GeneralSettingsTab::switchSchedule(bool on) {
  // Disables the toggle through refresh(), so a second change cannot be started from it before the
  // first has answered.
  scheduleBusy_ = true;
  scheduleFailure_.reset();
  refresh();
  QPointer<GeneralSettingsTab> self(this);
  // Serves both directions; the captured flag tells a failed switch-on from a failed removal.
  auto done = [self, on](std::optional<std::string> problem) {
    if (!self) return;
    self->scheduleBusy_ = false;
    self->readSchedule();
    // The schedule as re-read decides, not the presence of a problem. Switched on but not
    // installed is a failure even when no reason was given; switched on, installed and still with
    // a problem falls to the branch below.
    if (on && !self->scheduleInstalled_) {
      // A failed registration leaves no unit behind, so the toggle reads
      // off; why is said under it, where the user turned it on, unless the
      // window has been closed meanwhile.
      NightlyRun::NotInstalled said = NightlyRun::notInstalled(NightlyRun::Place::settings, problem,
                                                               self->model_.environment().schedule->scheduleFilePath());
      if (self->isVisible()) {
        self->scheduleFailure_ = std::move(said);
        // Ties the message to the run being off: once a schedule is installed, refresh() stops
        // showing it.
        self->failureKeepsSchedule_ = false;
      }
      else
        self->model_.setLastError(said.bannerText());
    } else if (problem) {
      // Reached by a removal that reported a problem, or by an installation that took effect but
      // did so too. The toggle already shows the true state, so the text goes to the model's last
      // error.
      self->model_.setLastError(*problem);
    }
    self->refresh();
  };
  if (on) {
    model_.health().installSchedule(done);
  } else {
    model_.health().removeSchedule(done);
  }
}

}  // namespace penwold
