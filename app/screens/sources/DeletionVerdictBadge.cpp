/*
 * Shows a deletion verdict as a flat button holding a symbol, a title and a chevron, with detail
 * lines below it. SourcesText::badge chooses the words and tints from the copied report and
 * expanded_, and render() turns them into labels. Each press flips expanded_, renders again and
 * then emits toggled, so a listener finds the badge already in its new state.
 */
#include "app/screens/sources/DeletionVerdictBadge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/screens/sources/SourcesText.h"

namespace penwold {

DeletionVerdictBadge::DeletionVerdictBadge(const tessaly::SourceDeletionReport& report, bool expanded,
                                           QWidget* parent)
    : QWidget(parent), report_(report), expanded_(expanded) {
  setObjectName(QStringLiteral("verdictBadge"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(3);
  button_ = new QPushButton(this);
  button_->setObjectName(QStringLiteral("verdictButton"));
  button_->setFlat(true);
  button_->setCursor(Qt::PointingHandCursor);
  // The button's content is a row of labels instead of its own text, which lets each part have its
  // own font and tint. render() finds this layout again through button_->layout().
  auto* line = new QHBoxLayout(button_);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  layout->addWidget(button_, 0, Qt::AlignLeft);
  details_ = new QWidget(this);
  details_->setObjectName(QStringLiteral("verdictDetails"));
  detailsLayout_ = new QVBoxLayout(details_);
  detailsLayout_->setContentsMargins(4, 0, 0, 0);
  detailsLayout_->setSpacing(2);
  layout->addWidget(details_);
  connect(button_, &QPushButton::clicked, this, [this] {
    expanded_ = !expanded_;
    render();
    Q_EMIT toggled(expanded_);
  });
  render();
}

void DeletionVerdictBadge::render() {
  const auto badge = SourcesText::badge(report_, expanded_);
  QLayout* line = button_->layout();
  // takeAt() gives up the layout item but leaves its widget a child of the button, so both are
  // deleted. Without that, the labels of the previous state would still be drawn beneath the new
  // ones.
  while (QLayoutItem* item = line->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QColor tint = Theme::color(badge.tint);
  auto* symbol = new QLabel(button_);
  symbol->setPixmap(Symbols::pixmap(badge.symbol, tint, 14, devicePixelRatioF()));
  line->addWidget(symbol);
  auto* title = new QLabel(badge.title, button_);
  title->setObjectName(QStringLiteral("verdictTitle"));
  title->setFont(Theme::font(Theme::TextStyle::caption, QFont::Bold));
  Theme::tint(*title, Theme::tintNamed(badge.tint));
  line->addWidget(title);
  if (!badge.uniquePart.isEmpty()) {
    auto* unique = new QLabel(badge.uniquePart, button_);
    unique->setObjectName(QStringLiteral("verdictUnique"));
    Theme::style(*unique, Theme::TextStyle::caption2, Theme::Tint::secondary);
    line->addWidget(unique);
  }
  auto* chevron = new QLabel(button_);
  chevron->setObjectName(QStringLiteral("verdictChevron"));
  // The symbol's name is kept as a property, since the pixmap alone does not tell which chevron is
  // shown.
  chevron->setProperty("symbol", badge.chevron);
  chevron->setPixmap(Symbols::pixmap(badge.chevron, Theme::Tint::secondary, 10, devicePixelRatioF()));
  line->addWidget(chevron);
  // Labels added to a button already on screen stay hidden until the next
  // event turn, and a layout sizes only what is shown: without this, a badge
  // opened by a press measured nothing and was squeezed to "D ·".
  for (int i = 0; i < line->count(); ++i)
    if (QWidget* part = line->itemAt(i)->widget()) part->setVisible(true);
  // QPushButton works out its size from its own text and icon, and this one has neither, so the
  // row's size is set as the minimum by hand. The invalidate() first drops any size the layout has
  // cached.
  line->invalidate();
  button_->setMinimumSize(line->sizeHint());
  button_->setAccessibleName(badge.title);

  // Closed badges get an empty details list, so closing clears the old lines here and the loop
  // below adds none.
  while (QLayoutItem* item = detailsLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const QString& text : badge.details) {
    auto* label = new QLabel(text, details_);
    // Plain text keeps a "<" in a reason from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    Theme::style(*label, Theme::TextStyle::caption2, Theme::Tint::secondary);
    detailsLayout_->addWidget(label);
  }
  details_->setVisible(expanded_);
}

}  // namespace penwold
