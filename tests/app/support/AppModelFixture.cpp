/*
 * Gives tests a throwaway home folder and a set of fakes from which an AppModel is built. Paths
 * are fixed first, then a test may write settings, a Messages database and a source list into
 * them, and only then build the model from environment() and hooks(). The anchor queue stands in
 * for the server side in memory, with one lock over its list, its record of retries and its
 * scripted answer. settle() runs the event loop, so queued work is done before a test looks at the
 * result.
 */
#include "app/support/AppModelFixture.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/Path.h"
#include "settings/SourceRegistry.h"
#include "support/MessagesFixture.h"

namespace penwold::test {

// ---- FakeAnchorQueue

int64_t FakeAnchorQueue::count() const {
  std::lock_guard guard(lock_);
  return static_cast<int64_t>(queued_.size());
}

ProofModel::AnchorQueue::RetryOutcome FakeAnchorQueue::retry(bool force) {
  // The delay passes before the lock is taken, so count() and retries() still answer while a retry
  // is under way.
  if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_.load()));
  std::lock_guard guard(lock_);
  retries_.push_back(force);
  // A scripted outcome is used once and leaves the queue as it was; the retry after it counts the
  // real queue again.
  if (nextRetry_) {
    RetryOutcome outcome = *nextRetry_;
    nextRetry_.reset();
    return outcome;
  }
  RetryOutcome outcome;
  outcome.attempted = static_cast<int64_t>(queued_.size());
  // With three seals queued and the server up, this gives attempted 3, anchored 3, remaining 0;
  // with it down, attempted 3 and remaining 3.
  if (serverUp_) {
    outcome.anchored = outcome.attempted;
    queued_.clear();
  }
  outcome.remaining = static_cast<int64_t>(queued_.size());
  return outcome;
}

ProofModel::AnchorQueue::AnchorResult FakeAnchorQueue::anchorOrDefer(const std::string& sealPath,
                                                                     const tessaly::SealFile& seal) {
  if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_.load()));
  if (serverUp_) {
    tessaly::SealFile anchored = seal;
    anchored.anchor = tessaly::SealAnchor{"anchor-1", "2026-12-14T10:00:00Z", "receipt", std::nullopt, std::nullopt,
                                          true};
    return {anchored, std::nullopt};
  }
  std::lock_guard guard(lock_);
  // A path deferred twice is queued once, so count() gives seals, not attempts.
  if (std::find(queued_.begin(), queued_.end(), sealPath) == queued_.end()) queued_.push_back(sealPath);
  return {seal, problem_.empty() ? std::string(downProblem) : problem_};
}

void FakeAnchorQueue::setQueued(std::vector<std::string> sealPaths) {
  std::lock_guard guard(lock_);
  queued_ = std::move(sealPaths);
}

void FakeAnchorQueue::setNextRetry(RetryOutcome outcome) {
  std::lock_guard guard(lock_);
  nextRetry_ = outcome;
}

std::vector<bool> FakeAnchorQueue::retries() const {
  std::lock_guard guard(lock_);
  return retries_;
}

// ---- AppModelHome

AppModelHome::AppModelHome() {
  home = tessaly::Path::join(dir_->path(), "home");
  settings = home + "/.local/share/Tessaly";
  messages = home + "/Library/Messages";
  defaultRoot = settings + "/Vorp";
  // Only the home itself is made; the settings and Messages folders stay absent until a helper
  // creates them, as on a first start.
  std::filesystem::create_directories(home);
  user = std::make_shared<FakeUserInfo>(home, "alice", std::string("Alice Example"));
}

AppEnvironment AppModelHome::environment() const {
  AppEnvironment env;
  env.executor = executor;
  env.clock = clock;
  env.defaults = defaults;
  env.user = user;
  env.schedule = schedule;
  env.notifications = notifications;
  return env;
}

AppModel::Hooks AppModelHome::hooks() const {
  AppModel::Hooks hooks;
  hooks.anchorQueue = [anchors = anchors](const std::string&) { return anchors; };
  // The outcome is copied when hooks() is called, so assigning a new one later does not reach a
  // model already built; the run counter is shared through its pointer.
  hooks.engineProbe = [outcome = probeOutcome, runs = probeRuns](double) {
    ++*runs;
    return outcome;
  };
  hooks.hostName = [] { return std::string("  Test Mac  "); };
  hooks.generateMachineID = [id = machineID] { return id; };
  return hooks;
}

std::unique_ptr<AppModel> AppModelHome::makeModelWithoutTasks() {
  // No events are processed here, so work queued on the event loop is still pending when the
  // caller gets the model.
  return std::make_unique<AppModel>(environment(), hooks());
}

std::unique_ptr<AppModel> AppModelHome::makeModel() {
  auto model = makeModelWithoutTasks();
  settle();
  return model;
}

void AppModelHome::writeSetting(const std::string& name, const std::string& bytes) const {
  tessaly::test::writeFile(tessaly::Path::join(settings, name), bytes);
}

std::string AppModelHome::setting(const std::string& name) const { return tessaly::Path::join(settings, name); }

void AppModelHome::makeLiveMessages(int64_t messageCount, int64_t attachments) const {
  std::filesystem::create_directories(messages);
  tessaly::fixture::MessagesDatabaseOptions options;
  options.messageCount = messageCount;
  options.conversationCount = 3;
  options.attachmentCount = attachments;
  if (attachments > 0) {
    options.attachmentFilesFolder = messages + "/Attachments";
    options.attachmentPathPrefix = messages + "/Attachments";
  }
  tessaly::fixture::generateMessagesDatabase(messages + "/chat.db", options);
}

void AppModelHome::registerLiveSource(const std::string& id, const std::string& owner) const {
  tessaly::Source source;
  source.id = id;
  source.owner = owner;
  source.path = messages;
  source.format = tessaly::SourceFormat::liveChatDB;
  source.label = tessaly::Source::thisMacLabel;
  std::filesystem::create_directories(settings);
  // The list is built from this one source alone; entries from an earlier call are not carried
  // over.
  tessaly::SourceRegistry(setting("sources.json"), {source}).save();
}

void settle() {
  // Handling one event may post another, hence the repeated rounds. None of them waits for work
  // that has yet to post its event.
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

bool connectThisMac(SourcesModel& sources) {
  // Empty means no answer came, which is told apart from an answer of false; the caller gets false
  // for both, but the first also fails the test.
  std::optional<bool> answer;
  sources.connectThisMac([&answer](bool connected) { answer = connected; });
  settle();
  EXPECT_TRUE(answer.has_value()) << "connecting this computer's Messages never answered";
  return answer.value_or(false);
}

}  // namespace penwold::test
