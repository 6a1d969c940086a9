/*
 * Draws the coverage screen: for each owner a card with a painted timeline, dates and gap rows,
 * then a legend. The wording and geometry come from the view-model functions, and the widgets here
 * lay them out and paint them. Data flows one way: a request to SourcesModel starts the analysis,
 * its signals call render(), and render() throws the cards away and builds them again from the
 * model's current coverage. No card is updated in place, so a TimelineBar can keep its own copy of
 * the data it was made with.
 */
#include "app/screens/coverage/CoverageView.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/screens/coverage/CoverageViewModel.h"
#include "app/widgets/HealthWidgets.h"
#include "app/widgets/SymbolLabel.h"
#include "app/model/SourcesModel.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/widgets/UnavailableView.h"

namespace penwold {
namespace {

namespace vm = CoverageViewModel;

// Turns a view-model fill into a paintable colour. The theme looks the colour up by name, and the
// fill's opacity then replaces whatever alpha the theme gave it.
QColor fillColor(const vm::Fill& fill) {
  QColor c = Theme::color(fill.color);
  c.setAlphaF(fill.opacity);
  return c;
}

using HealthWidgets::text;

// A rounded swatch of a legend colour, 22 by 11.
QLabel* swatch(QWidget* parent, const vm::Fill& fill) {
  QPixmap pixmap(22, 11);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fillColor(fill));
  p.drawRoundedRect(QRectF(0, 0, 22, 11), vm::segmentRadius, vm::segmentRadius);
  // Painting has to end before the pixmap is handed to the label, since a pixmap should not be
  // shared while a painter is still active on it.
  p.end();
  auto* l = new QLabel(parent);
  l->setPixmap(pixmap);
  l->setAlignment(Qt::AlignBottom);
  l->setFixedSize(22, 13);  // 2 points of space above the swatch
  return l;
}

// Builds one gap's row: icon at the left, then label and day count on one line, the date range
// below, and a wrapped note when the gap has one. The index goes only into the object name. All
// the widgets are children of the row, so deleting the row deletes them too.
QWidget* gapRow(QWidget* parent, const tessaly::CoverageGap& gap, int index) {
  const auto row = vm::gapRow(gap);
  auto* w = new QWidget(parent);
  w->setObjectName(QStringLiteral("gapRow%1").arg(index));
  auto* outer = new QHBoxLayout(w);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(8);
  auto* icon = new QLabel(w);
  icon->setPixmap(Symbols::pixmap(row.symbol, Theme::color(row.color), 14));
  outer->addWidget(icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* head = new QHBoxLayout;
  head->setSpacing(4);
  auto* label = text(w, row.label, Theme::TextStyle::caption, std::nullopt, QStringLiteral("gapLabel"));
  label->setFont(Theme::font(Theme::TextStyle::caption, QFont::Bold));
  Theme::tint(*label, Theme::tintNamed(row.color));
  head->addWidget(label);
  head->addWidget(text(w, row.days, Theme::TextStyle::caption, Theme::Tint::secondary, QStringLiteral("gapDays")));
  head->addStretch(1);
  column->addLayout(head);
  column->addWidget(text(w, row.range, Theme::TextStyle::body, std::nullopt, QStringLiteral("gapRange")));
  if (row.note) {
    auto* note = text(w, *row.note, Theme::TextStyle::caption2, Theme::Tint::secondary, QStringLiteral("gapNote"));
    note->setWordWrap(true);
    column->addWidget(note);
  }
  outer->addLayout(column, 1);
  return w;
}

}  // namespace

// Takes the coverage by value and keeps it with `now`, so the bar does not depend on the model's
// list after construction. The spoken summary is worked out once from the same two values that
// painting uses, so the two agree; new data needs a new bar.
TimelineBar::TimelineBar(tessaly::OwnerCoverage coverage, tessaly::TimePoint now, QWidget* parent)
    : QWidget(parent), coverage_(std::move(coverage)), now_(now) {
  setObjectName(QStringLiteral("timelineBar"));
  setFixedHeight(static_cast<int>(vm::barHeight));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // One element for assistive technology; the summary is its value.
  setAccessibleName(vm::accessibleName(coverage_));
  setAccessibleDescription(vm::summary(coverage_, now_));
}

// The width is just a starting wish, as the size policy lets the bar grow sideways. The height
// matches the fixed height set in the constructor.
QSize TimelineBar::sizeHint() const {
  return {400, static_cast<int>(vm::barHeight)};
}

void TimelineBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::color(Theme::Tint::secondary, vm::trackOpacity));
  p.drawRoundedRect(QRectF(0, 0, width(), height()), vm::trackRadius, vm::trackRadius);
  // Segments are worked out again from the current width on each paint, so resizing rescales them
  // with no cached geometry to refresh. They are painted in list order, which puts gaps over
  // covered periods where the two overlap.
  for (const vm::Segment& s : vm::segments(coverage_, now_, width())) {
    p.setBrush(fillColor(s.fill));
    p.drawRoundedRect(QRectF(s.x, 0, s.width, height()), vm::segmentRadius, vm::segmentRadius);
  }
}

