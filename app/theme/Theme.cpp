#include "app/theme/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <utility>

namespace penwold::Theme {
namespace {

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

const std::array<std::pair<const char*, Tint>, 13> kNames{{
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
}};

}  // namespace

QFont font(TextStyle style) {
  return fontOf(fontFamily, style);
}

QFont monospacedFont(TextStyle style) {
  QFont f = fontOf(monospaceFamily, style);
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
  }
  return QColor(0x1d, 0x1d, 0x1f);
}

std::optional<Tint> tintNamed(const QString& name) {
  for (const auto& [text, tint] : kNames)
    if (name == QLatin1String(text)) return tint;
  return std::nullopt;
}

QColor color(const QString& name) {
  return color(tintNamed(name).value_or(Tint::primary));
}

QColor color(Tint tint, double opacity) {
  QColor c = color(tint);
  c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
  return c;
}

void apply(QApplication& app) {
  app.setFont(font(TextStyle::body));
  QPalette palette = app.palette();
  palette.setColor(QPalette::Window, QColor(0xf5, 0xf5, 0xf7));
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, QColor(0xf2, 0xf2, 0xf4));
  palette.setColor(QPalette::WindowText, color(Tint::primary));
  palette.setColor(QPalette::Text, color(Tint::primary));
  palette.setColor(QPalette::ButtonText, color(Tint::primary));
  palette.setColor(QPalette::PlaceholderText, color(Tint::tertiary));
  palette.setColor(QPalette::Highlight, color(Tint::accent));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, color(Tint::accent));
  app.setPalette(palette);
}

void style(QWidget& widget, TextStyle textStyle, std::optional<Tint> tint) {
  widget.setFont(font(textStyle));
  if (tint) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color(*tint));
    palette.setColor(QPalette::Text, color(*tint));
    widget.setPalette(palette);
  }
}

void prominent(QAbstractButton& button) {
  if (auto* push = qobject_cast<QPushButton*>(&button)) {
    push->setDefault(false);
    push->setAutoDefault(false);
  }
  const QColor accent = color(Tint::accent);
  button.setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: white; border: 1px solid %2; border-radius: 5px;"
                     " padding: 4px 12px; }"
                     "QPushButton:pressed { background: %2; }"
                     "QPushButton:disabled { background: %3; border-color: %3; }")
          .arg(accent.name(), accent.darker(120).name(), color(Tint::gray).name()));
}

}  // namespace penwold::Theme
