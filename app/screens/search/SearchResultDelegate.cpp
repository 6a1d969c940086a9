/*
 * Lays out, paints and answers hover for rows of search hits from one kept layout per row.
 * layOutRow turns a row and a width into rectangles and wrapped text; laidOut keeps the outcome by
 * row number and gives it to sizeHint, paint, helpEvent and updateEditorGeometry, so that measured
 * height, drawn text, hover area and selectable label agree. Rectangles count from the row's own
 * top left, so painting, hover and the label shift by option.rect.topLeft(). A change signalled by
 * the model drops the kept layouts.
 */
#include "app/screens/search/SearchResultDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

#include "app/screens/search/SearchResultsModel.h"
#include "app/theme/EmojiText.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"

namespace penwold {
namespace {

// Gives null for another kind of model, an invalid index or a row past the end, so callers must
// check. The pointer leads into the model's own rows and must not be kept across setRows.
const SearchViewModel::Row* rowAt(const QModelIndex& index) {
  const auto* model = qobject_cast<const SearchResultsModel*>(index.model());
  if (!model || !index.isValid() || index.row() >= model->rowCount()) return nullptr;
  return &model->row(index.row());
}

// Line breaks of the message become the layout's own, so that a text of
// several lines is drawn as it was written.
QString layoutText(const QString& text) {
  QString out = text;
  // QTextLayout does not break at a newline character. One character replaces one, so offsets in
  // the text stay the same.
  out.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return out;
}

// Lays the text out at `width`, one line more than is shown, so the caller
// knows whether the last shown line is cut. Returns the number of lines.
int layOut(QTextLayout& layout, int width) {
  layout.setFont(Theme::font(Theme::TextStyle::body));
  layout.setFormats(EmojiText::formats(layout.text()));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const int lineHeight = QFontMetrics(Theme::font(Theme::TextStyle::body)).lineSpacing();
  int lines = 0;
  layout.beginLayout();
  // Runs for 0, 1, 2 and 3, so a text of ten lines returns 4 and one of two lines returns 2. A
  // long text costs no more than four lines.
  while (lines <= SearchResultDelegate::maxTextLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // Lines step by the body font's spacing, not by their own height, so a taller emoji does not
    // push the next line down and the height matches layOutRow's.
    line.setPosition(QPointF(0, lines * lineHeight));
    ++lines;
  }
  layout.endLayout();
  return lines;
}

int symbolSize(const QFont& font) { return std::max(12, QFontMetrics(font).height() - 2); }

// A symbol and its text, from `left` on a line of `height` at `top`.
QRect labelRect(const QString& text, int left, int top, int height) {
  const QFont font = Theme::font(Theme::TextStyle::caption2);
  const int width = symbolSize(font) + SearchResultDelegate::symbolGap +
                    QFontMetrics(font).horizontalAdvance(text);
  return {left, top, width, height};
}

void drawLabel(QPainter& p, const QRect& rect, const QString& text, const QString& symbol, const QColor& color) {
  const QFont font = Theme::font(Theme::TextStyle::caption2);
  const int size = symbolSize(font);
  const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  p.drawPixmap(QRect(rect.left(), rect.top() + (rect.height() - size) / 2, size, size),
               Symbols::pixmap(symbol, color, size, ratio));
  p.setFont(font);
  p.setPen(color);
  p.drawText(rect.adjusted(size + SearchResultDelegate::symbolGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace

// Works downwards with y: each part after the title first adds lineGap, then its height, so an
// absent part leaves no gap. With a title 20 high, a body spacing of 18, two lines of text and no
// label, the height is 3 + 20 + 3 + 36 + 3 = 65.
SearchResultDelegate::LaidOut SearchResultDelegate::layOutRow(const SearchViewModel::Row& row, int width) {
  LaidOut laid;
  laid.width = width;
  Geometry& g = laid.geometry;
  const int inner = std::max(1, width - 2 * sidePadding);
  const QFontMetrics nameMetrics(Theme::font(Theme::TextStyle::headline));
  const QFontMetrics dateMetrics(Theme::font(Theme::TextStyle::caption));
  int y = verticalPadding;

  // The title line: the name, a flexible space, the date.
  const int titleHeight = std::max(nameMetrics.height(), dateMetrics.height());
  int nameWidth = inner;
  if (!row.date.isEmpty()) {
    const int dateWidth = dateMetrics.horizontalAdvance(row.date);
    // At a width of 400 the inner width is 384. A date 60 wide then starts at 332 and the name
    // gets 316, which leaves labelGap between them. A date that fills the line leaves the name a
    // width of 0.
    g.date = QRect(sidePadding + inner - dateWidth, y, dateWidth, titleHeight);
    nameWidth = std::max(0, inner - dateWidth - labelGap);
  }
  g.name = QRect(sidePadding, y, nameWidth, titleHeight);
  y += titleHeight;

  // The text, at most three lines; none for a hit without text.
  if (!row.text.isEmpty()) {
    laid.text = std::make_shared<QTextLayout>(layoutText(row.text));
    const int lines = layOut(*laid.text, inner);
    laid.cut = lines > maxTextLines;
    g.textLines = std::min(lines, maxTextLines);
    const int lineHeight = QFontMetrics(Theme::font(Theme::TextStyle::body)).lineSpacing();
    y += lineGap;
    g.text = QRect(sidePadding, y, inner, g.textLines * lineHeight);
    y += g.text.height();
  }

  // The provenance line, only when it has a label.
  if (row.fromMe || row.corroboration) {
    const int height = std::max(QFontMetrics(Theme::font(Theme::TextStyle::caption2)).height(),
                                symbolSize(Theme::font(Theme::TextStyle::caption2)));
    y += lineGap;
    int x = sidePadding;
    if (row.fromMe) {
      g.fromMe = labelRect(QStringLiteral("You"), x, y, height);
      // QRect::right() is the last pixel inside, hence the 1: a label at 8 and 50 wide has right()
      // 57, and the next one starts at 66.
      x = g.fromMe.right() + 1 + labelGap;
    }
    if (row.corroboration) g.corroboration = labelRect(*row.corroboration, x, y, height);
    y += height;
  }
  g.height = y + verticalPadding;
  return laid;
}

SearchResultDelegate::Geometry SearchResultDelegate::geometry(const SearchViewModel::Row& row, int width) {
  return layOutRow(row, width).geometry;
}

// Repeats the title part of layOutRow, and the two must change together: SearchView multiplies
// this by the number of hits to tell whether they surely overflow.
int SearchResultDelegate::minimumHeight() {
  const int titleHeight = std::max(QFontMetrics(Theme::font(Theme::TextStyle::headline)).height(),
                                   QFontMetrics(Theme::font(Theme::TextStyle::caption)).height());
  return verticalPadding + titleHeight + verticalPadding;
}

QString SearchResultDelegate::tooltipAt(const SearchViewModel::Row& row, int width, QPoint pos) {
  return geometry(row, width).corroboration.contains(pos) ? row.corroborationTooltip : QString();
}

// The reference points into laidOut_, so it must not be held across another call, which may grow
// or clear the vector. The row passed must be the one at index.
const SearchResultDelegate::LaidOut& SearchResultDelegate::laidOut(const QModelIndex& index,
                                                                   const SearchViewModel::Row& row, int width) const {
  // The QPointer turns null when its model is destroyed, so a new model at the same address is
  // still noticed.
  if (watched_ != index.model()) {
    // Any change of the rows makes the kept layouts stale.
    if (watched_) disconnect(watched_, nullptr, this, nullptr);
    watched_ = index.model();
    forget();
    if (const QAbstractItemModel* model = watched_.data()) {
      connect(model, &QAbstractItemModel::modelReset, this, [this] { forget(); });
      connect(model, &QAbstractItemModel::layoutChanged, this, [this] { forget(); });
      connect(model, &QAbstractItemModel::rowsInserted, this, [this] { forget(); });
      connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { forget(); });
      connect(model, &QAbstractItemModel::rowsMoved, this, [this] { forget(); });
      connect(model, &QAbstractItemModel::dataChanged, this, [this] { forget(); });
    }
  }
  const auto at = static_cast<size_t>(index.row());
  // Grows to the highest row asked for. Rows skipped on the way keep the width -1 and are laid out
  // when first asked for.
  if (laidOut_.size() <= at) laidOut_.resize(at + 1);
  LaidOut& laid = laidOut_[at];
  if (laid.width != width) {
    laid = layOutRow(row, width);
    ++layoutCount_;
  }
  return laid;
}

QSize SearchResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const SearchViewModel::Row* row = rowAt(index);
  if (!row) return {};
  // The list asks without a rectangle: a row is as wide as the list's
  // viewport, so it is measured at the width it is painted at.
  int width = option.rect.width();
  if (width <= 0) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) width = view->viewport()->width();
  }
  // Without a rectangle or a usable viewport the row is measured at 400; a width of 0 would wrap
  // its text at 1 pixel.
  if (width <= 0) width = 400;
  return {width, laidOut(index, *row, width).geometry.height};
}

// Draws without the base class, so no background, selection or focus is painted here. save and
// restore keep the shifted origin, clip, font and pen from reaching the next row.
void SearchResultDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const SearchViewModel::Row* row = rowAt(index);
  if (!row) return;
  const LaidOut& laid = laidOut(index, *row, option.rect.width());
  const Geometry& g = laid.geometry;
  p->save();
  p->translate(option.rect.topLeft());
  p->setClipRect(QRect(0, 0, option.rect.width(), option.rect.height()));

