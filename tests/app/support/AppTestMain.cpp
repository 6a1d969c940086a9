// The main of every app test: one QApplication on the offscreen platform with
// a pinned locale and zone, then GoogleTest. QtTest's helpers (QTest::keyClick,
// QSignalSpy, ...) are used inside the GoogleTest cases.
#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "app/theme/Theme.h"

#include <cstdlib>
#include <ctime>

// Allocations that Qt's platform plugin, fontconfig and D-Bus keep until
// exit are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libQt6Gui.so\nleak:libQt6Core.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TZ", "UTC", 1);
  tzset();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The core formats counts with ICU, whose default follows the C library's
  // locale; a machine without en_US generated would give "C" (no grouping).
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Penwold");
  // Every screen is pictured with the app's own style, palette and fonts.
  penwold::Theme::apply(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
