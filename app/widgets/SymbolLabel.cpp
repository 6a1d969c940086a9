/*
 * Builds a row of two labels, a pixmap and a text, once in the constructor and refills both on
 * each set(). The constructor fixes the text style and whether the text wraps; set() may replace
 * the style for one call only, as style_ stays unchanged. Layout decisions follow wraps_ in both
 * places.
 */
#include "app/widgets/SymbolLabel.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

#include "app/theme/Symbols.h"

namespace penwold {

SymbolLabel::SymbolLabel(QWidget* parent, Theme::TextStyle style, bool wraps)
    : QWidget(parent), style_(style), wraps_(wraps), icon_(new QLabel(this)), text_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(wraps_ ? 8 : 5);
  const Qt::Alignment alignment = wraps_ ? Qt::AlignTop : Qt::AlignVCenter;
  row->addWidget(icon_, 0, alignment);
  // No alignment lets the wrapping text fill its cell.
  row->addWidget(text_, 1, wraps_ ? Qt::Alignment() : alignment);
  icon_->setObjectName(QStringLiteral("symbol"));
  text_->setObjectName(QStringLiteral("text"));
  if (wraps_) {
    icon_->setFixedSize(Theme::symbolSize, Theme::symbolSize);
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::PlainText);
  }
  text_->setFont(Theme::font(style_));
}

void SymbolLabel::set(const QString& text, const QString& symbol, const QString& tint,
                      std::optional<Theme::TextStyle> style, std::optional<QFont::Weight> weight, bool tintText) {
  // Kept by name for the accessors, since the pixmap can't give them back.
  symbol_ = symbol;
  tint_ = tint;
  const QColor color = Theme::color(tint);
  const Theme::TextStyle shown = style.value_or(style_);
  const QFont font = weight ? Theme::font(shown, *weight) : Theme::font(shown);
  // A one-line label's symbol follows the text's size; a wrapping one keeps
  // the standard size beside its first line.
  const int size = wraps_ ? Theme::symbolSize : std::max(12, QFontMetrics(font).height() - 2);
  icon_->setPixmap(Symbols::pixmap(symbol, color, size, devicePixelRatioF()));
  icon_->setFixedSize(size, size);
  text_->setFont(font);
  Theme::tint(*text_, tintText ? Theme::tintNamed(tint) : std::nullopt);
  text_->setText(text);
  // The symbol is only a pixmap, so the text alone names the widget.
  setAccessibleName(text);
}

QString SymbolLabel::text() const { return text_->text(); }

void SymbolLabel::setSelectable(bool selectable) {
  text_->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                            : Qt::NoTextInteraction);
}

}  // namespace penwold
