#pragma once

#include <QString>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace penwold {

// The empty or waiting state of a screen: a symbol, a title, an optional
// description and optional prominent buttons, centred in the space given.
class UnavailableView final : public QWidget {
  Q_OBJECT

 public:
  UnavailableView(const QString& symbol, const QString& title, const QString& description = {},
                  QWidget* parent = nullptr);

  // Adds a button in the prominent style under the description.
  QPushButton* addButton(const QString& text, const QString& objectName);

 private:
  QVBoxLayout* layout_;
  QWidget* buttons_;
};

}  // namespace penwold
