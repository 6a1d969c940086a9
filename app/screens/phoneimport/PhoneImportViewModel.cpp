/*
 * Turns scan results, backups and import outcomes into the texts, symbol names and tints that the
 * phone import sheet draws. The functions keep no state and touch no widgets; the current time is
 * passed in, so the same input gives the same face. found() is the centre: it picks the usable
 * backup, decides which notices apply and builds the rows with the helpers above it, while the
 * remaining functions serve the guide and the import's outcome.
 */
#include "app/screens/phoneimport/PhoneImportViewModel.h"

#include "app/common/Formatters.h"
#include "common/PlatformWords.h"

namespace penwold::PhoneImportViewModel {
namespace {

using Kind = ScanError::Kind;
using tessaly::DeviceBackupScanner::MessagesPresence;

// Seven days of 24 hours at 3600 seconds each: 7 × 86400 = 604800.
constexpr double weekSeconds = 604800;

// A backup that reports no problem gives an empty string, so the notice or row using it has no
// explanation to show.
std::string sentence(const Backup& backup) {
  return backup.problem().value_or("");
}

}  // namespace

Notice backupsNotListed(const ScanError& problem) {
  // Only this kind of error gets the settings button and the "hidden" title. Any other kind is
  // presented as having no backups yet, with the error's own message as the detail in both cases.
  const bool blocked = problem.kind() == Kind::needsFullDiskAccess;
  Notice n{"lock.shield", "orange",
           blocked ? "Your backups are hidden from this app" : "This Mac has no device backups yet", problem.message(),
           std::nullopt};
  if (blocked) n.button = "Open Full Disk Access settings";
  return n;
}

Notice unreadableBackup(const Backup& backup) {
  return {"exclamationmark.triangle", "orange",
          "Found a backup of " + backup.displayName() + ", but it cannot be read", sentence(backup), std::nullopt};
}

Notice noBackup() {
  return {"iphone.slash", "secondary", "No iPhone backup on this Mac yet",
          "Making one takes a cable and a few minutes. Penwold will find it automatically when it finishes.",
          std::nullopt};
}

Notice oldBackup() {
  return {"clock.arrow.circlepath", "orange", "This backup is more than a week old",
          "Messages sent since then are not in it. You can import it now and run a fresh backup afterwards — "
          "importing twice never duplicates anything.",
          std::nullopt};
}

Notice failedImport(const std::string& importError) {
  return {"xmark.circle", "red", "The import did not finish", importError, std::nullopt};
}

bool isOld(const Backup& backup, tessaly::TimePoint now) {
  // A backup of unknown age counts as old, so the user is warned rather than left to assume it is
  // recent.
  if (!backup.lastBackupDate) return true;
  // The limit itself still passes: an age of 604800 seconds is not old, 604801 is. A date later
  // than now gives a negative age and is not old either.
  return now - *backup.lastBackupDate > weekSeconds;
}

Row row(const Backup& backup, bool full) {
  Row r;
  r.id = backup.udid;
  const bool usable = backup.messages == MessagesPresence::yes;
  r.icon = usable ? "checkmark.circle.fill" : "exclamationmark.circle.fill";
  r.iconTint = usable ? "green" : "orange";
  r.title = backup.displayName();
  const std::string date =
      backup.lastBackupDate ? Formatters::abbreviatedDateTime(*backup.lastBackupDate).toStdString() : "date unknown";
  // With the product name "iPhone" and no date this reads "iPhone · date unknown"; without a
  // product name the date stands alone.
  r.subtitle = backup.productName ? *backup.productName + " · " + date : date;
  r.containsMessages = usable;
  // Only a usable backup gets a content symbol. For the others the line carries the reason it
  // cannot be used, and the view draws it without a symbol.
  if (usable) {
    r.contentSymbol = "bubble.left.and.bubble.right.fill";
    r.content = "Contains messages";
    if (backup.messagesBytes) r.content += " · " + Formatters::byteCount(*backup.messagesBytes).toStdString();
  } else {
    r.content = sentence(backup);
  }
  // Being registered rules out the import offer, whatever the size of the row. Otherwise only the
  // full row of a usable backup offers it, so a second usable backup in the compact list has no
  // button.
  if (backup.alreadyRegistered)
    r.registered = "Already added as " + backup.registeredSourceID.value_or("a source");
  else
    r.offersImport = full && usable;
  return r;
}

// The first match in the list's order wins, so the order of the scan decides which backup is
// offered. The result is a copy and does not depend on the list staying alive.
std::optional<Backup> usableBackup(const std::vector<Backup>& backups) {
  for (const auto& b : backups)
    if (b.messages == MessagesPresence::yes) return b;
  return std::nullopt;
}

std::optional<Backup> unusableBackup(const std::vector<Backup>& backups) {
  for (const auto& b : backups)
    if (b.messages != MessagesPresence::yes) return b;
  return std::nullopt;
}

// For a list of A without messages and B with them, the face gets B as usable and A among the
// others. For A alone it gets the "unreadable" notice and A is still listed among the others. A
// scan problem suppresses both the "unreadable" and "none" notices, since the list may then say
// little about what is on the disk.
FoundFace found(const std::vector<Backup>& backups, const std::optional<ScanError>& problem, tessaly::TimePoint now) {
  FoundFace face;
  if (problem) face.problem = backupsNotListed(*problem);
  const auto usable = usableBackup(backups);
  if (usable) {
    face.usable = row(*usable, true);
    if (isOld(*usable, now)) face.old = oldBackup();
  } else if (!problem) {
    if (const auto unusable = unusableBackup(backups))
      face.unreadable = unreadableBackup(*unusable);
    else
      face.none = noBackup();
  }
  for (const auto& b : backups)
    if (!usable || b.path != usable->path) face.others.push_back(row(b, false));
  return face;
}

Connection connection(const std::optional<std::string>& connectedDevice) {
  if (connectedDevice) return {"cable.connector", "green", *connectedDevice + " is connected"};
  return {"cable.connector.slash", "secondary", "Connect your iPhone with a cable to begin"};
}

const std::vector<GuideStep>& guideSteps() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid. The numbers are written out, not counted, and must be kept in order when a step is
  // added.
  static const std::vector<GuideStep> steps = {
      {1, "Connect your iPhone to this Mac with a cable.", std::nullopt, false},
      {2, "Open Finder. Your iPhone appears in the sidebar under Locations.", std::nullopt, false},
      {3, "Click the iPhone, then open the General tab.", std::nullopt, false},
      {4, "Choose \"Back up all of the data on your iPhone to this Mac\".", std::nullopt, false},
      {5, "Leave \"Encrypt local backup\" UNCHECKED.",
       "Penwold cannot read an encrypted backup — there is no decryption path in this app. An encrypted backup "
       "imports nothing.",
       true},
      {6, "Click Back Up Now and wait for it to finish.", "A first backup can take 20 minutes or more.", false},
  };
  return steps;
}

