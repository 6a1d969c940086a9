/*
 * Turns a report, the staleness flag and the active alerts into the short texts of the status
 * block. It is a plain function of its arguments, and the order of its tests sets the priority: a
 * missing report first, then staleness, then the first alert, then healthy.
 */
#include "app/screens/status/MenuBarViewModel.h"

#include "app/screens/health/HealthViewModel.h"

namespace penwold::MenuBarViewModel {

Status status(const std::optional<tessaly::CoverageReport>& report, bool isStale,
              const std::vector<tessaly::HealthAlert>& alerts, const std::optional<std::string>& ranElsewhere) {
  Status s;
  if (!report) {
    // A drive away with no report read yet (the app started without it)
    // is no archive that never ran: its alert is the state.
    if (!alerts.empty() && alerts.front().kind == tessaly::HealthAlert::Kind::destinationUnreachable) {
      // Returns with the counts and gaps unset, as there is no report to take them from.
      s.neverRun = false;
      s.dotTint = "orange";
      s.state = QString::fromStdString(alerts.front().title());
      return s;
    }
    s.state = QStringLiteral("Never run");
    return s;
  }
  s.neverRun = false;
  if (isStale) {
    s.dotTint = "orange";
    s.state = QStringLiteral("Stale");
  } else if (!alerts.empty()) {
    s.dotTint = "orange";
    const QString title = QString::fromStdString(alerts.front().title());
    // A title of 27 characters is shown whole; one of 28 gives way to the general wording.
    s.state = title.size() <= maxStateLength ? title : QStringLiteral("Needs attention");
  } else {
    s.dotTint = "green";
    s.state = QStringLiteral("Healthy");
  }
  const int64_t n = report->totalUniqueMessages;
  // Only exactly 1 takes the singular, so zero reads "0 messages archived".
  s.archived = QString::number(n) + QLatin1String(n == 1 ? " message" : " messages") + QStringLiteral(" archived");
  int64_t gaps = 0;
  for (const auto& g : report->gaps)
    if (!g.isQuietPeriod()) ++gaps;
  // With three gaps of which two are quiet periods this reads "1 coverage gap"; with quiet periods
  // alone it stays unset and the row is hidden.
  if (gaps > 0) s.gaps = QString::number(gaps) + QLatin1String(gaps == 1 ? " coverage gap" : " coverage gaps");
  if (ranElsewhere) s.ranElsewhere = HealthViewModel::ranElsewhereText(*ranElsewhere);
  return s;
}

}  // namespace penwold::MenuBarViewModel
