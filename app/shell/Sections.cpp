/*
 * Two fixed tables, one in sidebar order and one in menu order, tie each Route to its wording.
 * label() goes through sidebarIndex() into the sidebar table, so a row's position and its label
 * cannot drift apart. Only the Route links the two tables: Coverage is row 1 of the sidebar but
 * the fourth menu item.
 */
#include "app/shell/Sections.h"

#include "app/common/PlatformWords.h"

namespace penwold::Sections {

const std::vector<Row>& sidebar() {
  // Built on the first call and kept until the program ends, so callers may hold the reference;
  // PlatformWords::text is asked just that once.
  static const std::vector<Row> rows{
      {Route::sources, QStringLiteral("Sources"), QStringLiteral("externaldrive")},
      {Route::coverage, QStringLiteral("Coverage"), QStringLiteral("chart.bar.xaxis")},
      {Route::browse, QStringLiteral("Browse"), QStringLiteral("bubble.left.and.bubble.right")},
      {Route::search, QStringLiteral("Search"), QStringLiteral("magnifyingglass")},
      {Route::backup, QStringLiteral("Backup"), QStringLiteral("lock.icloud")},
      {Route::filters, QStringLiteral("Filters"), QStringLiteral("line.3.horizontal.decrease.circle")},
      {Route::health, QStringLiteral("Health"), QStringLiteral("heart.text.square")},
      {Route::household, PlatformWords::text(QStringLiteral("Your Macs")), QStringLiteral("person.2")},
  };
  return rows;
}

const std::vector<MenuItem>& menu() {
  static const std::vector<MenuItem> items{
      {Route::sources, QStringLiteral("Sources"), QKeySequence(Qt::CTRL | Qt::Key_1)},
      {Route::browse, QStringLiteral("Browse"), QKeySequence(Qt::CTRL | Qt::Key_2)},
      {Route::search, QStringLiteral("Search"), QKeySequence(Qt::CTRL | Qt::Key_3)},
      {Route::coverage, QStringLiteral("Coverage"), QKeySequence(Qt::CTRL | Qt::Key_4)},
      {Route::backup, QStringLiteral("Backup"), QKeySequence(Qt::CTRL | Qt::Key_5)},
      {Route::filters, QStringLiteral("Filters"), QKeySequence(Qt::CTRL | Qt::Key_6)},
      {Route::health, QStringLiteral("Health"), QKeySequence(Qt::CTRL | Qt::Key_7)},
      {Route::household, PlatformWords::text(QStringLiteral("Your Macs")), QKeySequence(Qt::CTRL | Qt::Key_8)},
  };
  return items;
}

// Route::browse gives 2. A route without a row gives 0, the Sources row, so the result is a valid
// index and label() needs no bounds check.
int sidebarIndex(Route route) {
  const auto& rows = sidebar();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].route == route) return static_cast<int>(i);
  return 0;
}

QString label(Route route) {
  return sidebar()[static_cast<size_t>(sidebarIndex(route))].label;
}

// Independent of the shown wording, so a changed label leaves the object names alone. With no
// default case the compiler can warn about a Route value not handled here.
QString key(Route route) {
  switch (route) {
    case Route::sources: return QStringLiteral("sources");
    case Route::coverage: return QStringLiteral("coverage");
    case Route::browse: return QStringLiteral("browse");
    case Route::search: return QStringLiteral("search");
    case Route::health: return QStringLiteral("health");
    case Route::backup: return QStringLiteral("backup");
    case Route::filters: return QStringLiteral("filters");
    case Route::household: return QStringLiteral("household");
  }
  return QStringLiteral("sources");
}

}  // namespace penwold::Sections