  const QColor text = option.palette.color(QPalette::Text);
  const QFont nameFont = Theme::font(Theme::TextStyle::headline);
  p->setFont(nameFont);
  p->setPen(text);
  p->drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(nameFont).elidedText(row->name, Qt::ElideRight, g.name.width()));
  if (!g.date.isEmpty()) {
    p->setFont(Theme::font(Theme::TextStyle::caption));
    p->setPen(Theme::color(Theme::Tint::secondary));
    p->drawText(g.date, Qt::AlignRight | Qt::AlignVCenter, row->date);
  }

  if (g.textLines > 0 && laid.text) {
    const QTextLayout& layout = *laid.text;
    p->setPen(text);
    for (int i = 0; i < g.textLines; ++i) {
      const QTextLine line = layout.lineAt(i);
      if (laid.cut && i == maxTextLines - 1) {
        // The last shown line ends in an ellipsis when the text goes on.
        const QFont font = Theme::font(Theme::TextStyle::body);
        // elidedText works on one line, so the text from the third line's start to the very end is
        // joined with spaces, then shortened where it is too wide.
        const QString rest = layout.text().mid(line.textStart()).replace(QChar::LineSeparator, QLatin1Char(' '));
        p->setFont(font);
        // This drawText takes the baseline, hence the ascent; line.draw below takes the layout's
        // origin and adds the line's own position.
        p->drawText(QPointF(g.text.left(), g.text.top() + line.y() + line.ascent()),
                    QFontMetrics(font).elidedText(rest, Qt::ElideRight, g.text.width()));
        break;
      }
      line.draw(p, QPointF(g.text.left(), g.text.top()));
    }
  }

  if (row->fromMe)
    drawLabel(*p, g.fromMe, QStringLiteral("You"), QStringLiteral("person.fill"), Theme::color(Theme::Tint::secondary));
  if (row->corroboration)
    drawLabel(*p, g.corroboration, *row->corroboration, QStringLiteral("checkmark.seal.fill"),
              Theme::color(Theme::Tint::green));
  p->restore();
}