CoverageView::CoverageView(SourcesModel& sources, const AppEnvironment& env, QWidget* parent)
    : QWidget(parent), sources_(sources), env_(env) {
  setObjectName(QStringLiteral("coverageView"));
  const auto layout = HealthWidgets::scrollingPage(*this, QStringLiteral("Coverage"));
  QWidget* page = layout.page;
  QVBoxLayout* column = layout.column;
  QHBoxLayout* header = layout.header;
  progress_ = new QProgressBar(page);
  progress_->setObjectName(QStringLiteral("analysisProgress"));
  // An equal minimum and maximum of 0 makes Qt show a busy indicator, since no percentage is
  // known.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedWidth(40);
  header->addWidget(progress_);
  refreshButton_ = new QPushButton(QStringLiteral("Refresh"), page);
  refreshButton_->setObjectName(QStringLiteral("refreshButton"));
  header->addWidget(refreshButton_);

  auto* caption = text(page, QString::fromUtf8(vm::caption), Theme::TextStyle::caption, Theme::Tint::secondary);
  caption->setWordWrap(true);
  column->addWidget(caption);

  empty_ = new UnavailableView(QStringLiteral("chart.bar.xaxis"), QStringLiteral("Nothing analyzed yet"),
                               QStringLiteral("Run a scan from Sources, then press Refresh."), page);
  empty_->setObjectName(QStringLiteral("nothingAnalyzed"));
  column->addWidget(empty_);
  cards_ = new QWidget(page);
  cardsColumn_ = new QVBoxLayout(cards_);
  cardsColumn_->setContentsMargins(0, 0, 0, 0);
  cardsColumn_->setSpacing(18);
  column->addWidget(cards_);
  column->addStretch(1);

  connect(refreshButton_, &QPushButton::clicked, this, [this] { sources_.analyzeDeletion(); });
  connect(&sources_, &SourcesModel::coverageChanged, this, &CoverageView::render);
  connect(&sources_, &SourcesModel::isAnalyzingChanged, this, &CoverageView::render);
  // Coverage made before the archive's last run is gone: on screen, it is
  // worked out again.
  connect(&sources_, &SourcesModel::findingsDropped, this, [this] {
    // A hidden view does nothing here; showEvent() starts the analysis when it next appears with
    // no coverage. That avoids work for a screen nobody is looking at.
    if (isVisible() && sources_.coverage().empty()) sources_.analyzeDeletion();
  });
  // Sets the first state of the progress bar, button and empty notice, before any signal has
  // arrived.
  render();
}

void CoverageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Analysis is requested only when there is nothing to show, but render() runs on every show, so
  // that existing timelines are redrawn against the present time.
  if (sources_.coverage().empty()) sources_.analyzeDeletion();
  render();
}

