/*
 * Supplies the fonts, colours and palette of the application and marks widgets with styling
 * wishes. apply() installs font, style and palette for the whole program. The per-widget functions
 * mostly store dynamic properties, with tints written by name, and then ask for a restyle or a
 * repaint. kNames is the shared dictionary: nameOf() writes a tint as text and tintNamed() reads
 * it back, so both directions must know every tint in use.
 */
#include "app/theme/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <utility>

#include "app/theme/ThemeStyle.h"

namespace penwold::Theme {
namespace {

// A text style's size in pixels, not points, so it does not vary with the screen's logical DPI.
struct Scale {
  int pixels;
  QFont::Weight weight;
};

// Sizes follow the desktop scale the screens were drawn for: body 13, the
// titles above it, callout and captions below.
Scale scaleOf(TextStyle style) {
  switch (style) {
    case TextStyle::largeTitle: return {26, QFont::Normal};
    case TextStyle::title: return {22, QFont::Normal};
    case TextStyle::title2: return {17, QFont::Normal};
    case TextStyle::title3: return {15, QFont::Normal};
    case TextStyle::headline: return {13, QFont::Bold};
    case TextStyle::body: return {13, QFont::Normal};
    case TextStyle::callout: return {12, QFont::Normal};
    case TextStyle::subheadline: return {11, QFont::Normal};
    case TextStyle::footnote: return {10, QFont::Normal};
    case TextStyle::caption: return {10, QFont::Normal};
    case TextStyle::caption2: return {10, QFont::Normal};
  }
  // Reached only for a value outside the enum; it equals the body style.
  return {13, QFont::Normal};
}

QFont fontOf(const char* family, TextStyle style) {
  const Scale scale = scaleOf(style);
  QFont f(QString::fromLatin1(family));
  f.setPixelSize(scale.pixels);
  f.setWeight(scale.weight);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

// Grey has two spellings, and both are understood when reading. nameOf() takes the first match, so
// "gray" has to stay ahead of "grey" to remain the stored form. A tint missing here would have an
// empty name, which tint() treats as no tint.
const std::array<std::pair<const char*, Tint>, 14> kNames{{
    {"primary", Tint::primary},
    {"secondary", Tint::secondary},
    {"tertiary", Tint::tertiary},
    {"quaternary", Tint::quaternary},
    {"accent", Tint::accent},
    {"green", Tint::green},
    {"orange", Tint::orange},
    {"red", Tint::red},
    {"yellow", Tint::yellow},
    {"blue", Tint::blue},
    {"purple", Tint::purple},
    {"gray", Tint::gray},
    {"grey", Tint::gray},
    {"onAccent", Tint::onAccent},
}};

}  // namespace

QFont font(TextStyle style) {
  return fontOf(fontFamily, style);
}

QFont monospacedFont(TextStyle style) {
  QFont f = fontOf(monospaceFamily, style);
  // Replaces the SansSerif hint from fontOf(), so that a missing family falls back to a
  // fixed-width font.
  f.setStyleHint(QFont::Monospace);
  return f;
}

QFont font(TextStyle style, QFont::Weight weight) {
  QFont f = font(style);
  f.setWeight(weight);
  return f;
}

QColor color(Tint tint) {
  // The hierarchical text styles are the primary colour at falling opacity,
  // so they read the same on any background.
  switch (tint) {
    case Tint::primary: return QColor(0x1d, 0x1d, 0x1f);
    // The fourth number is alpha out of 255: 0x99 is 60 %, and 0x4d and 0x2e below are about 30 %
    // and 18 %.
    case Tint::secondary: return QColor(0x3c, 0x3c, 0x43, 0x99);
    case Tint::tertiary: return QColor(0x3c, 0x3c, 0x43, 0x4d);
    case Tint::quaternary: return QColor(0x3c, 0x3c, 0x43, 0x2e);
    case Tint::accent: return QColor(0x00, 0x7a, 0xff);
    case Tint::green: return QColor(0x28, 0xa7, 0x45);
    case Tint::orange: return QColor(0xf0, 0x8c, 0x00);
    case Tint::red: return QColor(0xe0, 0x32, 0x2b);
    case Tint::yellow: return QColor(0xe6, 0xb8, 0x00);
    case Tint::blue: return QColor(0x00, 0x7a, 0xff);
    case Tint::purple: return QColor(0xaf, 0x52, 0xde);
    case Tint::gray: return QColor(0x8e, 0x8e, 0x93);
    case Tint::onAccent: return QColor(Qt::white);
  }
  return QColor(0x1d, 0x1d, 0x1f);
}

// The match is exact and case-sensitive: "red" is found, "Red" is not. An empty name gives
// nothing, which is how tintOf() reports an untinted widget.
std::optional<Tint> tintNamed(const QString& name) {
  for (const auto& [text, tint] : kNames)
    if (name == QLatin1String(text)) return tint;
  return std::nullopt;
}

QColor color(const QString& name) {
  // An unknown name falls back to the primary colour, so the caller cannot tell it from "primary";
  // use tintNamed() where that matters.
  return color(tintNamed(name).value_or(Tint::primary));
}

QColor color(Tint tint, double opacity) {
  QColor c = color(tint);
  // Scales the tint's own alpha instead of replacing it: tertiary at 0.5 ends at about 0.15. The
  // product must stay within 0 to 1, the range setAlphaF accepts.
  c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
  return c;
}

QColor disabled(const QColor& color) {
  // Faded to a third of its strength, so it reads as out of reach on the
  // light window and on a filled button alike.
  QColor c = color;
  // Relative to the colour's own alpha, so a translucent colour fades further: secondary goes from
  // 0.6 to 0.21.
  c.setAlphaF(static_cast<float>(c.alphaF() * 0.35));
  return c;
}

QPalette palette() {
  // This constructor derives the roles not set below, such as the light and dark shades, from the
  // button and window colours.
  QPalette p(QColor(0xe8, 0xe8, 0xed), QColor(0xf5, 0xf5, 0xf7));
  const QColor primary = color(Tint::primary);
  const QColor accent = color(Tint::accent);
  // Active and inactive get the same colours, so a selection keeps its look when the window loses
  // focus.
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Window, QColor(0xf5, 0xf5, 0xf7));
    p.setColor(group, QPalette::Base, Qt::white);
    p.setColor(group, QPalette::AlternateBase, QColor(0xf2, 0xf2, 0xf4));
    p.setColor(group, QPalette::Button, QColor(0xfb, 0xfb, 0xfd));
    p.setColor(group, QPalette::WindowText, primary);
    p.setColor(group, QPalette::Text, primary);
    p.setColor(group, QPalette::ButtonText, primary);
    p.setColor(group, QPalette::PlaceholderText, color(Tint::tertiary));
    p.setColor(group, QPalette::Highlight, accent);
    p.setColor(group, QPalette::HighlightedText, Qt::white);
    p.setColor(group, QPalette::Link, accent);
    p.setColor(group, QPalette::ToolTipBase, Qt::white);
    p.setColor(group, QPalette::ToolTipText, primary);
  }
  // Disabled: the same surfaces, faded text, a grey selection.
  p.setColor(QPalette::Disabled, QPalette::Window, QColor(0xf5, 0xf5, 0xf7));
  p.setColor(QPalette::Disabled, QPalette::Base, QColor(0xf7, 0xf7, 0xf9));
  p.setColor(QPalette::Disabled, QPalette::AlternateBase, QColor(0xf2, 0xf2, 0xf4));
  p.setColor(QPalette::Disabled, QPalette::Button, QColor(0xf2, 0xf2, 0xf4));
  // All six roles share one faded primary, so a disabled link loses its accent colour and disabled
  // placeholder text looks like other disabled text.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText,
                          QPalette::Link, QPalette::ToolTipText})
    p.setColor(QPalette::Disabled, role, disabled(primary));
  p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0xc7, 0xc7, 0xcc));
  p.setColor(QPalette::Disabled, QPalette::HighlightedText, QColor(0xf8, 0xf8, 0xfa));
  p.setColor(QPalette::Disabled, QPalette::ToolTipBase, Qt::white);
  return p;
}

