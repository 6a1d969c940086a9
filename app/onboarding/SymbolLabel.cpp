/*
 * Lays out a fixed-size icon beside a wrapping text and restyles both on each set(). The symbol
 * and tint names are kept for the getters, while the text lives in its label alone.
 */
#include "app/onboarding/SymbolLabel.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/shell/Symbols.h"

namespace penwold {

SymbolLabel::SymbolLabel(QWidget* parent, Theme::TextStyle style)
    : QWidget(parent), style_(style), icon_(new QLabel(this)), text_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  icon_->setFixedSize(Theme::symbolSize, Theme::symbolSize);
  row->addWidget(icon_, 0, Qt::AlignTop);
  text_->setWordWrap(true);
  // Plain text shows characters such as "<" literally instead of reading them as markup.
  text_->setTextFormat(Qt::PlainText);
  text_->setFont(Theme::font(style_));
  row->addWidget(text_, 1);
}

void SymbolLabel::set(const QString& symbol, const QString& tint, const QString& text, QFont::Weight weight,
                      bool tintText) {
  symbol_ = symbol;
  tint_ = tint;
  const QColor color = Theme::color(tint);
  // The pixmap is drawn for the pixel ratio at the time of this call.
  icon_->setPixmap(Symbols::pixmap(symbol, color, Theme::symbolSize, devicePixelRatioF()));
  text_->setText(text);
  text_->setFont(Theme::font(style_, weight));
  QPalette palette = text_->palette();
  // Untinted text takes the widget's own colour explicitly, so a tint from an earlier set() does
  // not linger.
  palette.setColor(QPalette::WindowText, tintText ? color : QWidget::palette().color(QPalette::WindowText));
  text_->setPalette(palette);
  setAccessibleName(text);
}

void SymbolLabel::setSelectable(bool selectable) {
  text_->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                            : Qt::NoTextInteraction);
}

QString SymbolLabel::text() const {
  return text_->text();
}

}  // namespace penwold