Result result(const PhoneImportOutcome& outcome) {
  Result r;
  r.title = "Imported " + outcome.label;
  r.messages = std::to_string(outcome.messagesFromThisSource);
  r.messagesCaption = "messages in this backup";
  // An absent count and a count of zero are different answers. A count of 3 gives the sentence
  // about messages found nowhere else, 0 gives the one saying all was already archived, and no
  // count gives a dash.
  if (outcome.uniqueToThisSource) {
    const int64_t unique = *outcome.uniqueToThisSource;
    r.unique = std::to_string(unique);
    r.uniqueCaption = "found only here";
    if (unique >= 1)
      r.sentence = std::to_string(unique) +
                   tessaly::PlatformWords::text(" of these messages exist in no other archive on this Mac. ") +
                   "Without this import they were only on the phone.";
    else
      r.sentence =
          "Everything in this backup was already archived from another source. Nothing was lost — and nothing was "
          "duplicated.";
  } else {
    // Nothing computes the figure later, so it is unavailable, not pending.
    r.unique = "—";
    r.uniqueCaption = "uniqueness unavailable";
    // Without a stated reason the sentence stays unset and the view leaves its label out.
    if (outcome.countProblem)
      r.sentence = "How many of these messages exist nowhere else could not be worked out: " + *outcome.countProblem +
                   ".";
  }
  return r;
}

// The view passes whether a result exists, so the button still reads "Cancel" after an import that
// failed without one.
std::string closeLabel(bool hasResult) {
  return hasResult ? "Done" : "Cancel";
}

}  // namespace penwold::PhoneImportViewModel
