#pragma once

#include <QFont>
#include <QWidget>

#include <optional>

#include "app/theme/Theme.h"

class QLabel;

namespace penwold {

// A symbol before a text, both in one tint: status lines, notices and
// verdicts. A one-line label centres the symbol on the text; a wrapping one
// keeps it at the first line. Tests read text(), symbol() and tint().
class SymbolLabel final : public QWidget {
  Q_OBJECT

 public:
  explicit SymbolLabel(QWidget* parent = nullptr, Theme::TextStyle style = Theme::TextStyle::body, bool wraps = false);

  // `tint` is a view-model's tint name ("" for the default text colour);
  // `style` replaces the label's own; with tintText false only the symbol
  // takes the tint.
  void set(const QString& text, const QString& symbol, const QString& tint,
           std::optional<Theme::TextStyle> style = std::nullopt, std::optional<QFont::Weight> weight = std::nullopt,
           bool tintText = true);

  QString text() const;
  const QString& symbol() const { return symbol_; }
  const QString& tint() const { return tint_; }
  QLabel* textLabel() const { return text_; }
  // Lets the user select and copy the text.
  void setSelectable(bool selectable);

 private:
  Theme::TextStyle style_;
  bool wraps_;
  QLabel* icon_;
  QLabel* text_;
  QString symbol_;
  QString tint_;
};

}  // namespace penwold
