/*
 * Finds out whether a process can count the rows of the Messages database and turns two such
 * findings into one verdict for the user. The scheduled tool's side is probeOutput, carried as
 * JSON by the codec at the end; the app's side is appContextMessageCount. Both go through
 * databaseIsThere and countMessages, so they differ only in the process that runs them and in how
 * they report a failure. verdict then weighs the two, and headline and remedy put the result into
 * words.
 */
#include "analysis/FullDiskAccessProbe.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "platform/PlatformPaths.h"
#include "common/Path.h"
#include "common/PlatformWords.h"
#include "ingest/SourceGuidReader.h"
#include "records/LiveMessages.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly::FullDiskAccessProbe {
namespace {

// Something is at the path, or this process is refused a look at it.
bool databaseIsThere(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  // errno is read straight after the failed stat, before another call can overwrite it. Other
  // errors, such as ENOENT, mean that no database is there.
  return errno == EACCES || errno == EPERM;
}

// Opens, counts and closes; throws what the open or the statement threw.
// The database is opened as an archiving read opens it, its log included:
// Messages keeps the newest rows in the -wal until it checkpoints, and a
// count of the main file alone misses them.
std::optional<int64_t> countMessages(const std::string& path) {
  std::optional<int64_t> count;
  SourceGuidReader::withDatabase(path, [&count](ReadOnlyDatabase& database) {
    count = database.scalarInt(std::string(messageCountSQL));
  });
  return count;
}

}  // namespace

// The tool's place inside the bundle is spelled out here and again in grantPaths, so the two have
// to change together. This text assumes the app is in /Applications, while grantPaths starts from
// the bundle path it is given.
const char* const grantInstructions =
    "Open System Settings, Privacy and Security, Full Disk Access, and add BOTH of these. Full Disk Access is granted "
    "per program, so adding only the app leaves the nightly job unable to read anything:\n\n"
    "  /Applications/Penwold.app\n"
    "  /Applications/Penwold.app/Contents/Frameworks/qxctl\n\n"
    "Use Shift-Command-G in the file picker to type the second path, since Finder hides the inside of an app bundle.";
const char* const recheckRemedy = "Open the app's Health panel and run the check again.";

std::string Verdict::headline() const {
  switch (kind) {
    case Kind::bothCanRead:
      return "Scheduled archiving can read your messages (" + std::to_string(scheduledMessages) +
             " readable right now).";
    case Kind::scheduledBlocked:
      return "This app can read your messages, but the SCHEDULED archive cannot. Nightly runs will report success "
             "and save nothing.";
    case Kind::bothBlocked: return "Penwold cannot read your messages. Nothing is being archived.";
    case Kind::notChecked: return "Not checked: " + reason;
    case Kind::noMessagesDatabase:
      return PlatformWords::text("No Messages database on this Mac, so there is nothing to archive from it.");
  }
  return "";
}

// The three kinds that get a remedy are the ones for which needsAttention() is true. A new Kind
// falls to the default and gets none unless it is added here.
std::optional<std::string> Verdict::remedy() const {
  switch (kind) {
    case Kind::scheduledBlocked:
    case Kind::bothBlocked: return std::string(grantInstructions);
    case Kind::notChecked: return std::string(recheckRemedy);
    default: return std::nullopt;
  }
}

Verdict verdict(std::optional<int64_t> appMessages, bool databaseExists, const ScheduledOutcome& scheduled) {
  // The order of the tests matters: without a database in the app's view, it makes no difference
  // whether the tool could be run.
  if (!databaseExists) return Verdict::noMessagesDatabase();
  if (scheduled.kind == ScheduledOutcome::Kind::couldNotRun) return Verdict::notChecked(scheduled.reason);
  const ProbeOutput& out = scheduled.output;
  // A count of 0 is treated like no count at all. Once this is false, appMessages holds at least
  // 1, which is what makes the dereferences below valid.
  const bool appBlocked = !appMessages || *appMessages < 1;
  if (!out.databaseExists) {
    if (appBlocked) return Verdict::bothBlocked("No readable Messages database in either context.");
    return Verdict::scheduledBlocked(*appMessages,
                                     "The scheduled job reports no Messages database, while this app can read one.");
  }
  // The tool's count alone decides this case. If the app has no count and the tool read 120, the
  // verdict carries 120 for both.
  if (out.readableMessages >= 1) return Verdict::bothCanRead(appMessages.value_or(out.readableMessages), out.readableMessages);
  if (appBlocked)
    return Verdict::bothBlocked(out.error.value_or("Neither this app nor the scheduled job can read messages."));
  // Only a tool that read nothing gets this far, hence the fixed 0. With 500 read by the app and
  // the error "x", the detail ends "while this app read 500. It reported: x".
  std::string detail = "The scheduled job read 0 messages while this app read " + std::to_string(*appMessages) + ".";
  if (out.error) detail += " It reported: " + *out.error;
  return Verdict::scheduledBlocked(*appMessages, detail);
}

std::string liveMessagesDatabasePath() {
  return LiveMessages::database(PlatformPaths::homeFolder());
}

std::array<std::string, 2> grantPaths(const std::string& appBundlePath) {
  return {appBundlePath, Path::join(appBundlePath, "Contents/Frameworks/qxctl")};
}

std::optional<int64_t> appContextMessageCount(const std::string& path) {
  if (!databaseIsThere(path)) return std::nullopt;
  try {
    return countMessages(path);
  } catch (const std::exception&) {
    // The failure's text is dropped here, since the result has room only for a count; probeOutput
    // keeps it.
    return std::nullopt;
  }
}

ProbeOutput probeOutput(const std::string& path) {
  ProbeOutput output;
  output.databaseExists = databaseIsThere(path);
  if (!output.databaseExists) return output;
  try {
    // A count that comes back empty without an exception is reported as 0 with no error text.
    output.readableMessages = countMessages(path).value_or(0);
  } catch (const std::exception& e) {
    // VorpError's text: "source unreachable: <path>" when the file went (or
    // cannot be looked at), else "sqlite: " and the open's or the
    // statement's own message.
    output.readableMessages = 0;
    output.error = e.what();
  }
  return output;
}

}  // namespace tessaly::FullDiskAccessProbe

namespace tessaly {

// The date form is left unnamed because the record holds no dates.
Json JsonCodec<FullDiskAccessProbe::ProbeOutput>::encode(const FullDiskAccessProbe::ProbeOutput& output, DateForm) {
  Json j = Json::object();
  j["readableMessages"] = output.readableMessages;
  j["databaseExists"] = output.databaseExists;
  JsonWrite::optional(j, "error", output.error);
  return j;
}

FullDiskAccessProbe::ProbeOutput JsonCodec<FullDiskAccessProbe::ProbeOutput>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "a probe output");
  FullDiskAccessProbe::ProbeOutput output;
  // These keys must match the ones encode writes, since the app and the tool exchange the record
  // in this form.
  output.readableMessages = JsonRead::int64(j, "readableMessages");
  output.databaseExists = JsonRead::boolean(j, "databaseExists");
  output.error = JsonRead::optionalString(j, "error");
  return output;
}

}  // namespace tessaly
