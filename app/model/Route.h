#pragma once

#include <QMetaType>

namespace penwold {

// The main window's sections, in sidebar order. The root view shows the
// selected one; the menu commands and the screens' links change it.
enum class Route { sources, coverage, browse, search, health, backup, filters, household };

}  // namespace penwold

Q_DECLARE_METATYPE(penwold::Route)
