#include "app/screens/health/SealedExportsViewModel.h"

namespace penwold::SealedExportsViewModel {

Content content(int64_t pendingAnchorCount, const std::optional<QString>& lastAnchorRetry) {
  if (pendingAnchorCount <= 0)
    return {
        QStringLiteral("No seals waiting to be anchored"), QStringLiteral("checkmark.seal"), "secondary", false, {}};
  return {QString::number(pendingAnchorCount) + QLatin1String(pendingAnchorCount == 1 ? " seal" : " seals") +
              QStringLiteral(" waiting to be anchored"),
          QStringLiteral("clock.badge.exclamationmark"), "orange", true, lastAnchorRetry};
}

}  // namespace penwold::SealedExportsViewModel
