#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "contacts/LayeredContactResolver.h"
#include "store/VorpStore.h"

namespace penwold {

// What the search screen shows, worked out from its state alone: which of the
// five content states applies, the summary line over the hits and each hit's
// row. No widgets, so every rule is checked by tables.
namespace SearchViewModel {

// The screen lists at most this many hits; the total comes from a count.
inline constexpr int64_t resultLimit = 200;

// The content below the header, first match wins (the order matters: a
// search that found nothing says so even when no source is registered). A
// search that failed says why instead of passing for one without results.
enum class Content { searching, failed, noResults, nothingToSearch, results, intro };

Content content(bool isSearching, bool searched, bool resultsEmpty, bool sourcesEmpty, bool failed = false);

// "Search" is usable for any non-empty text, spaces alone included.
bool canSearch(const QString& query, bool isSearching);

// The owner picker appears only when there is a choice to make.
bool showsOwnerPicker(const QStringList& owners);

// The owner when already chosen, else the first owner, else empty.
QString defaultOwner(const QString& current, const QStringList& owners);

struct Summary {
  QString total;                   // "350 results"
  std::optional<QString> showing;  // "· showing first 200", only when cut
  std::optional<QString> elapsed;  // "· 12ms"
};

Summary summary(int64_t totalMatches, int64_t shown, std::optional<double> elapsedMilliseconds);

// The summary as one line, the parts joined by single spaces.
QString summaryText(const Summary& summary);

// The handle a hit is named by: its handle, else its chat's display name,
// else "unknown".
std::string nameHandle(const tessaly::VorpStore::SearchHit& hit);

struct Row {
  QString guid;
  QString name;
  QString date;  // empty when the hit has no date
  QString text;
  bool fromMe = false;
  std::optional<QString> corroboration;  // "corroborated in 3 sources"
  QString corroborationTooltip;          // the source ids joined by ", "
};

// The row of a hit whose name is already resolved.
Row row(const tessaly::VorpStore::SearchHit& hit, const QString& name);
Row row(const tessaly::VorpStore::SearchHit& hit, const tessaly::LayeredContactResolver& resolver);

// The text of the standard placeholder for a search without results.
QString noResultsTitle(const QString& query);

}  // namespace SearchViewModel
}  // namespace penwold
