#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace penwold {

// Fonts, colours and symbols of the reading screens, in one place so that
// measuring and drawing agree. Sizes in device-independent pixels.
namespace ReadingStyle {

QFont body();
QFont callout();
QFont caption();
QFont caption2();
QFont caption2Medium();
QFont title3();
QFont monospacedCallout();

QColor accent();
QColor quaternaryFill();
QColor secondaryText();
QColor errorText();

// The symbol ":/symbols/<name>.svg"; an empty icon while the set lacks it.
QIcon symbol(const QString& name);

}  // namespace ReadingStyle
}  // namespace penwold
