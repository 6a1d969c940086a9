#include "app/widgets/ScreenParts.h"

#include <QFrame>
#include <QProgressBar>
#include <QPushButton>

#include "app/theme/Theme.h"

namespace penwold::ScreenParts {

void prominent(QPushButton& button) {
  // The style draws it; whether Return presses it stays the screen's choice.
  button.setProperty(Theme::prominentProperty, true);
  button.update();
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  Theme::tint(*line, Theme::Tint::quaternary);
  return line;
}

QProgressBar* spinner(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 0);
  bar->setFixedSize(44, 10);
  bar->setTextVisible(false);
  return bar;
}

}  // namespace penwold::ScreenParts
