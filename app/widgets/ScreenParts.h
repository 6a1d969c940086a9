#pragma once

class QFrame;
class QProgressBar;
class QPushButton;
class QWidget;

namespace penwold {

// Pieces the first-run and phone import screens draw alike.
namespace ScreenParts {

// The prominent (primary) button: filled with the accent colour, white
// text, greyed while disabled.
void prominent(QPushButton& button);
// A horizontal dividing line.
QFrame* divider(QWidget* parent);
// A small indeterminate progress indicator.
QProgressBar* spinner(QWidget* parent);

}  // namespace ScreenParts
}  // namespace penwold
