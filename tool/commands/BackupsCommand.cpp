// "backups": the device backups this machine has made, and which of them are
// registered already.

#include <memory>
#include <string>
#include <vector>

#include "common/PlatformWords.h"
#include "ingest/DeviceBackupScanner.h"
#include "tool/Command.h"
#include "tool/FrameHelpers.h"
#include "tool/SourceHelpers.h"

namespace tessaly::qxctl {
namespace {

using DeviceBackupScanner::DiscoveredBackup;
using DeviceBackupScanner::ScanError;

// Gives scripts that read the JSON error a fixed word to branch on. There are only two answers:
// every kind other than needsFullDiskAccess comes out as noBackupDirectory, so a kind added to
// ScanError would be reported as that too until it gets a case here.
std::string errorCaseName(ScanError::Kind kind) {
  return kind == ScanError::Kind::needsFullDiskAccess ? "needsFullDiskAccess" : "noBackupDirectory";
}

// Four to seven lines for one backup.
std::string backupLines(const DiscoveredBackup& b) {
  const std::string date =
      formattedDate(b.lastBackupDate, DateFormatter::mediumDateShortTime()).value_or("unknown date");
  std::string text = "  [" + DeviceBackupScanner::rawValue(b.messages) + "] " + b.displayName() + "  " + date;
  text += "\n      udid: " + b.udid;
  if (b.productName) text += "\n      device: " + *b.productName;
  text += "\n      path: " + b.path;
  // A missing size prints as a dash, so it can't be mistaken for a database of zero bytes.
  text += "\n      encrypted: " + std::string(b.isEncrypted ? "true" : "false") +
          "   messages db: " + (b.messagesBytes ? byteCountText(*b.messagesBytes) : std::string("\u2014"));
  // Three outcomes: "no", the id of the source, or a bare "yes" when the backup is marked
  // registered but carries no id.
  std::string registered = "no";
  if (b.alreadyRegistered) registered = b.registeredSourceID.value_or("yes");
  text += "\n      registered: " + registered;
  if (const auto problem = b.problem()) text += "\n      \u26a0 " + *problem;
  return text;
}

// Runs in one pass: load the optional source list, scan the root against it, then print as JSON or
// text. Exit code 0 covers an empty result as well; 2 means the scan itself failed.
class BackupsCommand final : public Command {
 public:
  std::string_view name() const override { return "backups"; }

  int execute(Invocation& run) override {
    const std::string root = run.optionValue("--root").value_or(DeviceBackupScanner::defaultBackupRoot());

    // The source list only marks backups as registered; a list that cannot
    // be loaded marks none, and the listing still helps.
    std::vector<Source> registered;
    if (const auto registryPath = run.optionValue("--registry")) {
      if (const auto registry = tryLoadRegistry(*registryPath)) registered = registry->sources;
    }

    const bool json = run.hasFlag("--json");
    std::vector<DiscoveredBackup> backups;
    // Only a ScanError is turned into output here; any other exception leaves execute.
    try {
      backups = DeviceBackupScanner::scan(root, registered);
    } catch (const ScanError& e) {
      // Not seeing the backups is a different statement from having none.
      if (json) {
        Json error = Json::object();
        error["error"] = errorCaseName(e.kind());
        error["message"] = PlatformWords::text(e.message());
        error["root"] = root;
        run.printJson(error);
      } else {
        run.printError(e.message());
      }
      return 2;
    }

    // Comes before the empty case, so with --json a root without backups yields the bare list and
    // not the instructions below.
    if (json) {
      run.printJson(toJsonList(backups, DateForm::iso8601));
      return 0;
    }

    std::string text = "DEVICE BACKUPS in " + root;
    if (backups.empty()) {
      text += PlatformWords::text(
          "\n  (none \u2014 this Mac has backed up no iPhone or iPad here)"
          "\n"
          "\n  To make one: connect the iPhone by cable, open Finder, select it in"
          "\n  the sidebar, then General \u203a \"Back up all of the data on your iPhone"
          "\n  to this Mac\". Leave \"Encrypt local backup\" UNCHECKED \u2014 Penwold"
          "\n  cannot read an encrypted backup.");
      run.print(text);
      return 0;
    }
    for (const DiscoveredBackup& b : backups) {
      // Neither the heading nor backupLines ends in a line feed, so each entry is preceded by one.
      text += '\n';
      text += backupLines(b);
    }
    run.print(text);
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> makeBackupsCommand() {
  return std::make_unique<BackupsCommand>();
}

}  // namespace tessaly::qxctl
