#pragma once

#include <QProxyStyle>

namespace penwold {

// The app's style: Fusion, drawn with the theme's palette, plus the looks a
// widget asks for by name (Theme::tint, Theme::fill, Theme::prominent), so
// that screens never build palettes or colour strings of their own.
// - A tinted widget gets the tint as its text colour in the Active and
//   Inactive groups and a faded tint in the Disabled group.
// - A filled frame gets a rounded background of its tint.
// - A prominent button, a dialog's default button and the chosen segment of
//   a picker are filled with the accent colour with light text; disabled,
//   the fill turns grey.
class ThemeStyle final : public QProxyStyle {
  Q_OBJECT

 public:
  ThemeStyle();

  QPalette standardPalette() const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void polish(QWidget* widget) override;
  void polish(QPalette& palette) override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;

  // Whether a push button is drawn filled with the accent colour.
  static bool drawsFilled(const QWidget* widget, const QStyleOption* option);
};

}  // namespace penwold
