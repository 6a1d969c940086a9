/*
 * Turns alerts, coverage reports and gaps into the texts, symbol names and tint names that
 * HealthView puts on screen. The functions build no widgets and keep nothing between calls; the
 * current time and the staleness verdict are handed in by the caller. Optional fields left empty
 * tell the view to leave out the matching label.
 */
#include "app/screens/health/HealthViewModel.h"

#include "app/common/Formatters.h"

namespace penwold::HealthViewModel {
namespace {

// Only a count of exactly 1 takes the singular: 0 gives "0 days", 1 gives "1 day". Digits are not
// grouped, so 12000 stays "12000".
QString inflected(int64_t count, const char* singular, const char* plural) {
  return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? singular : plural);
}

// The two flags are tested before the kind and override it, and notArchived wins if both are set.
// A quiet gap with keptOut set therefore reads "Kept out by your filters".
Label gapTitle(const tessaly::CoverageGap& gap) {
  if (gap.notArchived)
    return {QStringLiteral("Not archived yet"), QStringLiteral("exclamationmark.triangle.fill"), "orange"};
  if (gap.keptOut)
    return {QStringLiteral("Kept out by your filters"), QStringLiteral("line.3.horizontal.decrease.circle"), "orange"};
  // There is no default case, so a compiler that checks enum switches can point out a kind that
  // isn't handled. Such a value would end at the empty label below.
  switch (gap.kind) {
    case tessaly::GapKind::uncovered:
      return {QStringLiteral("Not archived anywhere"), QStringLiteral("exclamationmark.triangle.fill"), "orange"};
    case tessaly::GapKind::quiet:
      return {QStringLiteral("Likely a quiet period"), QStringLiteral("moon.zzz"), "secondary"};
    case tessaly::GapKind::unscanned:
      return {QStringLiteral("Not yet scanned"), QStringLiteral("questionmark.circle.fill"), "orange"};
    case tessaly::GapKind::trailing:
      return {QStringLiteral("Nothing archived since"), QStringLiteral("clock.badge.exclamationmark"), "red"};
  }
  return {};
}

}  // namespace

// Keeps the order given, which HealthView uses to number its labels. An empty result makes it hide
// the alerts box.
std::vector<AlertEntry> alerts(const std::vector<tessaly::HealthAlert>& active) {
  std::vector<AlertEntry> out;
  for (const auto& a : active) out.push_back({QString::fromStdString(a.title()), QString::fromStdString(a.body())});
  return out;
}

// Only these two states give a note; any other returns nothing and the view draws no line for it.
std::optional<QString> notificationsNote(NotificationCenter::Authorization authorization) {
  using A = NotificationCenter::Authorization;
  if (authorization == A::denied || authorization == A::unavailable)
    return QStringLiteral("Notifications are off, so you will only see these by opening this panel.");
  return std::nullopt;
}

QString ranElsewhereText(const std::string& computer) {
  return QStringLiteral("This run was made on ") + QString::fromStdString(computer) +
         QStringLiteral(", not on this computer.");
}

// Staleness is not worked out here from the report's age: isStale comes from the caller and sets
// both the dot's tint and the mark. `now` serves only the elapsed time.
LastRun lastRun(const tessaly::CoverageReport& report, bool isStale, tessaly::TimePoint now,
                const std::optional<std::string>& ranElsewhere) {
  LastRun r;
  if (ranElsewhere) r.ranElsewhere = ranElsewhereText(*ranElsewhere);
  r.dotTint = isStale ? "orange" : "green";
  r.ago = Formatters::elapsed(report.generatedAt, now) + QStringLiteral(" ago");
  r.staleMark = isStale;
  r.archived = inflected(report.totalUniqueMessages, "unique message", "unique messages") + QStringLiteral(" archived");
  // Zero gets a sentence of its own in a muted tint instead of "0 new this run".
  if (report.newThisRun >= 1)
    r.newThisRun = {QString::number(report.newThisRun) + QStringLiteral(" new this run"),
                    QStringLiteral("plus.circle.fill"), "green"};
  else
    r.newThisRun = {QStringLiteral("nothing new this run"), QStringLiteral("equal.circle"), "secondary"};
  r.duplicatesLine = QString::number(report.duplicatesCollapsed) + QStringLiteral(" duplicates collapsed · ") +
                     QString::number(report.corroboratedMessages) + QStringLiteral(" corroborated across sources");
  return r;
}

