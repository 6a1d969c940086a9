#pragma once

#include <QString>

#include <optional>

#include "app/theme/Theme.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QLayout;
class QVBoxLayout;
class QWidget;

namespace penwold {

// The small pieces the health, coverage and menu-bar screens build from.
namespace HealthWidgets {

// A plain-text label in a text style and tint, named for tests.
QLabel* text(QWidget* parent, const QString& value, Theme::TextStyle style,
             std::optional<Theme::Tint> tint = std::nullopt, const QString& name = {}, bool wrap = false);

// A horizontal rule.
QFrame* divider(QWidget* parent);

// A filled circle of `size` in a tint name; its "tint" property holds the
// name. Hidden from accessibility.
QLabel* dot(QWidget* parent, const QString& tint, int size);
// Repaints such a dot in another tint.
void setDotTint(QLabel* dot, const QString& tint);

// Empties a layout whose widgets are rebuilt on each redraw. The widgets go
// later, not now: the press of a button among them may be what redraws.
void clearLater(QLayout* layout);

// A screen that scrolls: a column inset 20 with 18 between items, headed by
// a row with `title` in bold title 2 and a flexible space, to which the
// caller adds its controls.
struct ScrollingPage {
  QWidget* page;
  QVBoxLayout* column;
  QHBoxLayout* header;
};
ScrollingPage scrollingPage(QWidget& screen, const QString& title);

}  // namespace HealthWidgets
}  // namespace penwold
