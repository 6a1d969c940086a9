/*
 * Turns the search screen's state and its hits into one of six content states and ready-to-show
 * text, with functions that keep nothing between calls. A hit's name is either resolved here
 * through the contact resolver or handed in already resolved, and both paths end in the same row
 * builder. The summary is made as separate parts and joined in a second step, so a part that is
 * absent leaves no gap in the line.
 */
#include "app/screens/search/SearchViewModel.h"

#include <QLocale>

#include "app/common/Formatters.h"

namespace penwold::SearchViewModel {
namespace {

QString inflected(int64_t count, const char* singular, const char* plural) {
  return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? singular : plural);
}

}  // namespace

// Hits still held do not outrank a missing source: with sourcesEmpty true and resultsEmpty false
// the answer is nothingToSearch, not results.
Content content(bool isSearching, bool searched, bool resultsEmpty, bool sourcesEmpty, bool failed) {
  if (isSearching) return Content::searching;
  if (searched && failed) return Content::failed;
  if (searched && resultsEmpty) return Content::noResults;
  if (sourcesEmpty) return Content::nothingToSearch;
  if (!resultsEmpty) return Content::results;
  return Content::intro;
}

bool canSearch(const QString& query, bool isSearching) {
  return !query.isEmpty() && !isSearching;
}

bool showsOwnerPicker(const QStringList& owners) {
  return owners.size() >= 2;
}

// A current owner is kept without checking that it is still in the list.
QString defaultOwner(const QString& current, const QStringList& owners) {
  if (!current.isEmpty()) return current;
  return owners.isEmpty() ? QString() : owners.first();
}

Summary summary(int64_t totalMatches, int64_t shown, std::optional<double> elapsedMilliseconds) {
  Summary s;
  s.total = inflected(totalMatches, "result", "results");
  // With 350 matches and 200 shown this reads "· showing first 200"; with 200 of 200 the part
  // stays absent.
  if (shown < totalMatches) s.showing = QStringLiteral("· showing first ") + QString::number(shown);
  if (elapsedMilliseconds) {
    // No fraction digits, the locale's grouping kept ("1,234ms").
    s.elapsed = QStringLiteral("· ") + QLocale().toString(*elapsedMilliseconds, 'f', 0) + QStringLiteral("ms");
  }
  return s;
}

QString summaryText(const Summary& summary) {
  QString text = summary.total;
  if (summary.showing) text += QLatin1Char(' ') + *summary.showing;
  if (summary.elapsed) text += QLatin1Char(' ') + *summary.elapsed;
  return text;
}

std::string nameHandle(const tessaly::VorpStore::SearchHit& hit) {
  // Presence decides, not content: a handle that is present but empty is still used.
  if (hit.handle) return *hit.handle;
  if (hit.chatDisplayName) return *hit.chatDisplayName;
  return "unknown";
}

Row row(const tessaly::VorpStore::SearchHit& hit, const tessaly::LayeredContactResolver& resolver) {
  return row(hit, QString::fromStdString(resolver.resolve(nameHandle(hit), hit.chatDisplayName).display));
}

Row row(const tessaly::VorpStore::SearchHit& hit, const QString& name) {
  Row r;
  r.guid = QString::fromStdString(hit.guid);
  r.name = name;
  if (hit.date) r.date = Formatters::abbreviatedDate(*hit.date);
  r.text = hit.text ? QString::fromStdString(*hit.text) : QString();
  r.fromMe = hit.isFromMe;
  // One source corroborates nothing, so the note and its tooltip start at two.
  if (hit.seenIn.size() >= 2) {
    r.corroboration =
        QStringLiteral("corroborated in ") + QString::number(hit.seenIn.size()) + QStringLiteral(" sources");
    QStringList ids;
    for (const std::string& id : hit.seenIn) ids << QString::fromStdString(id);
    r.corroborationTooltip = ids.join(QStringLiteral(", "));
  }
  return r;
}

QString noResultsTitle(const QString& query) {
  return QStringLiteral("No Results for \u201C") + query + QStringLiteral("\u201D");
}

}  // namespace penwold::SearchViewModel
