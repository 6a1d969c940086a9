/*
 * Keeps a read-only text edit exactly as tall as its wrapped text, with scroll bars off. New text
 * and each resize both lead to fit(), since a change of width changes the number of lines.
 */
#include "app/widgets/SelectableText.h"

#include <QTextDocument>

namespace penwold {

SelectableText::SelectableText(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setFrameShape(QFrame::NoFrame);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  document()->setDocumentMargin(0);
}

void SelectableText::setPlainTextFitting(const QString& text) {
  setPlainText(text);
  fit();
}

QSize SelectableText::sizeHint() const {
  // The 2 makes up for the fraction the cast drops: a document 33.6 high gives 35.
  return {QTextEdit::sizeHint().width(), static_cast<int>(document()->size().height()) + 2};
}

QSize SelectableText::minimumSizeHint() const { return {50, sizeHint().height()}; }

void SelectableText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  fit();
}

void SelectableText::fit() {
  document()->setTextWidth(viewport()->width());
  const int height = static_cast<int>(document()->size().height()) + 2;
  // Setting the height triggers another resize and so fit() again; the comparison ends that loop.
  if (height != this->height()) setFixedHeight(height);
}

}  // namespace penwold
