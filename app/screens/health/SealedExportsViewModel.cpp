/*
 * Picks the text, symbol, tint and retry row for a number of seals without an anchor. The answer
 * depends on the arguments alone; the panel asks again when the model changes.
 */
#include "app/screens/health/SealedExportsViewModel.h"

namespace penwold::SealedExportsViewModel {

Content content(int64_t pendingAnchorCount, const std::optional<QString>& lastAnchorRetry, bool namesSealServer) {
  if (pendingAnchorCount <= 0)
    return {QStringLiteral("No seals waiting to be anchored"), QStringLiteral("checkmark.seal"), "secondary", {},
            false, {}};
  // A count of 1 gives "1 seal" and 2 gives "2 seals"; zero and below have already returned.
  const QString seals = QString::number(pendingAnchorCount) + QLatin1String(pendingAnchorCount == 1 ? " seal" : " seals");
  // Nothing will ever anchor them: no waiting, no retry promised.
  if (!namesSealServer)
    return {seals + QStringLiteral(" not anchored"), QStringLiteral("clock.badge.exclamationmark"), "orange",
            QString::fromLatin1(noServerExplanation), false, {}};
  return {seals + QStringLiteral(" waiting to be anchored"), QStringLiteral("clock.badge.exclamationmark"), "orange",
          QString::fromLatin1(waitingExplanation), true, lastAnchorRetry};
}

}  // namespace penwold::SealedExportsViewModel
