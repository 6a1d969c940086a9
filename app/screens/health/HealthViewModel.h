#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "analysis/HealthAlert.h"
#include "app/ports/NotificationCenter.h"
#include "common/TimePoint.h"
#include "records/CoverageGap.h"
#include "records/CoverageReport.h"

namespace penwold {

// The health panel's texts, symbols and tints, from the model's alerts, the
// notifier's permission and the last run's report.
namespace HealthViewModel {

// A label: text, system symbol name and tint ("green", "orange", "red",
// "secondary" or "" for the default).
struct Label {
  QString text;
  QString symbol;
  QString tint;

  friend bool operator==(const Label&, const Label&) = default;
};

struct AlertEntry {
  QString title;
  QString body;
};

std::vector<AlertEntry> alerts(const std::vector<tessaly::HealthAlert>& active);

// Only when notifications are denied or unavailable.
std::optional<QString> notificationsNote(NotificationCenter::Authorization authorization);

struct LastRun {
  QString dotTint;         // "orange" when stale, else "green"
  QString ago;             // "2 days, 3 hours ago"
  bool staleMark = false;  // "— STALE"
  QString archived;        // "1 unique message archived"
  Label newThisRun;
  QString duplicatesLine;
  // The archive's last run was another computer's: which one.
  std::optional<QString> ranElsewhere;
};

// Names the computer whose run is shown when it is not this one: "This run
// was made on <computer>, not on this computer."
QString ranElsewhereText(const std::string& computer);

// `ranElsewhere`: the computer that made the report, when not this one.
LastRun lastRun(const tessaly::CoverageReport& report, bool isStale, tessaly::TimePoint now,
                const std::optional<std::string>& ranElsewhere = std::nullopt);

struct AttachmentVerification {
  bool checked = false;  // false: "Not checked in the last run" and its explanation only
  Label first;
  Label verified;
  std::optional<Label> missing;
  // A sample: the note and "Verify every object now" with its help tag.
  bool isSample = false;
  QString verifyAllHelp;
};

AttachmentVerification attachmentVerification(const tessaly::CoverageReport& report);

struct GapEntry {
  Label title;    // "<owner> — <kind title>"
  QString start;  // dates: year, abbreviated month, day
  QString end;
  QString days;  // "· 45 days"
  std::optional<QString> note;
};

GapEntry gapEntry(const tessaly::CoverageGap& gap);

inline constexpr const char* noReportTitle = "No run yet";
inline constexpr const char* noReportDescription = "Scan your sources to build the first coverage report.";
inline constexpr const char* sampleNote =
    "Counts describe the sample above, not the whole store. A deletion decision needs a full sweep.";

}  // namespace HealthViewModel
}  // namespace penwold
