/*
 * Builds the cards, labels, symbols and button rows of several screens from plain Qt widgets, with
 * colours looked up by tint name. label() and symbol() are the base that the title, heading and
 * symbol line are put together from. Many pieces start without a parent and get one when their
 * layout is attached to a widget, so the caller must place what it receives. Only words()
 * substitutes platform wording; label() shows its text as given.
 */
#include "app/widgets/BackupWidgets.h"

#include <QBoxLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QScrollArea>

#include "app/common/PlatformWords.h"
#include "app/theme/Symbols.h"

namespace penwold {
namespace BackupWidgets {

QFrame* card(const QString& objectName, const QString& tint, QWidget* parent, int inset, int spacing) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(objectName);
  // Neutral cards use gray at 0.10 instead of the secondary text tint. An unknown name also ends
  // up gray, but at 0.12 like the coloured cards.
  if (tint == "secondary")
    Theme::fill(*frame, Theme::Tint::gray, 0.10, 8);
  else
    Theme::fill(*frame, Theme::tintNamed(tint).value_or(Theme::Tint::gray), 0.12, 8);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(inset, inset, inset, inset);
  layout->setSpacing(spacing);
  return frame;
}

// `screen` must not have a layout yet, since the outer one is installed on it. The resizable
// content follows the viewport's width, so wrapping labels rewrap when the window narrows.
QVBoxLayout* scrollingColumn(QWidget* screen, const QMargins& margins, int spacing) {
  auto* outer = new QVBoxLayout(screen);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  scroll->setWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(margins);
  column->setSpacing(spacing);
  column->setAlignment(Qt::AlignTop);
  return column;
}

QLabel* screenTitle(const QString& text) {
  QLabel* title = label(text, Theme::TextStyle::largeTitle);
  // Replaces the regular font that label() set; the size stays the same.
  title->setFont(Theme::font(Theme::TextStyle::largeTitle, QFont::Bold));
  return title;
}

QWidget* symbolLine(const QString& symbolName, const QString& symbolTint, const QString& text,
                    Theme::TextStyle style, const QString& textTint, const QString& objectName) {
  auto* row = new QWidget;
  row->setObjectName(objectName);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(symbol(symbolName, symbolTint), 0, Qt::AlignTop);
  QLabel* l = label(text, style, textTint);
  l->setObjectName(objectName + "Text");
  layout->addWidget(l, 1);
  return row;
}

QLabel* label(const QString& text, Theme::TextStyle style, const QString& tint, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  l->setFont(Theme::font(style));
  Theme::tint(*l, Theme::tintNamed(tint).value_or(Theme::Tint::primary));
  // Plain text keeps a value such as "<b>" visible as typed instead of letting the label detect
  // markup.
  l->setTextFormat(Qt::PlainText);
  return l;
}

QLabel* symbol(const QString& name, const QString& tint, int size, QWidget* parent) {
  auto* l = new QLabel(parent);
  // The colour is baked into the pixmap, so a later change of tint needs a new one. The two
  // properties below record what was drawn.
  l->setPixmap(Symbols::pixmap(name, Theme::color(tint), size));
  l->setFixedSize(size, size);
  l->setAccessibleName(QString());
  l->setProperty("symbolName", name);
  l->setProperty("symbolTint", tint);
  return l;
}

void heading(QBoxLayout* layout, const QString& symbolName, const QString& symbolTint, const QString& text,
             const QString& objectName) {
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addWidget(symbol(symbolName, symbolTint), 0, Qt::AlignTop);
  QLabel* title = label(text, Theme::TextStyle::headline);
  if (!objectName.isEmpty()) title->setObjectName(objectName);
  row->addWidget(title, 1);
  layout->addLayout(row);
}

void clear(QBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the tree at once (a lookup finds only what is shown), deleted
      // later: a press of one of its buttons may still be on the stack.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    } else if (auto* inner = dynamic_cast<QBoxLayout*>(item->layout())) {
      // Widgets belong to their parent widget, not to the layout, so deleting a nested layout
      // alone would leave them on screen. It is emptied first; `item` is that same layout and is
      // deleted below.
      clear(inner);
    }
    delete item;
  }
}

QString words(const std::string& text) { return PlatformWords::text(QString::fromStdString(text)); }

// The row and both buttons have no parent until the caller adds the row to a sheet's layout, which
// then adopts them.
DialogButtons dialogButtons(const QString& confirmTitle, const QString& confirmName) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("cancelButton"));
  row->addWidget(cancel);
  auto* confirm = new QPushButton(confirmTitle);
  confirm->setObjectName(confirmName);
  // Return presses the default button, and ThemeStyle fills it without the prominent property
  // being set.
  confirm->setDefault(true);
  row->addWidget(confirm);
  return {row, cancel, confirm};
}

}  // namespace BackupWidgets
}  // namespace penwold