void CoverageView::render() {
  progress_->setVisible(sources_.isAnalyzing());
  refreshButton_->setEnabled(!sources_.isAnalyzing());
  // The old cards and legend are cleared before the empty check below, so dropped coverage leaves
  // no stale cards behind.
  HealthWidgets::clearLater(cardsColumn_);
  const auto& coverage = sources_.coverage();
  empty_->setVisible(coverage.empty());
  cards_->setVisible(!coverage.empty());
  // The legend lives in the same column as the cards, so it is absent too when there is no
  // coverage.
  if (coverage.empty()) return;

  // The axis ends at the current time, read on every redraw.
  const tessaly::TimePoint now = env_.clock->now();
  // Each card gets the same `now`, so the bars of one redraw are all measured against one moment.
  for (const tessaly::OwnerCoverage& owner : coverage) {
    auto* card = new QGroupBox(cards_);
    card->setObjectName(QStringLiteral("ownerCard"));
    auto* c = new QVBoxLayout(card);
    c->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->addWidget(text(card, QString::fromStdString(owner.owner), Theme::TextStyle::headline, std::nullopt,
                        QStringLiteral("ownerName")));
    top->addStretch(1);
    top->addWidget(text(card, vm::messageCount(owner), Theme::TextStyle::caption, Theme::Tint::secondary,
                        QStringLiteral("ownerMessages")));
    c->addLayout(top);
    c->addWidget(new TimelineBar(owner, now, card));
    // These are message dates, not the ends of the axis. With messages from March 1 to April 10
    // and a current date of May 1, the bar runs to May 1 while the right-hand label reads April
    // 10. The row is left out when either date is unknown.
    if (const auto dates = vm::datesRow(owner)) {
      auto* row = new QHBoxLayout;
      row->addWidget(
          text(card, dates->first, Theme::TextStyle::caption2, Theme::Tint::secondary, QStringLiteral("firstDate")));
      row->addStretch(1);
      row->addWidget(
          text(card, dates->second, Theme::TextStyle::caption2, Theme::Tint::secondary, QStringLiteral("lastDate")));
      c->addLayout(row);
    }
    // This tests the whole gap list, quiet periods included, whereas the spoken summary skips
    // quiet periods. An owner whose single gap is a quiet one therefore gets a gap row here, while
    // the summary says there are no coverage gaps.
    if (owner.gaps.empty()) {
      auto* none = new SymbolLabel(card);
      none->setObjectName(QStringLiteral("noGaps"));
      none->set(QStringLiteral("No gaps over the threshold"), QStringLiteral("checkmark.circle"),
                QStringLiteral("green"), Theme::TextStyle::caption);
      c->addWidget(none);
    } else {
      c->addWidget(HealthWidgets::divider(card));
      int index = 0;
      // Numbering restarts at 0 for each owner, so a name such as gapRow0 is unique within its
      // card but not across the screen.
      for (const auto& gap : owner.gaps) c->addWidget(gapRow(card, gap, index++));
    }
    cardsColumn_->addWidget(card);
  }

  // Rebuilt with the cards because it shares their column, and added last so that it stays below
  // them.
  auto* legend = new QGroupBox(QStringLiteral("Legend"), cards_);
  legend->setObjectName(QStringLiteral("legend"));
  auto* l = new QVBoxLayout(legend);
  l->setSpacing(6);
  // Legend fills come from the same functions as the bar's segments, so a changed colour shows in
  // both.
  for (const vm::LegendRow& entry : vm::legend()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* sw = swatch(legend, entry.fill);
    row->addWidget(sw, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* t = text(legend, entry.title, Theme::TextStyle::caption);
    t->setFont(Theme::font(Theme::TextStyle::caption, QFont::Bold));
    texts->addWidget(t);
    texts->addWidget(text(legend, entry.detail, Theme::TextStyle::caption2, Theme::Tint::secondary));
    row->addLayout(texts, 1);
    l->addLayout(row);
  }
  l->addSpacing(2);
  auto* note = text(legend, QString::fromUtf8(vm::legendNote), Theme::TextStyle::caption2, Theme::Tint::secondary,
                    QStringLiteral("legendNote"));
  note->setWordWrap(true);
  l->addWidget(note);
  cardsColumn_->addWidget(legend);
}

}  // namespace penwold