// Changes only the three text roles of a copy; backgrounds, highlight and links stay as in the
// base. The disabled group gets the faded tint, so a tinted widget still shows that it is
// disabled.
QPalette tinted(const QPalette& base, Tint tint) {
  QPalette p = base;
  const QColor c = color(tint);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Active, role, c);
    p.setColor(QPalette::Inactive, role, c);
    p.setColor(QPalette::Disabled, role, disabled(c));
  }
  return p;
}

void apply(QApplication& app) {
  app.setFont(font(TextStyle::body));
  // The style takes the theme's palette as its standard one.
  QApplication::setStyle(new ThemeStyle);
  // Comes after setStyle(), so the theme's palette is the one left in force.
  app.setPalette(palette());
}

namespace {

QString nameOf(Tint tint) {
  for (const auto& [text, t] : kNames)
    if (t == tint) return QString::fromLatin1(text);
  return {};
}

// Lets the style see a property that changed after the widget was polished.
void repolish(QWidget& widget) {
  // A widget not yet polished is skipped because Qt polishes it before it is first shown, and the
  // style sees the property then.
  if (widget.testAttribute(Qt::WA_WState_Polished)) widget.style()->polish(&widget);
  widget.update();
}

}  // namespace

void style(QWidget& widget, TextStyle textStyle, std::optional<Tint> tint) {
  widget.setFont(font(textStyle));
  // Without a tint the widget keeps the one it has, whereas tint() called with nothing clears it.
  // The qualification is needed because the parameter hides the function of the same name.
  if (tint) Theme::tint(widget, tint);
}

void tint(QWidget& widget, std::optional<Tint> tint) {
  const QString name = tint ? nameOf(*tint) : QString();
  // Spares the restyle when nothing changes. A missing property reads as an empty string, so
  // clearing an untinted widget also ends here.
  if (widget.property(tintProperty).toString() == name) return;
  // Setting an invalid QVariant removes a dynamic property altogether.
  widget.setProperty(tintProperty, name.isEmpty() ? QVariant() : QVariant(name));
  repolish(widget);
}

std::optional<Tint> tintOf(const QWidget& widget) {
  return tintNamed(widget.property(tintProperty).toString());
}

// Each call describes the whole fill: the properties are all written again, and leaving out the
// border removes an earlier one. Unlike tint(), it asks only for a repaint, not for a new polish.
void fill(QWidget& widget, Tint tint, double opacity, int radius, std::optional<Tint> border) {
  widget.setProperty(fillProperty, nameOf(tint));
  widget.setProperty(fillBorderProperty, border ? QVariant(nameOf(*border)) : QVariant());
  widget.setProperty(fillOpacityProperty, opacity);
  widget.setProperty(fillRadiusProperty, radius);
  widget.update();
}

void prominent(QAbstractButton& button) {
  if (auto* push = qobject_cast<QPushButton*>(&button)) {
    // In a dialog, a default or auto-default push button is pressed by Enter, so a prominent look
    // alone does not give a button that role. A caller that wants it must call setDefault(true)
    // after this function.
    push->setDefault(false);
    push->setAutoDefault(false);
  }
  button.setProperty(prominentProperty, true);
  repolish(button);
}

}  // namespace penwold::Theme
