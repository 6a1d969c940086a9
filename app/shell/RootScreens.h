#pragma once

#include <QWidget>

#include "app/model/Route.h"

namespace penwold {

class AppModel;
class BackupModel;
struct AppEnvironment;

// What a route's screen is built with.
struct ScreenContext {
  AppModel& model;
  const AppEnvironment& environment;
  // The backup screens' model; null where a window has none (their routes
  // then show the placeholder).
  BackupModel* backup = nullptr;
};

// The screen of each route, built afresh each time the route is shown (so
// it starts from its initial state). Each route is one line in make(); a
// route whose screen has not been built yet shows a placeholder.
namespace RootScreens {

QWidget* make(Route route, const ScreenContext& context, QWidget* parent);

// The stand-in for a route without its screen.
QWidget* placeholder(Route route, QWidget* parent);

}  // namespace RootScreens
}  // namespace penwold
