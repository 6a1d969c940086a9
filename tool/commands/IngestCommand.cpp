// "ingest": the archiving run into an archive root, the command the nightly
// timer starts.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ReportFormatter.h"
#include "analysis/ScheduledRunLog.h"
#include "common/TimePoint.h"
#include "ingest/FilterSet.h"
#include "settings/ArchiveLayout.h"
#include "settings/SourceRegistry.h"
#include "tool/Command.h"
#include "tool/SourceHelpers.h"
#include "tool/StopSignals.h"

namespace tessaly::qxctl {
namespace {

class IngestCommand final : public Command {
 public:
  std::string_view name() const override { return "ingest"; }

  int execute(Invocation& run) override {
    // The nightly run's log is appended to night after night: a failure is
    // dated by a line of its own, so that no later output dates it anew.
    const bool scheduled = run.hasFlag("--scheduled");
    // The app learns of a night that could not write its report from this
    // log alone: room for its lines is set aside while there is room.
    if (scheduled) ScheduledRunLog::setAsideSpace(STDERR_FILENO);
    // The start this night last named itself by, once the run has decided
    // its computer.
    std::optional<ScheduledRunLog::Start> started;
    try {
      const std::vector<std::string> failures = archive(run, scheduled, started);
      if (failures.empty()) return 0;
      if (scheduled) failedNight(run, started);
      for (const std::string& failure : failures) run.printError(failure);
      return 1;
    } catch (const std::exception&) {
      if (scheduled) failedNight(run, started);
      throw;
    }
  }

 private:
  // A night killed part-way (a power cut, SIGKILL) writes neither a report
  // nor a failure: its start line, on the disk before anything is read, is
  // what tells the app the night began and never finished.
  // The id is the one the run decided this computer archives as: a unit
  // copied with the home folder may name another computer's.
  static void recordStart(VorpEngine::RunOptions& options, Invocation& run,
                          std::optional<ScheduledRunLog::Start>& started) {
    const std::string dest = run.optionValue("--dest").value_or("");
    const auto start = [&run, &started, dest](const std::string& machineID) {
      started = ScheduledRunLog::startNow(machineID, dest);
      const std::string line = ScheduledRunLog::startLine(*started);
      StopSignals::setStartLine(line);
      run.recordStart(line);
    };
    options.onComputerDecided = start;
    // The app takes this computer's report of the start's second or later
    // for the night's end, and times are whole seconds. What the night
    // waited for (a run by hand, another computer's night) may have written
    // that report meanwhile, and a run that let go of the archive just
    // before the night took it may have written it in the second the night
    // started in: the night names itself again, in a second after that
    // report's, so that its last start is later than any report written
    // before it, and every report of its second or later is its own.
    options.onArchiveHeld = [&started, dest, start](bool waited) {
      const std::string machineID = started ? started->machineID : "";
      const std::optional<CoverageReport> own =
          VorpEngine::readStatus(ArchiveLayout(dest).machineStatusPath(machineID));
      const std::optional<double> reported =
          own ? std::optional<double>(std::floor(own->generatedAt.secondsSince1970)) : std::nullopt;
      if (!waited && !(reported && started && *reported >= std::floor(started->at.secondsSince1970))) return;
      if (reported) waitPastSecond(*reported);
      start(machineID);
    };
  }

  // Waits until the clock has left `second` when it is the current one (at
  // most a second). A later second, the clock having been set back, is not
  // waited for: nothing a second long would mend it.
  static void waitPastSecond(double second) {
    // The wall clock, slewed, may trail the steady one a sleep keeps: each
    // pass sleeps what is left of the second as the wall clock tells it.
    for (double now = TimePoint::now().secondsSince1970; std::floor(now) == second;
         now = TimePoint::now().secondsSince1970)
      std::this_thread::sleep_for(std::chrono::duration<double>(second + 1 - now));
  }

  // The lines of a failed night: its start line, so that the failure is
  // read as that of the folder it names (the starts of good nights are kept
  // in a file of their own), then its stamp.
  static void failedNight(Invocation& run, const std::optional<ScheduledRunLog::Start>& started) {
    // A usage error names no folder: no start line for it.
    const std::optional<std::string> dest = run.optionValue("--dest");
    if (dest)
      run.writeErrLine(ScheduledRunLog::startLine(ScheduledRunLog::startNow(
          started ? started->machineID : run.optionValue("--machine-id").value_or(""), *dest)));
    run.warn(ScheduledRunLog::stampLine(TimePoint::now()));
  }

