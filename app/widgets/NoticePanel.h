#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace penwold {

// A tinted notice: an icon beside a title, an optional secondary detail and
// an optional button, on a rounded panel filled with the tint at 10%.
class NoticePanel final : public QFrame {
  Q_OBJECT

 public:
  explicit NoticePanel(QWidget* parent = nullptr);

  // An empty detail or button text leaves that part out.
  void set(const QString& symbol, const QString& tint, const QString& title, const QString& detail,
           const QString& button = {});
  QString title() const;
  QString detail() const;
  QPushButton* button() const { return button_; }

 Q_SIGNALS:
  void buttonClicked();

 private:
  QLabel* icon_;
  QLabel* title_;
  QLabel* detail_;
  QPushButton* button_;
};

}  // namespace penwold
