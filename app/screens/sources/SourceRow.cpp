/*
 * Lays out one source as a row: a status dot, the name, path and details, and the last scan at the
 * right, with an optional duplicate note and deletion badge underneath. The constructor builds it
 * from the values passed in, taking its words and tints from SourcesText. Later, showTimeAt()
 * refreshes the age text and the accessible description from the copies in source_ and status_.
 * Badge presses and context menu requests go out as signals that carry the source or its id.
 */
#include "app/screens/sources/SourceRow.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/screens/sources/DeletionVerdictBadge.h"
#include "app/screens/sources/SourcesText.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "records/SourceFormat.h"

namespace penwold {
namespace {

// Paints a borderless circle filling its fixed 9 by 9 square. It takes a finished QColor, so it
// keeps the colour it was built with.
class Dot final : public QWidget {
 public:
  Dot(QColor color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(9, 9); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(rect());
  }

 private:
  QColor color_;
};

// Plain text makes a name, path or owner that contains markup show literally.
QLabel* text(const QString& s, Theme::TextStyle style, std::optional<Theme::Tint> tint, QWidget* parent) {
  auto* label = new QLabel(s, parent);
  label->setTextFormat(Qt::PlainText);
  Theme::style(*label, style, tint);
  return label;
}

}  // namespace

SourceRow::SourceRow(const tessaly::Source& source, tessaly::SourceStatus status,
                     const std::optional<tessaly::SourceDeletionReport>& deletion,
                     const std::optional<tessaly::DuplicateSourceAnalyzer::Finding>& duplicate,
                     tessaly::TimePoint now, bool badgeExpanded, QWidget* parent)
    : QWidget(parent), source_(source), status_(status) {
  setObjectName(QStringLiteral("sourceRow"));
  const auto look = SourcesText::status(status);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(5);

  auto* main = new QHBoxLayout();
  main->setSpacing(12);
  auto* dot = new Dot(Theme::color(look.dotTint), this);
  dot->setObjectName(QStringLiteral("statusDot"));
  // Keeps the tint's name readable from outside, as the painted dot itself holds just a colour.
  dot->setProperty("tint", look.dotTint);
  main->addWidget(dot, 0, Qt::AlignVCenter);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(3);
  auto* name = text(SourcesText::name(source), Theme::TextStyle::headline, std::nullopt, this);
  name->setObjectName(QStringLiteral("sourceName"));
  lines->addWidget(name);
  auto* path = text(QString(), Theme::TextStyle::caption, Theme::Tint::secondary, this);
  // Eliding needs the label's own font metrics, so the label is made and styled first and gets its
  // text afterwards. A path wider than 420 pixels loses its middle, which keeps both the start and
  // the last folder readable; the tooltip has it in full.
  path->setText(path->fontMetrics().elidedText(QString::fromStdString(source.path), Qt::ElideMiddle, 420));
  path->setToolTip(QString::fromStdString(source.path));
  lines->addWidget(path);
  auto* details = new QHBoxLayout();
  details->setSpacing(8);
  auto* owner = text(QString::fromStdString(source.owner), Theme::TextStyle::caption2, std::nullopt, this);
  owner->setObjectName(QStringLiteral("ownerCapsule"));
  // The margins count towards the label's size, which leaves the fill 6 pixels on either side of
  // the text and 2 above and below.
  owner->setContentsMargins(6, 2, 6, 2);
  Theme::fill(*owner, Theme::Tint::quaternary, 1.0, 7);
  details->addWidget(owner);
  details->addWidget(text(QString::fromStdString(tessaly::SourceFormats::rawValue(source.format)),
                          Theme::TextStyle::caption2, Theme::Tint::secondary, this));
  // A ready source has an empty tag, so its dot alone shows the status.
  if (!look.tag.isEmpty()) {
    auto* tag = new QLabel(look.tag, this);
    tag->setObjectName(QStringLiteral("statusTag"));
    tag->setFont(Theme::font(Theme::TextStyle::caption2, QFont::Bold));
    Theme::tint(*tag, Theme::tintNamed(look.tagTint));
    details->addWidget(tag);
  }
  details->addStretch(1);
  lines->addLayout(details);
  main->addLayout(lines, 1);
  const auto last = SourcesText::lastScan(source, now);
  lastScan_ = text(last.text, Theme::TextStyle::caption, Theme::tintNamed(last.tint), this);
  lastScan_->setObjectName(QStringLiteral("lastScan"));
  main->addWidget(lastScan_, 0, Qt::AlignVCenter);
  column->addLayout(main);

  if (duplicate) {
    // A finding need not lead to a note: duplicateNote returns nothing for relationships it has no
    // wording for, and the row then gets no box.
    if (const auto note = SourcesText::duplicateNote(*duplicate)) {
      auto* box = new QWidget(this);
      box->setObjectName(QStringLiteral("duplicateNote"));
      auto* row = new QHBoxLayout(box);
      // 21 is the dot's width of 9 plus the main line's spacing of 12, so the note starts under
      // the name. The badge's holder below uses the same inset; change these together.
      row->setContentsMargins(21, 0, 0, 0);
      row->setSpacing(6);
      auto* symbol = new QLabel(box);
      symbol->setPixmap(Symbols::pixmap(note->symbol, Theme::Tint::blue, 14, devicePixelRatioF()));
      row->addWidget(symbol, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout();
      texts->setSpacing(1);
      texts->addWidget(text(note->title, Theme::TextStyle::caption, std::nullopt, box));
      // Replaces the font set by text() with a medium weight. It finds the title as item 0, so a
      // widget inserted before the title would receive the font instead.
      texts->itemAt(0)->widget()->setFont(Theme::font(Theme::TextStyle::caption, QFont::Medium));
      auto* summary = text(note->summary, Theme::TextStyle::caption2, Theme::Tint::secondary, box);
      summary->setWordWrap(true);
      texts->addWidget(summary);
      texts->addWidget(text(note->reassurance, Theme::TextStyle::caption2, Theme::Tint::tertiary, box));
      row->addLayout(texts, 1);
      column->addWidget(box);
    }
  }
  // Without a report badge_ stays null, so callers of badge() have to check it.
  if (deletion) {
    auto* holder = new QWidget(this);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(21, 0, 0, 0);
    badge_ = new DeletionVerdictBadge(*deletion, badgeExpanded, holder);
    row->addWidget(badge_);
    row->addStretch(1);
    column->addWidget(holder);
    // The badge does not know which source it belongs to, so the row adds the id. A listener that
    // remembers the state can pass it back as badgeExpanded when it builds the next row.
    connect(badge_, &DeletionVerdictBadge::toggled, this,
            [this](bool expanded) { Q_EMIT badgeToggled(source_.id, expanded); });
  }
  setAccessibleName(SourcesText::accessibilityLabel(source));
  setAccessibleDescription(SourcesText::accessibilityValue(source, status, now));
}

void SourceRow::showTimeAt(tessaly::TimePoint now) {
  // Just the text is replaced. The tint depends on whether the source was ever scanned, which
  // cannot change here because source_ is the row's own copy.
  lastScan_->setText(SourcesText::lastScan(source_, now).text);
  setAccessibleDescription(SourcesText::accessibilityValue(source_, status_, now));
}

void SourceRow::contextMenuEvent(QContextMenuEvent* event) {
  // The base handler is not called, as it would ignore the event and let it travel on to the
  // parent. The signal refers to the row's own copy, so a receiver that needs the source after the
  // row is gone must copy it.
  Q_EMIT contextMenuRequested(source_, event->globalPos());
}

}  // namespace penwold
