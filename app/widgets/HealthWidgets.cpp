/*
 * Makes the labels, rules, status dots and scrolling page frame that screens fill in. Widgets take
 * their parent at creation, so Qt's object tree owns them. Screens that redraw can recolour a dot
 * in place with setDotTint() or empty a whole layout with clearLater() and fill it again.
 */
#include "app/widgets/HealthWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace penwold::HealthWidgets {

QLabel* text(QWidget* parent, const QString& value, Theme::TextStyle style, std::optional<Theme::Tint> tint,
             const QString& name, bool wrap) {
  auto* l = new QLabel(value, parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(wrap);
  Theme::style(*l, style, tint);
  return l;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QLabel* dot(QWidget* parent, const QString& tint, int size) {
  auto* l = new QLabel(parent);
  l->setObjectName(QStringLiteral("statusDot"));
  l->setFixedSize(size, size);
  l->setAccessibleName(QString());
  setDotTint(l, tint);
  return l;
}

// Takes the diameter from the label's current width, so dot() must fix the size before calling
// this. The old pixmap is replaced whole, not painted over.
void setDotTint(QLabel* dot, const QString& tint) {
  const int size = dot->width();
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Theme::color(tint));
  painter.drawEllipse(QRectF(0, 0, size, size));
  // Painting must end before the label takes the pixmap, as the two would otherwise share it while
  // it is still being drawn on.
  painter.end();
  dot->setPixmap(pixmap);
  dot->setProperty("tint", tint);
}

void clearLater(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // A layout item returns itself from layout(), so its contents must be cleared before the
    // delete below destroys it.
    if (QLayout* inner = item->layout()) clearLater(inner);
    delete item;
  }
}

ScrollingPage scrollingPage(QWidget& screen, const QString& title) {
  auto* outer = new QVBoxLayout(&screen);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(&screen);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // An always visible bar keeps the column's width constant when the content grows past the
  // window's height.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  outer->addWidget(scroll);
  auto* page = new QWidget(scroll);
  scroll->setWidget(page);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(18);
  auto* header = new QHBoxLayout;
  auto* heading = text(page, title, Theme::TextStyle::title2);
  heading->setFont(Theme::font(Theme::TextStyle::title2, QFont::Bold));
  header->addWidget(heading);
  // Controls the caller appends to the header land after this stretch, at the right edge.
  header->addStretch(1);
  column->addLayout(header);
  return {page, column, header};
}

}  // namespace penwold::HealthWidgets
