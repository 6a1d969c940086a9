#pragma once


#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "app/model/AppEnvironment.h"
#include "app/model/AppModel.h"
#include "app/support/FakeClock.h"
#include "app/support/FakeNotificationCenter.h"
#include "app/support/FakeScheduleBackend.h"
#include "app/support/FakeUserDefaults.h"
#include "app/support/FakeUserInfo.h"

namespace penwold::test {

// The deferred-anchor queue with a seal server that is up or down. Down:
// each export is queued (once per seal path) with the problem text. Safe
// from background jobs.
class FakeAnchorQueue final : public ProofModel::AnchorQueue {
 public:
  static constexpr const char* downProblem = "the seal server could not be reached";

  int64_t count() const override;
  RetryOutcome retry(bool force) override;
  AnchorResult anchorOrDefer(const std::string& sealPath, const tessaly::SealFile& seal) override;
  bool namesSealServer() const override { return namesSealServer_; }
  // A build without a seal server: every seal is deferred, as the down
  // server's, with the reason the real client gives.
  void setNamesNoSealServer() {
    namesSealServer_ = false;
    serverUp_ = false;
    problem_ = "Could not reach the seal server: this build names no seal server.";
  }

  void setServerUp(bool up) { serverUp_ = up; }
  // The reason a deferred anchor gives instead of downProblem (set before
  // the export starts).
  void setDownProblem(std::string problem) { problem_ = std::move(problem); }
  void setQueued(std::vector<std::string> sealPaths);
  void setNextRetry(RetryOutcome outcome);
  // Milliseconds each server call takes (a server that is slow to fail).
  void setDelay(int milliseconds) { delayMs_ = milliseconds; }
  std::vector<bool> retries() const;

 private:
  mutable std::mutex lock_;
  std::atomic<bool> serverUp_{true};
  std::atomic<bool> namesSealServer_{true};
  std::atomic<int> delayMs_{0};
  std::string problem_;
  std::vector<std::string> queued_;
  std::optional<RetryOutcome> nextRetry_;
  std::vector<bool> retries_;
};

// An app over a temporary home folder: the settings folder, the Messages
// folder and the archive root all lie inside it, and every service is a
// fake. Nothing of the real home or environment is touched.
class AppModelHome {
 public:
  AppModelHome();

  std::string home;       // <tmp>/home
  std::string settings;   // <home>/.local/share/Tessaly
  std::string messages;   // <home>/Library/Messages
  std::string defaultRoot;  // <settings>/Vorp

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeUserDefaults> defaults = std::make_shared<FakeUserDefaults>();
  std::shared_ptr<FakeUserInfo> user;
  std::shared_ptr<RecordingScheduleBackend> schedule = std::make_shared<RecordingScheduleBackend>();
  std::shared_ptr<FakeNotificationCenter> notifications = std::make_shared<FakeNotificationCenter>();
  std::shared_ptr<FakeAnchorQueue> anchors = std::make_shared<FakeAnchorQueue>();
  std::shared_ptr<Executor> executor = std::make_shared<InlineExecutor>();
  // What the engine's probe answers, and how often it was asked.
  tessaly::FullDiskAccessProbe::ScheduledOutcome probeOutcome =
      tessaly::FullDiskAccessProbe::ScheduledOutcome::couldNotRun("no engine in tests");
  std::shared_ptr<std::atomic<int>> probeRuns = std::make_shared<std::atomic<int>>(0);
  std::string machineID = "11111111-2222-3333-4444-555555555555";

  AppEnvironment environment() const;
  AppModel::Hooks hooks() const;
  // The model, after its start-up tasks have run.
  std::unique_ptr<AppModel> makeModel();
  // The model right after its constructor, start-up tasks still queued.
  std::unique_ptr<AppModel> makeModelWithoutTasks();

  // Writes a file in the settings folder.
  void writeSetting(const std::string& name, const std::string& bytes) const;
  std::string setting(const std::string& name) const;
  // A live Messages database of generated conversations at messages/chat.db.
  void makeLiveMessages(int64_t messageCount, int64_t attachments = 0) const;
  // sources.json with one live source of `owner` over the Messages folder.
  void registerLiveSource(const std::string& id, const std::string& owner) const;

 private:
  std::shared_ptr<tessaly::test::TempDir> dir_ = std::make_shared<tessaly::test::TempDir>();
};

// Processes queued main-thread steps until none is left.
void settle();

// Connects this computer's Messages folder, lets the model answer, and says
// whether it was connected (a failure when no answer came).
bool connectThisMac(SourcesModel& sources);

}  // namespace penwold::test
