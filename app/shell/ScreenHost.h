#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace penwold {

// Holds exactly one screen and replaces it whole: each setScreen discards
// the previous screen with its state, so a screen shown again starts from
// its initial state. The old screen is released with deleteLater, because
// an action of that screen may still be on the stack when the route
// changes (a button that leads elsewhere).
class ScreenHost final : public QWidget {
  Q_OBJECT

 public:
  explicit ScreenHost(QWidget* parent = nullptr);

  // Shows `screen` (taking ownership) in place of the current one.
  void setScreen(QWidget* screen);

  // The screen shown now; null before the first.
  QWidget* screen() const { return screen_; }

 Q_SIGNALS:
  void screenChanged(QWidget* screen);

 private:
  QVBoxLayout* layout_;
  QPointer<QWidget> screen_;
};

}  // namespace penwold
