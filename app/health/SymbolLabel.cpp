/*
 * Shows a symbol and a text side by side in one tint. Each set() replaces the whole look, working
 * out the font first because the symbol's size follows from it.
 */
#include "app/health/SymbolLabel.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/shell/Symbols.h"

namespace penwold {

SymbolLabel::SymbolLabel(QWidget* parent) : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  // The text takes the spare width, so the symbol stays at the leading edge.
  row->addWidget(text_, 1, Qt::AlignVCenter);
  icon_->setObjectName(QStringLiteral("symbol"));
  text_->setObjectName(QStringLiteral("text"));
}

void SymbolLabel::set(const QString& text, const QString& symbol, const QString& tint, Theme::TextStyle style,
                      std::optional<QFont::Weight> weight) {
  symbol_ = symbol;
  tint_ = tint;
  const QColor color = Theme::color(tint);
  const QFont font = weight ? Theme::font(style, *weight) : Theme::font(style);
  // The symbol is slightly smaller than the line, but at least 12: a height of 18 gives 16, and 13
  // gives 12.
  const int size = std::max(12, QFontMetrics(font).height() - 2);
  icon_->setPixmap(Symbols::pixmap(symbol, color, size));
  icon_->setFixedSize(size, size);
  text_->setFont(font);
  // Changes a copy of the label's palette, so its other colour roles are kept.
  QPalette palette = text_->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  text_->setPalette(palette);
  text_->setText(text);
}

QString SymbolLabel::text() const {
  return text_->text();
}

void SymbolLabel::setSelectable(bool selectable) {
  // Replaces the label's whole set of interaction flags, so links in the text are not clickable in
  // either case.
  text_->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
}

}  // namespace penwold
