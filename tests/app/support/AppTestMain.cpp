// The main of every app test: one QApplication on the offscreen platform with
// a pinned locale and zone, then GoogleTest. QtTest's helpers (QTest::keyClick,
// QSignalSpy, ...) are used inside the GoogleTest cases.
#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TZ", "UTC", 1);
  tzset();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QApplication app(argc, argv);
  QApplication::setApplicationName("Penwold");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
