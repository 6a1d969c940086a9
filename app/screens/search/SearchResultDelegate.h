#pragma once

#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <memory>
#include <vector>

#include "app/screens/search/SearchViewModel.h"

namespace penwold {

// Draws one search hit: the name with the date at the far end, up to three
// lines of the message text, and the provenance line ("You", the
// corroboration label) when there is one. Rows are drawn, not built from
// widgets, so showing 200 hits costs only the rows on screen; every row is
// laid out by the same rule, so the gaps between its lines are the same in
// every row, and once for a width: the list's measuring and painting, the
// tooltip and the selectable text share that layout until the rows change. The text of the row under the pointer gets a selectable label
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
  // The height of the shortest row: the title line alone.
  static int minimumHeight();

  // The tooltip at `pos` (row coordinates): the corroborating source ids
  // over the corroboration label, else nothing.
  static QString tooltipAt(const SearchViewModel::Row& row, int width, QPoint pos);

  using QStyledItemDelegate::QStyledItemDelegate;

  // How many times a row's text was laid out since the delegate was made.
  int layoutCount() const { return layoutCount_; }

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

 private:
  // A row laid out at one width: where its parts go and its text's lines.
  struct LaidOut {
    int width = -1;
    Geometry geometry;
    std::shared_ptr<QTextLayout> text;  // null for a row without text
    bool cut = false;                   // the text goes on past the last shown line
  };
  static LaidOut layOutRow(const SearchViewModel::Row& row, int width);
  // The row's layout at `width`, made once and kept until the rows change.
  const LaidOut& laidOut(const QModelIndex& index, const SearchViewModel::Row& row, int width) const;
  void forget() const { laidOut_.clear(); }

  mutable std::vector<LaidOut> laidOut_;  // by row
  mutable QPointer<const QAbstractItemModel> watched_;
  mutable int layoutCount_ = 0;
};

}  // namespace penwold