// Has three outcomes: no objects, a sample, or a full sweep. With a total of 0 it returns early
// with `checked` unset and no counts, which the view takes as the cue for its hint.
AttachmentVerification attachmentVerification(const tessaly::CoverageReport& report) {
  AttachmentVerification v;
  const int64_t total = report.attachmentsTotal;
  const int64_t checked = report.attachmentsChecked;
  if (total <= 0) {
    v.first = {QStringLiteral("Not checked in the last run"), QStringLiteral("minus.circle"), "secondary"};
    return v;
  }
  v.checked = true;
  // Fewer checked than stored is a sample, such as "Spot-check: 200 of 5000 objects hashed". This
  // line doesn't say whether those 200 matched; the verified and missing counts below do that.
  if (checked < total) {
    v.first = {QStringLiteral("Spot-check: ") + QString::number(checked) + QStringLiteral(" of ") +
                   QString::number(total) + QStringLiteral(" objects hashed"),
               QStringLiteral("list.bullet.indent"), "secondary"};
    v.isSample = true;
    v.verifyAllHelp = QStringLiteral("Re-hashes all ") + QString::number(total) +
                      QStringLiteral(" stored objects. Slower, but the only basis for a deletion decision.");
  } else {
    const QString sweep =
        QStringLiteral("Full sweep: all ") + QString::number(total) + QStringLiteral(" objects hashed");
    // A sweep is only good news when every object matched and none is gone.
    const int64_t failed = std::max<int64_t>(0, total - report.attachmentsVerified);
    // With 100 objects, 97 verified and 2 missing, `failed` is 3 and the line ends in ", 3
    // failed". The larger figure is shown rather than the sum, so an object that is both
    // unverified and missing isn't counted twice. With 100 verified and 2 missing it says "2
    // failed".
    if (failed == 0 && report.attachmentsMissing == 0)
      v.first = {sweep, QStringLiteral("checkmark.seal.fill"), "green"};
    else
      v.first = {sweep + QStringLiteral(", ") + QString::number(std::max<int64_t>(failed, report.attachmentsMissing)) +
                     QStringLiteral(" failed"),
                 QStringLiteral("exclamationmark.triangle.fill"), "orange"};
  }
  // Reached by samples and full sweeps alike. It stays green whatever failed, because it counts
  // only the objects that matched.
  v.verified = {QString::number(report.attachmentsVerified) + QStringLiteral(" verified"),
                QStringLiteral("checkmark.circle"), "green"};
  if (report.attachmentsMissing >= 1)
    v.missing = Label{QString::number(report.attachmentsMissing) + QStringLiteral(" missing bytes"),
                      QStringLiteral("exclamationmark.triangle"), "orange"};
  return v;
}

// The day count is taken from the gap as given, not worked out from its start and end.
GapEntry gapEntry(const tessaly::CoverageGap& gap) {
  GapEntry e;
  e.title = gapTitle(gap);
  // Puts the owner in front of the title chosen just above, so it has to come after that
  // assignment; the symbol and tint are left as they were.
  e.title.text = QString::fromStdString(gap.owner) + QStringLiteral(" \u2014 ") + e.title.text;
  e.start = Formatters::abbreviatedDate(gap.start);
  e.end = Formatters::abbreviatedDate(gap.end);
  e.days = QStringLiteral("· ") + inflected(gap.days, "day", "days");
  if (gap.note) e.note = QString::fromStdString(*gap.note);
  return e;
}

}  // namespace penwold::HealthViewModel
