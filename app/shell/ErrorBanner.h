#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPropertyAnimation;
class QGraphicsOpacityEffect;
class QToolButton;

namespace penwold {

// The strip above the screen that shows the latest failure: a warning
// symbol, the text (selectable, wrapping, never cut), and a dismiss button.
// It slides in from the top with a fade when a text arrives and out when
// it is cleared; a new text replaces the shown one in place.
class ErrorBanner final : public QWidget {
  Q_OBJECT

 public:
  explicit ErrorBanner(QWidget* parent = nullptr);

  // Shows `text`, or slides the banner away when absent.
  void setError(const std::optional<QString>& text);

  // Whether a text is being shown (true from the moment it arrives, false
  // from the moment it is cleared, whatever the animation is doing).
  bool isShowing() const { return showing_; }
  QString text() const;
  // Whether the banner is still sliding or fading.
  bool isAnimating() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The length of the slide, in milliseconds.
  static constexpr int animationMilliseconds = 200;

 Q_SIGNALS:
  // The dismiss button was pressed.
  void dismissed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void animateTo(bool shown);
  int fullHeight() const;
  void placeContent();

  QWidget* content_;
  QLabel* message_;
  QToolButton* dismiss_;
  QGraphicsOpacityEffect* opacity_;
  QPropertyAnimation* slide_;
  QPropertyAnimation* fade_;
  bool showing_ = false;
};

}  // namespace penwold
