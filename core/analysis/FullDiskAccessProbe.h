#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/Json.h"

namespace tessaly {

// Whether THIS process can read the live Messages database. Read access to it
// is granted per program, so the app and the scheduled tool each have to find
// out for themselves: the tool prints its ProbeOutput ("qxctl fda-probe
// --json") and the app sets it against its own count.
//
// Nothing here throws: every failure to find, open or count the database
// becomes an absent count or an output that carries the failure's text.
// Stateless; each call opens and closes its own read-only connection.
namespace FullDiskAccessProbe {

// What one process could read. The one record that crosses between the two
// programs, as compact JSON with sorted keys.
struct ProbeOutput {
  int64_t readableMessages = 0;      // rows of `message` counted; 0 when nothing could be read
  bool databaseExists = false;       // something is at the probed path
  std::optional<std::string> error;  // why the count failed; absent on success or with no database

  friend bool operator==(const ProbeOutput&, const ProbeOutput&) = default;
};

// What the app learned from running the tool's probe: its output, or why it
// could not get one.
struct ScheduledOutcome {
  enum class Kind { ran, couldNotRun };
  Kind kind = Kind::couldNotRun;
  ProbeOutput output;  // for ran
  std::string reason;  // for couldNotRun

  static ScheduledOutcome ran(ProbeOutput out) { return {Kind::ran, std::move(out), {}}; }
  static ScheduledOutcome couldNotRun(std::string why) { return {Kind::couldNotRun, {}, std::move(why)}; }
  friend bool operator==(const ScheduledOutcome&, const ScheduledOutcome&) = default;
};

// The app's count set against the scheduled tool's, as shown to the user.
struct Verdict {
  enum class Kind { bothCanRead, scheduledBlocked, bothBlocked, notChecked, noMessagesDatabase };
  Kind kind = Kind::notChecked;
  int64_t appMessages = 0;        // bothCanRead, scheduledBlocked
  int64_t scheduledMessages = 0;  // bothCanRead
  std::string detail;             // scheduledBlocked, bothBlocked
  std::string reason;             // notChecked

  static Verdict bothCanRead(int64_t app, int64_t scheduled) { return {Kind::bothCanRead, app, scheduled, {}, {}}; }
  static Verdict scheduledBlocked(int64_t app, std::string d) {
    return {Kind::scheduledBlocked, app, 0, std::move(d), {}};
  }
  static Verdict bothBlocked(std::string d) { return {Kind::bothBlocked, 0, 0, std::move(d), {}}; }
  static Verdict notChecked(std::string r) { return {Kind::notChecked, 0, 0, {}, std::move(r)}; }
  static Verdict noMessagesDatabase() { return {Kind::noMessagesDatabase, 0, 0, {}, {}}; }

  bool scheduledCanRead() const { return kind == Kind::bothCanRead; }
  bool needsAttention() const { return kind != Kind::bothCanRead && kind != Kind::noMessagesDatabase; }
  std::string headline() const;
  std::optional<std::string> remedy() const;

  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// How to grant access to both programs.
extern const char* const grantInstructions;
extern const char* const recheckRemedy;

// The verdict from the app's own count (absent: it could not read), whether
// the database exists as the app sees it, and the tool's outcome.
Verdict verdict(std::optional<int64_t> appMessages, bool databaseExists, const ScheduledOutcome& scheduled);

// The statement both counts run.
inline constexpr std::string_view messageCountSQL = "SELECT COUNT(*) FROM message";

// <home folder>/Library/Messages/chat.db, the home folder as the platform
// gives it (HOME when set and not empty, else the password database).
std::string liveMessagesDatabasePath();

// The two programs the user must grant access to, in this order: the app
// bundle itself and the tool inside it ("Contents/Frameworks/qxctl", joined
// with exactly one "/").
std::array<std::string, 2> grantPaths(const std::string& appBundlePath);

// The message count as this process can read it; absent when nothing is at
// the path or it cannot be opened or counted.
std::optional<int64_t> appContextMessageCount(const std::string& path);

// The probe the tool prints. A path this process may not even look at
// (EACCES or EPERM on the way to it) counts as an existing database that
// cannot be read: on this platform that is exactly what a withheld grant
// looks like, and calling it "no database" would hide it.
ProbeOutput probeOutput(const std::string& path);

}  // namespace FullDiskAccessProbe

// {"databaseExists": bool, "error": text (left out when absent),
//  "readableMessages": integer}. Decoding needs the first and last of these,
// takes a missing or null "error" as absent and ignores other keys.
template <>
struct JsonCodec<FullDiskAccessProbe::ProbeOutput> {
  static Json encode(const FullDiskAccessProbe::ProbeOutput& output, DateForm form);
  static FullDiskAccessProbe::ProbeOutput decode(const Json& j, DateForm form);
};

}  // namespace tessaly
