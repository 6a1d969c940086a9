/*
 * Draws the application on top of Fusion and turns the names kept as widget properties into looks.
 * Text tints take effect in polish(), which writes a palette onto the widget; fills and prominent
 * buttons take effect in drawControl(), which reads the properties while painting. A changed tint
 * therefore needs the widget polished again, while a changed fill needs just a repaint.
 */
#include "app/theme/ThemeStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include "app/theme/Theme.h"

namespace penwold {
namespace {

// Marks a palette the style set, so that taking the tint away restores the
// inherited one.
constexpr const char* kTintedBy = "themeTintedPalette";

// Enabled is tested first, so a disabled control in the active window resolves to Disabled, not
// Active.
QPalette::ColorGroup groupOf(const QStyleOption* option) {
  if (!(option->state & QStyle::State_Enabled)) return QPalette::Disabled;
  return (option->state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
}

}  // namespace

ThemeStyle::ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
  setObjectName(QStringLiteral("penwold"));
}

QPalette ThemeStyle::standardPalette() const { return Theme::palette(); }

void ThemeStyle::polish(QPalette& palette) { palette = Theme::palette(); }

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
  // The fill of a selected row already marks it; the base style's focus
  // frame would shade its text part apart from its symbol.
  if (element == PE_FrameFocusRect && option && (option->state & State_Item) && (option->state & State_Selected))
    return;
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ThemeStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  if (!widget) return;
  const std::optional<Theme::Tint> tint = Theme::tintOf(*widget);
  if (tint) {
    const QWidget* parent = widget->parentWidget();
    // Starting from the parent's palette, not the widget's own, keeps repeated polishing from
    // building on an earlier tint.
    const QPalette base = parent ? parent->palette() : QApplication::palette(widget);
    widget->setPalette(Theme::tinted(base, *tint));
    widget->setProperty(kTintedBy, true);
  } else if (widget->property(kTintedBy).toBool()) {
    widget->setProperty(kTintedBy, QVariant());
    // A default-constructed palette sets no roles, so the widget inherits again. The mark limits
    // this to palettes set above; one that a screen set itself stays.
    widget->setPalette(QPalette());
  }
}

// A flat button stays plain even when prominent or default. Without an option the checked state is
// unknown, so it cannot count.
bool ThemeStyle::drawsFilled(const QWidget* widget, const QStyleOption* option) {
  const auto* button = qobject_cast<const QPushButton*>(widget);
  if (!button || button->isFlat()) return false;
  if (button->property(Theme::prominentProperty).toBool() || button->isDefault()) return true;
  // The chosen segment of a picker: clearly apart from the focused one,
  // which keeps the plain look with a focus ring.
  return button->isCheckable() && option && (option->state & State_On);
}

void ThemeStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
  if ((element == CE_PushButtonBevel || element == CE_PushButtonLabel) && drawsFilled(widget, option)) {
    const QPalette::ColorGroup group = groupOf(option);
    if (element == CE_PushButtonBevel) {
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      QColor fill = option->palette.color(group, QPalette::Highlight);
      // darker(115) divides the brightness by 1.15: a value of 230 becomes 200 while the button is
      // held down.
      if (option->state & State_Sunken) fill = fill.darker(115);
      QPainterPath shape;
      shape.addRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
      painter->fillPath(shape, fill);
      painter->restore();
      return;
    }
    if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
      QStyleOptionButton light(*button);
      // The option is const, so a copy carries the light text colour to the base style. setColor
      // without a group covers all three groups, whichever one the base style reads.
      light.palette.setColor(QPalette::ButtonText, option->palette.color(group, QPalette::HighlightedText));
      QProxyStyle::drawControl(element, &light, painter, widget);
      return;
    }
  }
  // There is no return in this branch: the base style still draws the frame's own shape over the
  // fill.
  if (element == CE_ShapedFrame && widget) {
    const std::optional<Theme::Tint> fill = Theme::tintNamed(widget->property(Theme::fillProperty).toString());
    if (fill) {
      const double opacity = widget->property(Theme::fillOpacityProperty).toDouble();
      const int radius = widget->property(Theme::fillRadiusProperty).toInt();
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      QPainterPath shape;
      shape.addRoundedRect(QRectF(widget->rect()), radius, radius);
      painter->fillPath(shape, Theme::color(*fill, opacity));
      if (const auto border = Theme::tintNamed(widget->property(Theme::fillBorderProperty).toString())) {
        QPainterPath outline;
        // Half a pixel inwards puts the one-pixel pen on whole pixels: on a widget 100 wide, the
        // left edge at 0.5 covers 0 to 1 and the right edge at 99.5 covers 99 to 100.
        outline.addRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter->strokePath(outline, QPen(Theme::color(*border), 1));
      }
      painter->restore();
    }
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

}  // namespace penwold
