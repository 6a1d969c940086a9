#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/model/PhoneImportOutcome.h"
#include "common/TimePoint.h"
#include "ingest/DeviceBackupScanner.h"

namespace penwold {

// What the phone import sheet shows, from a snapshot of its model: the
// notices, the backup rows, the guide's connection line and the import's
// figures. No widgets.
namespace PhoneImportViewModel {

using Backup = tessaly::DeviceBackupScanner::DiscoveredBackup;
using ScanError = tessaly::DeviceBackupScanner::ScanError;

// A tinted notice: icon, title, optional detail and button.
struct Notice {
  std::string symbol;
  std::string tint;
  std::string title;
  std::string detail;  // empty: left out
  std::optional<std::string> button;
  friend bool operator==(const Notice&, const Notice&) = default;
};

Notice backupsNotListed(const ScanError& problem);
Notice unreadableBackup(const Backup& backup);
Notice noBackup();
Notice oldBackup();
Notice failedImport(const std::string& importError);

// No date, or more than seven days (604,800 s) before now.
bool isOld(const Backup& backup, tessaly::TimePoint now);

// One backup, full (may offer the import) or compact (never does).
struct Row {
  std::string id;  // the udid
  std::string icon;
  std::string iconTint;
  std::string title;     // displayName
  std::string subtitle;  // product name, then the date or "date unknown"
  bool containsMessages = false;
  std::string contentSymbol;  // with containsMessages
  std::string content;        // "Contains messages · 1.2 MB", or the presence sentence
  std::optional<std::string> registered;  // "Already added as …"
  bool offersImport = false;
  friend bool operator==(const Row&, const Row&) = default;
};
Row row(const Backup& backup, bool full);

// The found face, top to bottom; each part absent takes no room.
struct FoundFace {
  std::optional<Notice> problem;
  std::optional<Row> usable;
  std::optional<Notice> unreadable;
  std::optional<Notice> none;
  std::optional<Notice> old;
  std::vector<Row> others;  // under "Also on this Mac"
  friend bool operator==(const FoundFace&, const FoundFace&) = default;
};
std::optional<Backup> usableBackup(const std::vector<Backup>& backups);
std::optional<Backup> unusableBackup(const std::vector<Backup>& backups);
FoundFace found(const std::vector<Backup>& backups, const std::optional<ScanError>& problem, tessaly::TimePoint now);

// The guide's first line.
struct Connection {
  std::string symbol;
  std::string tint;
  std::string text;
  friend bool operator==(const Connection&, const Connection&) = default;
};
Connection connection(const std::optional<std::string>& connectedDevice);

struct GuideStep {
  int number = 0;
  std::string text;
  std::optional<std::string> detail;
  bool emphasised = false;
};
const std::vector<GuideStep>& guideSteps();

// The import face's result.
struct Result {
  std::string title;  // "Imported <label>"
  std::string messages;
  std::string messagesCaption;
  std::string unique;
  std::string uniqueCaption;
  std::optional<std::string> sentence;
  friend bool operator==(const Result&, const Result&) = default;
};
Result result(const PhoneImportOutcome& outcome);

// "Done" once there is a result, else "Cancel".
std::string closeLabel(bool hasResult);

}  // namespace PhoneImportViewModel
}  // namespace penwold
