#pragma once

#include <QKeySequence>
#include <QString>

#include <optional>
#include <vector>

#include "app/model/Route.h"

namespace penwold {

// The main window's sections as the sidebar and the View menu list them.
// The two orders differ from each other and from the order of Route.
namespace Sections {

struct Row {
  Route route;
  QString label;
  QString symbol;
};

struct MenuItem {
  Route route;
  QString label;
  QKeySequence shortcut;
};

// Sources, Coverage, Browse, Search, Backup, Filters, Health, Your Macs.
const std::vector<Row>& sidebar();

// Sources Ctrl+1, Browse Ctrl+2, Search Ctrl+3, Coverage Ctrl+4, Backup
// Ctrl+5, Filters Ctrl+6, Health Ctrl+7, Your Macs Ctrl+8.
const std::vector<MenuItem>& menu();

// The sidebar row of a route (0-based).
int sidebarIndex(Route route);

// The label of a route ("Your Macs" for household).
QString label(Route route);

// The route's object name for widgets and tests: "sources", "household", ...
QString key(Route route);

}  // namespace Sections
}  // namespace penwold
