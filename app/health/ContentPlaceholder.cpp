/*
 * Lays out a centred column that set() fills and setAction() can extend with a button. The labels
 * exist from construction, while the button is made at the first request; Qt's parent ownership
 * deletes them all with the widget.
 */
#include "app/health/ContentPlaceholder.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/Symbols.h"
#include "app/shell/Theme.h"

namespace penwold {

ContentPlaceholder::ContentPlaceholder(QWidget* parent)
    : QWidget(parent), symbol_(new QLabel(this)), title_(new QLabel(this)), description_(new QLabel(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 24, 20, 24);
  column->setSpacing(8);
  // This stretch and the one at the end share the spare height equally, which keeps the content in
  // the middle.
  column->addStretch(1);
  column->addWidget(symbol_, 0, Qt::AlignHCenter);
  column->addWidget(title_, 0, Qt::AlignHCenter);
  column->addWidget(description_);
  column->addStretch(1);
  title_->setObjectName(QStringLiteral("placeholderTitle"));
  description_->setObjectName(QStringLiteral("placeholderDescription"));
  title_->setAlignment(Qt::AlignHCenter);
  description_->setAlignment(Qt::AlignHCenter);
  description_->setWordWrap(true);
  Theme::style(*title_, Theme::TextStyle::title3);
  // Comes after Theme::style so that the bold font is the one that stays.
  title_->setFont(Theme::font(Theme::TextStyle::title3, QFont::Bold));
  Theme::style(*description_, Theme::TextStyle::callout, Theme::Tint::secondary);
}

void ContentPlaceholder::set(const QString& title, const QString& symbol, const QString& description) {
  // Hiding the label also frees its place in the column; an old pixmap may remain in it, unseen.
  symbol_->setVisible(!symbol.isEmpty());
  if (!symbol.isEmpty()) symbol_->setPixmap(Symbols::pixmap(symbol, Theme::Tint::secondary, 40));
  title_->setText(title);
  description_->setText(description);
  description_->setVisible(!description.isEmpty());
}

QPushButton* ContentPlaceholder::setAction(const QString& text) {
  // Later calls only change the text and return the same button, so a caller that connects after
  // each call adds another connection.
  if (!action_) {
    action_ = new QPushButton(this);
    action_->setDefault(true);  // the prominent style
    // The cast holds because the constructor installs a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(layout());
    // Goes in before the closing stretch: with five items the index is 4, just below the
    // description.
    column->insertWidget(column->count() - 1, action_, 0, Qt::AlignHCenter);
  }
  action_->setText(text);
  return action_;
}

QString ContentPlaceholder::title() const { return title_->text(); }
QString ContentPlaceholder::description() const { return description_->text(); }

}  // namespace penwold
