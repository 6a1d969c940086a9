/*
 * Runs the engine as a child process and turns what it wrote into a probe outcome. run() builds
 * the environment, runChild() starts the child and flattens the result into Captured, and
 * interpret() reads that into an outcome. Exceptions from starting the child or decoding its reply
 * end as text in the result.
 */
#include "app/platform/EngineProbe.h"

#include <cmath>
#include <cstring>

#include "platform/ChildProcess.h"
#include "common/Json.h"
#include "common/PlatformWords.h"
#include "common/UnicodeText.h"

namespace penwold::EngineProbe {
namespace {

// Bytes that are not valid UTF-8 are dropped whole, so they never reach a message shown to the
// user.
std::string utf8OrEmpty(const std::string& bytes) {
  return tessaly::UnicodeText::isValidUtf8(bytes) ? bytes : std::string();
}

}  // namespace

Captured runChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::optional<std::vector<std::string>>& environment, double timeoutSeconds,
                  bool mergeOutputs) {
  using StandardError = tessaly::ChildProcess::Options::StandardError;
  tessaly::ChildProcess::Options options;
  options.environment = environment;
  options.standardError = mergeOutputs ? StandardError::mergeIntoOutput : StandardError::capture;
  Captured captured;
  tessaly::ChildProcess::Result result;
  try {
    result = tessaly::ChildProcess::run(program, arguments, timeoutSeconds, options);
  } catch (const std::exception& e) {
    captured.startError = e.what();
    return captured;
  }
  // A start can fail in two ways: by an exception, caught above, or by an error number in the
  // result. Both end in startError with started still false.
  if (!result.started) {
    captured.startError = std::strerror(result.spawnError);
    return captured;
  }
  captured.started = true;
  captured.timedOut = result.timedOut;
  // An exit code comes first, then the signal number, then -1 when neither is known. A child ended
  // by signal 9 reads as 9, just like one that exited with code 9.
  captured.exitStatus = result.exitStatus ? *result.exitStatus : result.signal ? *result.signal : -1;
  captured.standardOutput = std::move(result.standardOutput);
  captured.standardError = std::move(result.standardError);
  return captured;
}

tessaly::FullDiskAccessProbe::ScheduledOutcome interpret(const Captured& captured, const std::string& enginePath,
                                                         double timeoutSeconds) {
  using Outcome = tessaly::FullDiskAccessProbe::ScheduledOutcome;
  // The order of these checks matters: the outputs mean something only for a child that started
  // and finished in time, so partial output at the deadline is not parsed.
  if (!captured.started) return Outcome::couldNotRun("Could not start " + enginePath + ": " + captured.startError);
  if (captured.timedOut)
    return Outcome::couldNotRun("The check did not finish within " +
                                std::to_string(static_cast<long long>(std::floor(timeoutSeconds))) + " seconds.");
  const std::string errorText = tessaly::UnicodeText::trimmed(utf8OrEmpty(captured.standardError));
  // Standard output decides first. If it is there but cannot be decoded, the decoding error is
  // reported and standard error is ignored; errorText counts only when standard output is empty.
  if (!captured.standardOutput.empty()) {
    try {
      return Outcome::ran(tessaly::fromJson<tessaly::FullDiskAccessProbe::ProbeOutput>(
          tessaly::JsonRead::parse(captured.standardOutput), tessaly::DateForm::iso8601));
    } catch (const std::exception& e) {
      return Outcome::couldNotRun(std::string("The engine's reply could not be read: ") + e.what());
    }
  }
  if (!errorText.empty()) return Outcome::couldNotRun("The engine failed: " + errorText);
  return Outcome::couldNotRun("The engine produced no output (exit " + std::to_string(captured.exitStatus) + ").");
}

tessaly::FullDiskAccessProbe::ScheduledOutcome run(const std::optional<std::string>& enginePath,
                                                   double timeoutSeconds, const std::optional<std::string>& home) {
  if (!enginePath)
    return tessaly::FullDiskAccessProbe::ScheduledOutcome::couldNotRun(tessaly::PlatformWords::text(
        "The qxctl engine is not inside the app bundle, so the scheduled job has nothing to run and archiving "
        "cannot work at all."));
  // This list replaces the app's environment instead of adding to it.
  std::vector<std::string> environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  if (home) environment.push_back("HOME=" + *home);
  // The outputs stay apart because a warning mixed into standard output would spoil the JSON that
  // interpret() parses.
  const Captured captured = runChild(*enginePath, {"fda-probe", "--json"}, environment, timeoutSeconds, false);
  return interpret(captured, *enginePath, timeoutSeconds);
}

}  // namespace penwold::EngineProbe
