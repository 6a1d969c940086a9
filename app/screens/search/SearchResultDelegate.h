#pragma once

#include <QRect>
#include <QStyledItemDelegate>

#include "app/screens/search/SearchViewModel.h"

namespace penwold {

// Draws one search hit: the name with the date at the far end, up to three
// lines of the message text, and the provenance line ("You", the
// corroboration label) when there is one. Rows are drawn, not built from
// widgets, so showing 200 hits costs only the rows on screen; every row is
// laid out by the same rule, so the gaps between its lines are the same in
// every row. The text of the row under the pointer gets a selectable label
// (the view opens it as the row's editor), so it can be selected and copied.
class SearchResultDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int sidePadding = 8;
  static constexpr int verticalPadding = 3;  // above and below a row
  static constexpr int lineGap = 3;          // between the row's lines
  static constexpr int labelGap = 8;         // between the provenance labels
  static constexpr int symbolGap = 5;        // between a symbol and its text
  static constexpr int maxTextLines = 3;

  // Where each part of a row goes, in a row of `width` whose top left is
  // (0, 0). Absent parts are empty rectangles.
  struct Geometry {
    QRect name;
    QRect date;
    QRect text;
    int textLines = 0;
    QRect fromMe;
    QRect corroboration;
    int height = 0;
  };
  static Geometry geometry(const SearchViewModel::Row& row, int width);

  // The tooltip at `pos` (row coordinates): the corroborating source ids
  // over the corroboration label, else nothing.
  static QString tooltipAt(const SearchViewModel::Row& row, int width, QPoint pos);

  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // The selectable text of one row, laid over the drawn text.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;
};

}  // namespace penwold
