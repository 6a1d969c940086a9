#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

class QAbstractButton;
class QApplication;
class QWidget;

namespace penwold {

// The app's one type scale and palette. Screens name text styles and tints
// (view-models hand tint names such as "orange" or "secondary" to widgets);
// the values live only here so that every screen looks the same. Text is
// set in DejaVu Sans, pinned so that screenshots do not depend on the
// machine's font configuration.
namespace Theme {

enum class TextStyle {
  largeTitle,
  title,
  title2,
  title3,
  headline,
  body,
  callout,
  subheadline,
  footnote,
  caption,
  caption2
};

enum class Tint { primary, secondary, tertiary, quaternary, accent, green, orange, red, yellow, blue, purple, gray };

inline constexpr const char* fontFamily = "DejaVu Sans";
inline constexpr const char* monospaceFamily = "DejaVu Sans Mono";

// The font of a text style (pixel sizes, so that the scale holds on any
// screen density); headline is bold, the others regular.
QFont font(TextStyle style);
// The same size in the monospaced family.
QFont monospacedFont(TextStyle style);
// `font(style)` with the weight changed.
QFont font(TextStyle style, QFont::Weight weight);

QColor color(Tint tint);
// The tint a view-model names: "green", "orange", "red", "yellow", "blue",
// "purple", "gray" (or "grey"), "secondary", "tertiary", "quaternary",
// "accent", "primary"; absent for any other name.
std::optional<Tint> tintNamed(const QString& name);
// color(tintNamed(name)), the primary text colour for an unknown name.
QColor color(const QString& name);
// `color` at the given opacity (0...1), for tinted backgrounds.
QColor color(Tint tint, double opacity);

// Sets the application's font and palette; the program and the tests call
// it once after constructing QApplication.
void apply(QApplication& app);

// Sets a widget's font to a style and its text colour to a tint.
void style(QWidget& widget, TextStyle style, std::optional<Tint> tint = std::nullopt);

// Gives a button the prominent style (filled with the accent colour, white
// text) without making it the dialog's default: a prominent button is not
// pressed by the Return key unless its screen says so.
void prominent(QAbstractButton& button);

// Spacing and sizes that more than one screen uses.
inline constexpr int sidebarWidth = 210;
inline constexpr int symbolSize = 16;

}  // namespace Theme
}  // namespace penwold
