#pragma once

#include <QWidget>

#include "app/shell/Theme.h"

class QLabel;

namespace penwold {

// A symbol beside a wrapping text, both in one tint: the notices, verdicts
// and summary lines of the first-run and phone import screens.
class SymbolLabel final : public QWidget {
  Q_OBJECT

 public:
  explicit SymbolLabel(QWidget* parent = nullptr, Theme::TextStyle style = Theme::TextStyle::body);

  // `tint` is a theme tint name; the text takes the tint unless
  // `tintText` is false (the symbol always does).
  void set(const QString& symbol, const QString& tint, const QString& text, QFont::Weight weight = QFont::Normal,
           bool tintText = true);
  void setSelectable(bool selectable);
  QString text() const;
  QString symbol() const { return symbol_; }
  QString tint() const { return tint_; }
  QLabel* textLabel() const { return text_; }

 private:
  Theme::TextStyle style_;
  QLabel* icon_;
  QLabel* text_;
  QString symbol_;
  QString tint_;
};

}  // namespace penwold
