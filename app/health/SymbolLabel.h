#pragma once

#include <QFont>
#include <QWidget>

#include <optional>

#include "app/shell/Theme.h"

class QLabel;

namespace penwold {

// A label with a symbol before its text, both in one tint: the health and
// proof screens' status lines. Tests read text() and symbol().
class SymbolLabel final : public QWidget {
  Q_OBJECT

 public:
  explicit SymbolLabel(QWidget* parent = nullptr);

  // `tint` is a view-model's tint name ("" for the default text colour).
  void set(const QString& text, const QString& symbol, const QString& tint,
           Theme::TextStyle style = Theme::TextStyle::body, std::optional<QFont::Weight> weight = std::nullopt);

  QString text() const;
  const QString& symbol() const { return symbol_; }
  const QString& tint() const { return tint_; }
  // Lets the user select and copy the text.
  void setSelectable(bool selectable);

 private:
  QLabel* icon_;
  QLabel* text_;
  QString symbol_;
  QString tint_;
};

}  // namespace penwold
