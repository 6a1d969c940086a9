#include "app/widgets/ScreenParts.h"

#include <QFrame>
#include <QProgressBar>
#include <QPushButton>

#include "app/theme/Theme.h"

namespace penwold::ScreenParts {

void prominent(QPushButton& button) {
  const QColor accent = Theme::color(Theme::Tint::accent);
  button.setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; padding: 4px 14px; "
                                      "border: 1px solid %2; border-radius: 5px; }"
                                      "QPushButton:disabled { background-color: %3; color: %4; border-color: %3; }")
                           .arg(accent.name(), accent.darker(120).name(),
                                Theme::color(Theme::Tint::secondary, 0.25).name(QColor::HexArgb),
                                Theme::color(Theme::Tint::secondary).name()));
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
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
