/*
 * Draws the SVG symbols from the resources in a requested colour. icon() wraps a name and its
 * colours in an icon engine that loads and tints the drawing on first paint and then draws it at
 * whatever size is asked; pixmap() runs the same engine once into a bitmap. The public functions
 * check exists() first, so an unknown name gives a null icon or pixmap.
 */
#include "app/theme/Symbols.h"

#include <QDir>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>
#include <optional>

namespace penwold::Symbols {
namespace {

QString pathOf(const QString& name) {
  return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

// The drawing with currentColor replaced by the colour (opacity applied
// when painting, since SVG colours here carry no alpha).
QByteArray tintedSource(const QString& name, const QColor& color) {
  // HexRgb leaves out the alpha, which paint() applies instead. A file that does not open yields
  // empty bytes, which make the renderer invalid, and paint() then draws nothing.
  QFile file(pathOf(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray source = file.readAll();
  source.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
  return source;
}

// Holds up to two parsed drawings, one per colour, each made when first needed. The colours are
// fixed at construction, so a parsed drawing never goes stale.
class TintedSymbolEngine final : public QIconEngine {
 public:
  // `selected`: the colour on a selected row (the same when none).
  TintedSymbolEngine(QString name, QColor color, std::optional<QColor> selected = std::nullopt)
      : name_(std::move(name)), color_(std::move(color)), selected_(std::move(selected)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const bool inSelected = mode == QIcon::Selected && selected_;
    // A reference to the member, so that the renderer created below is kept for later paints.
    std::unique_ptr<QSvgRenderer>& renderer = inSelected ? selectedRenderer_ : renderer_;
    const QColor& color = inSelected ? *selected_ : color_;
    if (!renderer) renderer = std::make_unique<QSvgRenderer>(tintedSource(name_, color));
    if (!renderer->isValid()) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    qreal opacity = color.alphaF();
    if (mode == QIcon::Disabled) opacity *= 0.35;
    // Multiplied into the painter's opacity, so a fade set by the caller still counts. A colour
    // with alpha 0.6 in a disabled icon is painted at 0.6 * 0.35 = 0.21.
    painter->setOpacity(painter->opacity() * opacity);
    // Square drawings, centred in a rectangle of any shape.
    const int side = std::min(rect.width(), rect.height());
    // In a 30 by 20 rectangle the side is 20 and the drawing starts 5 pixels in from the left.
    const QRect square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
    renderer->render(painter, square);
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap out(size);
    // A new QPixmap has undefined contents, so it must be cleared before the symbol is drawn over
    // it.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return out;
  }

  // The copy gets the name and colours but no renderers; it parses the drawing again when it first
  // paints.
  QIconEngine* clone() const override { return new TintedSymbolEngine(name_, color_, selected_); }
  QString key() const override { return QStringLiteral("penwold-symbol"); }
  QString iconName() override { return name_; }

 private:
  QString name_;
  QColor color_;
  std::optional<QColor> selected_;
  std::unique_ptr<QSvgRenderer> renderer_;
  std::unique_ptr<QSvgRenderer> selectedRenderer_;
};

}  // namespace

bool exists(const QString& name) {
  return !name.isEmpty() && QFile::exists(pathOf(name));
}

QStringList names() {
  QStringList out;
  const QStringList files =
      QDir(QStringLiteral(":/symbols")).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
  // Cuts the four characters of ".svg", leaving a name that exists() and icon() accept.
  for (const QString& file : files) out << file.chopped(4);
  return out;
}

QIcon icon(const QString& name, Theme::Tint tint) {
  return icon(name, Theme::color(tint));
}

QIcon icon(const QString& name, const QColor& color) {
  if (!exists(name)) return {};
  // QIcon takes ownership of the engine.
  return QIcon(new TintedSymbolEngine(name, color));
}

QIcon icon(const QString& name, Theme::Tint tint, Theme::Tint selectedTint) {
  if (!exists(name)) return {};
  return QIcon(new TintedSymbolEngine(name, Theme::color(tint), Theme::color(selectedTint)));
}

QPixmap pixmap(const QString& name, Theme::Tint tint, int size, qreal devicePixelRatio) {
  return pixmap(name, Theme::color(tint), size, devicePixelRatio);
}

QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio) {
  if (!exists(name)) return {};
  // Adding 0.5 before the cast rounds to the nearest pixel: size 17 at ratio 1.5 is 25.5 and
  // becomes 26.
  const int device = static_cast<int>(size * devicePixelRatio + 0.5);
  QPixmap out(device, device);
  out.fill(Qt::transparent);
  {
    QPainter painter(&out);
    TintedSymbolEngine(name, color).paint(&painter, QRect(0, 0, device, device), QIcon::Normal, QIcon::Off);
  }
  // Set only after painting, which works in raw device pixels; with the ratio set earlier the
  // painter would scale the drawing a second time. The block above ends the painter before the
  // pixmap is changed.
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

}  // namespace penwold::Symbols
