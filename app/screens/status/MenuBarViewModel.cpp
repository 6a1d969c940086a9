#include "app/screens/status/MenuBarViewModel.h"

#include "app/screens/health/HealthViewModel.h"

namespace penwold::MenuBarViewModel {

Status status(const std::optional<tessaly::CoverageReport>& report, bool isStale,
              const std::optional<std::string>& ranElsewhere) {
  Status s;
  if (!report) {
    s.state = QStringLiteral("Never run");
    return s;
  }
  s.neverRun = false;
  s.dotTint = isStale ? "orange" : "green";
  s.state = isStale ? QStringLiteral("Stale") : QStringLiteral("Healthy");
  const int64_t n = report->totalUniqueMessages;
  s.archived = QString::number(n) + QLatin1String(n == 1 ? " message" : " messages") + QStringLiteral(" archived");
  int64_t gaps = 0;
  for (const auto& g : report->gaps)
    if (!g.isQuietPeriod()) ++gaps;
  if (gaps > 0) s.gaps = QString::number(gaps) + QLatin1String(gaps == 1 ? " coverage gap" : " coverage gaps");
  if (ranElsewhere) s.ranElsewhere = HealthViewModel::ranElsewhereText(*ranElsewhere);
  return s;
}

}  // namespace penwold::MenuBarViewModel
