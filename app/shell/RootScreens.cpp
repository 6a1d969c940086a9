#include "app/shell/RootScreens.h"

#include "app/shell/AppModel.h"
#include "app/shell/Sections.h"
#include "app/shell/UnavailableView.h"

namespace penwold {
namespace RootScreens {

QWidget* placeholder(Route route, QWidget* parent) {
  const auto& rows = Sections::sidebar();
  const Sections::Row& row = rows[static_cast<size_t>(Sections::sidebarIndex(route))];
  auto* view = new UnavailableView(row.symbol, row.label, QStringLiteral("This section is not available yet."), parent);
  return view;
}

QWidget* make(Route route, const ScreenContext& context, QWidget* parent) {
  (void)context;
  switch (route) {
    case Route::sources: return placeholder(route, parent);
    case Route::coverage: return placeholder(route, parent);
    case Route::browse: return placeholder(route, parent);
    case Route::search: return placeholder(route, parent);
    case Route::health: return placeholder(route, parent);
    case Route::backup: return placeholder(route, parent);
    case Route::filters: return placeholder(route, parent);
    case Route::household: return placeholder(route, parent);
  }
  return placeholder(route, parent);
}

}  // namespace RootScreens
}  // namespace penwold
