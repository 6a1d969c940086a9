#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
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

// onAccent is the text on an accent fill (a sent message, a prominent button).
enum class Tint { primary, secondary, tertiary, quaternary, accent, green, orange, red, yellow, blue, purple, gray, onAccent };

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

// The colour a tint fades to on a disabled widget.
QColor disabled(const QColor& color);

// The application's palette: every role the screens use, in the Active,
// Inactive and Disabled groups (disabled text is faded, so a disabled
// control looks disabled).
QPalette palette();
// `base` with its text roles (WindowText, Text, ButtonText) in a tint: the
// tint in the Active and Inactive groups, faded in the Disabled group.
QPalette tinted(const QPalette& base, Tint tint);

// Sets the application's font, style (ThemeStyle) and palette; the program
// and the tests call it once after constructing QApplication.
void apply(QApplication& app);

// Sets a widget's font to a style and its text colour to a tint.
void style(QWidget& widget, TextStyle style, std::optional<Tint> tint = std::nullopt);
// Names the tint of a widget's text (none: the palette's own); the style
// gives it the colours.
void tint(QWidget& widget, std::optional<Tint> tint);
// The tint a widget was given, if any.
std::optional<Tint> tintOf(const QWidget& widget);
// A rounded background of a tint at an opacity behind a frame (a QFrame or
// a QLabel), drawn by the style, with a one-pixel outline in `border` if
// given; opacity 0 leaves the outline alone.
void fill(QWidget& widget, Tint tint, double opacity, int radius, std::optional<Tint> border = std::nullopt);

// Gives a button the prominent style (filled with the accent colour, white
// text) without making it the dialog's default: a prominent button is not
// pressed by the Return key unless its screen says so. A default button is
// drawn the same way.
void prominent(QAbstractButton& button);

// The names of the properties the style reads.
inline constexpr const char* tintProperty = "themeTint";
inline constexpr const char* fillProperty = "themeFill";
inline constexpr const char* fillOpacityProperty = "themeFillOpacity";
inline constexpr const char* fillRadiusProperty = "themeFillRadius";
inline constexpr const char* fillBorderProperty = "themeFillBorder";
inline constexpr const char* prominentProperty = "themeProminent";

// Spacing and sizes that more than one screen uses.
inline constexpr int sidebarWidth = 210;
inline constexpr int symbolSize = 16;

}  // namespace Theme
}  // namespace penwold
