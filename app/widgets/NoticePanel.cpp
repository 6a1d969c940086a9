/*
 * Lays out an icon, two texts and a button once, then lets set() swap their contents for each
 * notice. The panel paints no background itself: set() records the fill through Theme::fill and
 * the application's style draws it behind the frame.
 */
#include "app/widgets/NoticePanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"

namespace penwold {

NoticePanel::NoticePanel(QWidget* parent)
    : QFrame(parent), icon_(new QLabel(this)), title_(new QLabel(this)), detail_(new QLabel(this)),
      button_(new QPushButton(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  icon_->setFixedSize(20, 20);
  row->addWidget(icon_, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  title_->setWordWrap(true);
  title_->setFont(Theme::font(Theme::TextStyle::headline));
  detail_->setWordWrap(true);
  detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Theme::style(*detail_, Theme::TextStyle::callout, Theme::Tint::secondary);
  column->addWidget(title_);
  column->addWidget(detail_);
  column->addWidget(button_, 0, Qt::AlignLeft);
  row->addLayout(column, 1);
  // Passes the click on as the panel's own signal, so screens need not connect to the inner
  // button.
  connect(button_, &QPushButton::clicked, this, &NoticePanel::buttonClicked);
}

// Visibility is decided anew on each call, so a notice without a button hides the one an earlier
// notice showed. An unknown tint gives the primary colour for both icon and fill.
void NoticePanel::set(const QString& symbol, const QString& tint, const QString& title, const QString& detail,
                      const QString& button) {
  const QColor color = Theme::color(tint);
  icon_->setPixmap(Symbols::pixmap(symbol, color, 20, devicePixelRatioF()));
  title_->setText(title);
  detail_->setText(detail);
  detail_->setVisible(!detail.isEmpty());
  button_->setText(button);
  button_->setVisible(!button.isEmpty());
  Theme::fill(*this, Theme::tintNamed(tint).value_or(Theme::Tint::primary), 0.10, 8);
  setAccessibleName(title);
}

QString NoticePanel::title() const {
  return title_->text();
}

QString NoticePanel::detail() const {
  return detail_->text();
}

}  // namespace penwold