  // Whether an error sentence ends in the system's words for a full disk.
  static bool noSpace(const std::string& error) {
    for (const int cause : {ENOSPC, EDQUOT})
      if (error.find(std::strerror(cause)) != std::string::npos) return true;
    return false;
  }

  // The run; what it names as failures after its report.
  // Every computer's timer starts at one time: a scheduled run that finds
  // another run writing to the archive waits for it, saying so in the log,
  // and fails only when that run holds it past the bound.
  // A night caught up at login starts before the desktop has mounted the
  // disk the archive is on: it waits for it as well, saying so.
  static void waitForOtherNights(VorpEngine::RunOptions& options, Invocation& run) {
    options.runLockWaitSeconds = 30 * 60;
    options.onWaitingForRunLock = [&run](const std::string& line) { run.print(line); };
    options.archiveDiskWaitSeconds = 10 * 60;
    options.onWaitingForArchiveDisk = [&run](const std::string& line) { run.print(line); };
  }

  static std::vector<std::string> archive(Invocation& run, bool scheduled,
                                          std::optional<ScheduledRunLog::Start>& started) {
    const std::string registryPath = run.requiredOption("--registry");
    const std::string destinationRoot = run.requiredOption("--dest");
    const auto registry = SourceRegistry::load(registryPath);

    // A rules file that is there but unusable does not pass in silence: the
    // run would archive what the user asked to leave out.
    VorpEngine engine = makeEngine(registry, destinationRoot, loadFilters(run, "archiving without filter rules"));
    VorpEngine::RunOptions options;
    options.limitPerSource = run.intOptionValue("--limit");
    options.fullRescan = run.hasFlag("--full");
    options.copyAttachments = run.hasFlag("--attachments");
    options.verifySampleLimit = run.hasFlag("--full-verify") ? std::nullopt : std::optional<int64_t>(50);
    options.persist = true;
    options.machineID = run.optionValue("--machine-id");
    options.createRoot = !scheduled;
    if (scheduled) waitForOtherNights(options, run);
    if (scheduled) recordStart(options, run, started);
    const CoverageReport report = engine.run(options);
    if (report.identityNotice) run.print(*report.identityNotice);
    run.print(ReportFormatter::text(report));
    // Failures that the report lists among others, but after which the
    // archive is not what the run says: each is named, and the run fails.
    std::vector<std::string> failures;
    // Entries of the source list refused on their own: every other source was read.
    for (const SourceRegistry::Refused& refused : registry->refused) failures.push_back(refused.reason);
    // Owners whose folder holds another owner's messages: nothing of theirs was written.
    failures.insert(failures.end(), report.sharedFolderRefusals.begin(), report.sharedFolderRefusals.end());
    if (report.registryNotSaved)
      failures.push_back("the source list " + registryPath +
                         " could not be saved, so this run's watermarks were not kept (see ERRORS); the archive "
                         "keeps what was stored, and the next run reads these sources again");
    if (report.archiveNotSynced)
      failures.push_back("an archive could not be synced to the disk (see ERRORS): what this run stored may not be "
                         "on the disk; check the disk before the next run");
    if (report.listOrStatusNotSynced)
      failures.push_back("the source list or the run's status could not be written or synced to the disk (see "
                         "ERRORS); check the disk before the next run");
    if (report.archiveDamaged)
      failures.push_back(
          "an archive is damaged (see ERRORS), so this run could not do all of its work; check it with "
          "qxctl verify");
    // A source that could not be read because a disk is full (its private
    // copy, most often) is no chance of one source: every night fails the
    // same way until space is freed.
    for (const SourceCoverage& source : report.sources)
      if (source.error && noSpace(*source.error))
        failures.push_back(source.sourceID + " was not archived because a disk is full: " + *source.error +
                           "; free some space, and the next run reads it again");
    if (report.attachmentsNotStored.value_or(0) >= 1)
      failures.push_back(std::to_string(*report.attachmentsNotStored) +
                         " attachment files could not be stored (see ERRORS); the archive keeps what was stored, "
                         "and the next run tries them again");
    return failures;
  }
};

}  // namespace

std::unique_ptr<Command> makeIngestCommand() {
  return std::make_unique<IngestCommand>();
}

}  // namespace tessaly::qxctl
