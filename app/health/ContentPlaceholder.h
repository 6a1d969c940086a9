#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace penwold {

// The empty and waiting state of a screen or box: a symbol, a title, an
// optional description and an optional prominent button, centred.
class ContentPlaceholder final : public QWidget {
  Q_OBJECT

 public:
  explicit ContentPlaceholder(QWidget* parent = nullptr);

  // An empty symbol or description leaves it out.
  void set(const QString& title, const QString& symbol, const QString& description);
  // Adds the one action; the button is returned so the caller can name and
  // connect it.
  QPushButton* setAction(const QString& text);

  QString title() const;
  QString description() const;

 private:
  QLabel* symbol_;
  QLabel* title_;
  QLabel* description_;
  QPushButton* action_ = nullptr;
};

}  // namespace penwold
