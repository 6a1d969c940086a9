#pragma once

#include <QString>

class QWidget;

namespace penwold::test {

// Saves a picture of `widget` as <build>/screenshots/<name>.png and returns
// the file's path. Screens are looked at by people after a test run; the
// tests never compare pixels.
QString saveScreenshot(QWidget& widget, const QString& name);

}  // namespace penwold::test
