/*
 * Stacks a symbol, a title and perhaps a description between two equal stretches, which keep the
 * group vertically centred. The constructor also prepares a hidden, empty button row, which
 * addButton() fills and reveals.
 */
#include "app/widgets/UnavailableView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"

namespace penwold {

UnavailableView::UnavailableView(const QString& symbol, const QString& title, const QString& description,
                                 QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), buttons_(new QWidget(this)) {
  layout_->setSpacing(8);
  layout_->addStretch(1);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("unavailableSymbol"));
  icon->setPixmap(Symbols::pixmap(symbol, Theme::Tint::secondary, 44, devicePixelRatioF()));
  icon->setAlignment(Qt::AlignCenter);
  layout_->addWidget(icon);

  auto* titleLabel = new QLabel(title, this);
  titleLabel->setObjectName(QStringLiteral("unavailableTitle"));
  titleLabel->setFont(Theme::font(Theme::TextStyle::title2, QFont::Bold));
  titleLabel->setAlignment(Qt::AlignCenter);
  titleLabel->setWordWrap(true);
  layout_->addWidget(titleLabel);

  if (!description.isEmpty()) {
    auto* text = new QLabel(description, this);
    text->setObjectName(QStringLiteral("unavailableDescription"));
    Theme::style(*text, Theme::TextStyle::body, Theme::Tint::secondary);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    // A readable measure on a wide screen, the whole width on a narrow one.
    text->setMaximumWidth(420);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The text outweighs the side stretches 100 to 1 until it reaches its maximum. In a row 1000
    // wide it stops at 420, leaving about 290 on each side.
    row->addWidget(text, 100);
    row->addStretch(1);
    layout_->addLayout(row);
  }

  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(0, 8, 0, 0);
  row->addStretch(1);
  row->addStretch(1);
  // A hidden widget takes no room in the layout, so without buttons the row's top margin adds no
  // gap.
  buttons_->hide();
  layout_->addWidget(buttons_);
  layout_->addStretch(1);
}

QPushButton* UnavailableView::addButton(const QString& text, const QString& objectName) {
  auto* button = new QPushButton(text, buttons_);
  button->setObjectName(objectName);
  Theme::prominent(*button);
  auto* row = static_cast<QHBoxLayout*>(buttons_->layout());
  // Inserts before the closing stretch, so buttons stay centred in call order: the first goes to
  // index 1, the second to index 2.
  row->insertWidget(row->count() - 1, button);
  buttons_->show();
  return button;
}

}  // namespace penwold
