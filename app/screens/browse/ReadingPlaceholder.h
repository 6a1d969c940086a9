#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace penwold {

// The unavailable-content placeholder of the reading screens: a symbol, a
// title, an optional description and an optional prominent button.
class ReadingPlaceholder final : public QWidget {
  Q_OBJECT

 public:
  ReadingPlaceholder(const QString& symbol, const QString& title, const QString& description,
                     const QString& buttonTitle, QWidget* parent = nullptr);

  QLabel* titleLabel() const { return title_; }
  QPushButton* button() const { return button_; }

 private:
  QLabel* title_;
  QPushButton* button_ = nullptr;
};

}  // namespace penwold
