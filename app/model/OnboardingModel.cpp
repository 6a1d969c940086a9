#include "app/model/OnboardingModel.h"

#include <QUrl>

#include <fstream>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "analysis/LiveMessagesProbe.h"
#include "analysis/RetentionReader.h"
#include "app/model/FirstScanWait.h"
#include "app/model/OnboardingViewModel.h"
#include "app/model/AppModel.h"
#include "app/model/NightlyRun.h"
#include "app/common/PlatformWords.h"
#include "records/LiveMessages.h"
#include "settings/ArchiveIdentity.h"
#include "store/ReadOnlyDatabase.h"
#include "store/VorpStore.h"

namespace penwold {
namespace {

namespace OB = tessaly::Onboarding;

struct LiveFacts {
  int64_t messages = 0;
  int64_t attachmentBytes = 0;
};

// The live Messages database's dated messages (0 when it is missing or
// cannot be opened) and the attachments folder's allocated bytes.
LiveFacts readLiveFacts(const std::string& home) {
  LiveFacts facts;
  facts.attachmentBytes = tessaly::RetentionReader::liveAttachmentBytes(tessaly::LiveMessages::attachments(home));
  const std::string database = tessaly::LiveMessages::database(home);
  if (tessaly::FileSystem::exists(database)) {
    try {
      tessaly::ReadOnlyDatabase db(database);
      facts.messages = tessaly::LiveMessagesProbe::summarize(db).first;
    } catch (const std::exception&) {
      facts.messages = 0;
    }
  }
  return facts;
}

}  // namespace

OnboardingModel::OnboardingModel(AppModel& model, std::shared_ptr<Timers> timers, QObject* parent)
    : QObject(parent),
      model_(model),
      timers_(timers ? std::move(timers) : std::make_shared<SystemTimers>()),
      jobs_(model.environment().executor) {
  scheduleInstalled_ = model_.health().scheduleInstalled();
  connect(&model_, &AppModel::registryChanged, this, &OnboardingModel::presentationChanged);
}

OnboardingModel::~OnboardingModel() = default;

std::string OnboardingModel::home() const {
  return model_.homeFolder();
}

// ---- published fields

void OnboardingModel::setStep(Step step) {
  if (step_ == step) return;
  step_ = step;
  Q_EMIT stepChanged();
}

void OnboardingModel::setArchiveChoice(std::optional<ArchiveChoice> choice) {
  if (archiveChoice_ == choice) return;
  archiveChoice_ = choice;
  Q_EMIT archiveChoiceChanged();
}

void OnboardingModel::setJoinCompleted(bool completed) {
  if (joinCompleted_ == completed) return;
  joinCompleted_ = completed;
  // Stored at once: the app may be quit before the wizard is finished.
  if (const auto& defaults = model_.environment().defaults; completed && defaults) {
    defaults->setValue(joinedKey, true);
    Q_EMIT presentationChanged();
  }
  Q_EMIT joinCompletedChanged();
}

void OnboardingModel::setScan(ScanOutcome scan) {
  if (scan_ == scan) return;
  scan_ = std::move(scan);
  Q_EMIT scanChanged();
}

void OnboardingModel::setScheduleInstalled(bool installed) {
  if (scheduleInstalled_ == installed) return;
  scheduleInstalled_ = installed;
  Q_EMIT scheduleInstalledChanged();
}

void OnboardingModel::refreshScheduleInstalled() {
  setScheduleInstalled(model_.health().scheduleInstalled());
}

void OnboardingModel::setLastError(std::optional<std::string> text, std::optional<std::string> detail) {
  if (!text) detail.reset();
  if (lastError_ == text && lastErrorDetail_ == detail) return;
  lastError_ = std::move(text);
  lastErrorDetail_ = std::move(detail);
  Q_EMIT lastErrorChanged();
}

void OnboardingModel::setIsFinished(bool finished) {
  if (isFinished_ == finished) return;
  isFinished_ = finished;
  Q_EMIT isFinishedChanged();
  Q_EMIT presentationChanged();
}

void OnboardingModel::setExplicitlyOpened(bool opened) {
  if (explicitlyOpened_ == opened) return;
  explicitlyOpened_ = opened;
  Q_EMIT explicitlyOpenedChanged();
  Q_EMIT presentationChanged();
}

bool OnboardingModel::onboardingCompleted() const {
  const auto& defaults = model_.environment().defaults;
  return defaults && defaults->value(completedKey).toBool();
}

void OnboardingModel::setOnboardingCompleted(bool value) {
  if (const auto& defaults = model_.environment().defaults) defaults->setValue(completedKey, value);
  Q_EMIT presentationChanged();
}

bool OnboardingModel::onboardingSkipped() const {
  const auto& defaults = model_.environment().defaults;
  return defaults && defaults->value(skippedKey).toBool();
}

void OnboardingModel::setOnboardingSkipped(bool value) {
  if (const auto& defaults = model_.environment().defaults) defaults->setValue(skippedKey, value);
  Q_EMIT presentationChanged();
}

bool OnboardingModel::onboardingJoined() const {
  const auto& defaults = model_.environment().defaults;
  return defaults && defaults->value(joinedKey).toBool();
}

// ---- presentation

bool OnboardingModel::shouldPresent() const {
  if (isFinished_) return false;
  if (explicitlyOpened_) return true;
  const auto& registry = model_.registry();
  const bool hasSources = registry && !registry->sources.empty();
  return OB::shouldPresent(hasSources, onboardingCompleted() || onboardingJoined(), onboardingSkipped());
}

void OnboardingModel::reopen() {
  setIsFinished(false);
  setExplicitlyOpened(true);
  setStep(Step::welcome);
  setScan(ScanOutcome::notRun());
  setArchiveChoice(std::nullopt);
  setJoinCompleted(false);
  setLastError(std::nullopt);
  refreshLiveFacts();
  enterStep(Step::welcome);
}

void OnboardingModel::putOff() {
  setOnboardingSkipped(true);
  setExplicitlyOpened(false);
  setIsFinished(true);
}

// ---- live facts and steps

void OnboardingModel::refreshLiveFacts() {
  const auto& preferences = model_.environment().preferences;
  Setting setting = preferences ? preferences->messagesRetention()
                                : Setting::unknownBecause("could not open " +
                                                          std::string(tessaly::RetentionReader::domain) +
                                                          " preferences");
  if (!(retention_ == setting)) {
    retention_ = std::move(setting);
    Q_EMIT retentionChanged();
  }
  // Counting a large Messages database and walking its attachments take
  // seconds, so they run off the main thread; the newest reading wins.
  const LatestRequest::Ticket ticket = liveFacts_.next();
  const std::string homeFolder = home();
  jobs_.start<LiveFacts>(
      Jobs::Lane::read, [homeFolder](const JobToken&) { return readLiveFacts(homeFolder); },
      [this, ticket](LiveFacts facts) {
        if (!liveFacts_.isLatest(ticket)) return;
        if (liveAttachmentBytes_ != facts.attachmentBytes) {
          liveAttachmentBytes_ = facts.attachmentBytes;
          Q_EMIT liveAttachmentBytesChanged();
        }
        if (liveMessages_ != facts.messages) {
          liveMessages_ = facts.messages;
          Q_EMIT liveMessagesChanged();
        }
      });
}

void OnboardingModel::enterStep(Step step) {
  switch (step) {
    case Step::welcome: refreshLiveFacts(); break;
    case Step::fullDiskAccess:
      model_.health().checkFullDiskAccess();
      model_.health().probeFullDiskAccess();
      break;
    case Step::archiveChoice: break;
    case Step::firstScan: refreshScheduleInstalled(); break;
  }
}

OB::State OnboardingModel::state() const {
  OB::State s;
  s.step = step_;
  s.fdaVerdict = model_.health().fdaVerdict();
  s.retention = retention_;
  s.archiveChoice = archiveChoice_;
  s.joinCompleted = joinCompleted_;
  s.resolvedOwner = model_.currentOwner().owner;
  s.scan = scan_;
  return s;
}

void OnboardingModel::advance() {
  const OB::State now = state();
  if (!OB::canAdvance(now)) return;
  if (const auto next = OB::advance(now)) {
    setStep(*next);
    enterStep(*next);
    return;
  }
  setOnboardingCompleted(true);
  setExplicitlyOpened(false);
  setIsFinished(true);
}

bool OnboardingModel::isDeleting() const {
  return OnboardingViewModel::isDeleting(retention_);
}

std::string OnboardingModel::liveMessagesText() const {
  return OnboardingViewModel::liveMessagesText(liveMessages_);
}

// ---- access

void OnboardingModel::openFullDiskAccessSettings() {
  const QUrl target = PlatformWords::link(fullDiskAccessLink, home(), model_.configDir());
  const auto& workspace = model_.environment().workspace;
  if (target.isValid() && !target.isEmpty() && workspace) workspace->openUrl(target);
}

void OnboardingModel::requestFullDiskAccess() {
  const std::string database = tessaly::LiveMessages::database(home());
  jobs_.run(Jobs::Lane::work, [database](const JobToken&) {
    // One read of the whole file: on a system that asks for permission on
    // first access, this is what makes it ask. The content is discarded.
    {
      std::ifstream in(database, std::ios::binary);
      std::vector<char> buffer(1 << 16);
      while (in && in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
      }
    }
  }, [this](const auto&) {
    openFullDiskAccessSettings();
    model_.health().checkFullDiskAccess();
    model_.health().probeFullDiskAccess();
  });
}

// ---- archive name

bool OnboardingModel::currentOwnerIsNew() const {
  return OnboardingViewModel::currentOwnerIsNew(model_.existingOwners(), model_.currentOwner().owner);
}

void OnboardingModel::renameArchive(const std::string& name) {
  const std::string normal = tessaly::ArchiveIdentity::normalize(name);
  if (normal.empty()) {
    setLastError("An archive name cannot be blank.");
    return;
  }
  model_.setArchiveOwner(normal);
  const std::string current = model_.currentOwner().owner;
  if (current == normal)
    setLastError(std::nullopt);
  else
    setLastError("The archive name did not take effect. It still reads \"" + current + "\".");
}

// ---- first scan

void OnboardingModel::startFirstScan() {
  if (scan_.kind == ScanOutcome::Kind::running) return;
  setScan(ScanOutcome::running());
  setLastError(std::nullopt);
  model_.setLastError(std::nullopt);

  // A report published while waiting is the run's own success; connected
  // before the run starts, since a quick run can finish inside scanAll.
  reportDuringWait_ = false;
  auto* wait = new FirstScanWait(
      timers_, [this] { return model_.sources().isRunning(); },
      [this](bool stillRunning) { finishScanWait(stillRunning); }, this);
  connect(&model_, &AppModel::reportChanged, wait, [this] { reportDuringWait_ = true; });

  // This computer's folder registered under any id is archived as it is; a
  // second registration would only be refused.
  if (model_.sources().thisMacFolderSource()) {
    model_.sources().scanAll(std::nullopt, true, false);
    wait_ = wait;
    wait->start();
    return;
  }
  // Connecting looks afresh, off the window thread, whether the folder is
  // registered under another id; the answer comes back here.
  QPointer<OnboardingModel> self(this);
  QPointer<FirstScanWait> waiting(wait);
  model_.sources().connectThisMac([self, waiting](bool connected) {
    if (!self || !waiting) return;
    OnboardingModel& onboarding = *self;
    // Registered under another id after all (its look answered only now):
    // archived as it is, as above.
    if (!connected && onboarding.model_.sources().thisMacFolderSource()) {
      onboarding.model_.setLastError(std::nullopt);
      onboarding.model_.sources().scanAll(std::nullopt, true, false);
      connected = true;
    }
    if (!connected) {
      delete waiting.data();
      const auto& error = onboarding.model_.lastError();
      onboarding.setScan(ScanOutcome::failed(error && !error->empty() ? *error : notConnectedText));
      return;
    }
    onboarding.wait_ = waiting;
    waiting->start();
  });
}

void OnboardingModel::finishScanWait(bool stillRunning) {
  if (wait_) wait_->deleteLater();
  wait_.clear();
  if (stillRunning) {
    setScan(ScanOutcome::failed(stillRunningText));
    return;
  }
  // A run that published its report succeeded, whatever another screen put
  // in lastError meanwhile; without a report, lastError says why it failed.
  const auto& error = model_.lastError();
  if (!reportDuringWait_ && error && !error->empty()) {
    setScan(ScanOutcome::failed(*error));
    return;
  }
  // A run that stopped to ask (an owner archived before whose archive is
  // not in the folder) archived nothing; the question says why.
  if (const auto& choice = model_.sources().pendingArchiveChoice(); !reportDuringWait_ && choice) {
    setScan(ScanOutcome::failed(choice->message()));
    return;
  }
  const std::string owner = model_.currentOwner().owner;
  const std::string path = model_.storePath(owner).value_or("");
  jobs_.start<int64_t>(
      Jobs::Lane::read, [owner, path](const JobToken&) { return archivedMessageCount(path, owner); },
      [this](int64_t archived) { setScan(ScanOutcome::completed(archived)); });
}

int64_t OnboardingModel::archivedMessageCount(const std::string& storePath, const std::string& owner) {
  if (storePath.empty() || !tessaly::FileSystem::exists(storePath)) return 0;
  try {
    tessaly::VorpStore store(storePath, tessaly::VorpStore::OpenMode::inspect);
    return store.messageCount(owner);
  } catch (const std::exception&) {
    return 0;
  }
}

// ---- schedule

std::string OnboardingModel::scheduleFilePath() const {
  return model_.environment().schedule->scheduleFilePath();
}

void OnboardingModel::installSchedule() {
  QPointer<OnboardingModel> self(this);
  model_.health().installSchedule([self](std::optional<std::string> failure) {
    if (!self) return;
    self->refreshScheduleInstalled();
    if (self->scheduleInstalled_ && !failure) {
      self->setLastError(std::nullopt);
      return;
    }
    // The installer's sentence carries systemctl's own output (a bus that
    // cannot be reached): the user first reads what it means and what to
    // do, and the output stays beneath for whoever looks into it.
    const NightlyRun::NotInstalled said =
        NightlyRun::notInstalled(NightlyRun::Place::firstRun, failure, self->scheduleFilePath());
    self->setLastError(said.headline, said.detail);
  });
}

void OnboardingModel::removeSchedule() {
  QPointer<OnboardingModel> self(this);
  model_.health().removeSchedule([self](std::optional<std::string> failure) {
    if (!self) return;
    if (failure) self->setLastError("Could not remove the daily schedule: " + *failure);
    self->refreshScheduleInstalled();
  });
}

}  // namespace penwold