bool SearchResultDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
  const SearchViewModel::Row* row = rowAt(index);
  if (!row || event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
  // The event counts from the viewport's corner: the pointer at (40, 180) over a row at (0, 130)
  // is at (40, 50) in the row.
  const QPoint pos = event->pos() - option.rect.topLeft();
  const LaidOut& laid = laidOut(index, *row, option.rect.width());
  const QString tip = laid.geometry.corroboration.contains(pos) ? row->corroborationTooltip : QString();
  if (tip.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
    return false;
  }
  QToolTip::showText(event->globalPos(), tip, view);
  return true;
}

QWidget* SearchResultDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex& index) const {
  const SearchViewModel::Row* row = rowAt(index);
  if (!row) return nullptr;
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("selectableText"));
  Theme::style(*label, Theme::TextStyle::body);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The opaque background hides the painted text underneath, which would otherwise show through
  // the label.
  label->setBackgroundRole(QPalette::Base);
  label->setAutoFillBackground(true);
  EmojiText::show(*label, row->text);
  return label;
}

void SearchResultDelegate::setEditorData(QWidget*, const QModelIndex&) const {}

void SearchResultDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const {
  const SearchViewModel::Row* row = rowAt(index);
  if (!row) return;
  // The label gets the height of the shown lines, so it covers the painted text and nothing below
  // it.
  editor->setGeometry(laidOut(index, *row, option.rect.width()).geometry.text.translated(option.rect.topLeft()));
}

}  // namespace penwold
