#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include "app/theme/Theme.h"

namespace penwold {

// The symbol set: our own SVG icons under ":/symbols/<name>.svg", named after
// the symbol names the screens use ("checkmark.circle.fill" keeps its dots).
// The drawings use currentColor, which the loader replaces by the tint, so
// one drawing serves every colour.
namespace Symbols {

// Whether the set has a drawing of that name.
bool exists(const QString& name);

// Every name of the set, sorted.
QStringList names();

// The symbol drawn in `tint` at any size; an empty icon for a name the set
// does not have (the screen then shows no symbol rather than a wrong one).
QIcon icon(const QString& name, Theme::Tint tint = Theme::Tint::primary);
QIcon icon(const QString& name, const QColor& color);
// The same drawn in `selectedTint` where the icon shows as selected (on a
// selected row's fill).
QIcon icon(const QString& name, Theme::Tint tint, Theme::Tint selectedTint);

// The symbol as a square picture of `size` device-independent pixels; a
// null pixmap for an unknown name.
QPixmap pixmap(const QString& name, Theme::Tint tint, int size = Theme::symbolSize, qreal devicePixelRatio = 1.0);
QPixmap pixmap(const QString& name, const QColor& color, int size = Theme::symbolSize, qreal devicePixelRatio = 1.0);

}  // namespace Symbols
}  // namespace penwold
