/*
 * Draws the sources page and keeps it in step with a services object that does the scanning and
 * analysing. render() discards content_ and builds the page anew from what services_ reports at
 * that moment, so whatever must outlast a redraw is held in members. Signals from services_ update
 * flags and post a redraw through the event queue, while showing the page and a ticker ask for
 * fresh looks. verdictsCurrent_ and findingsBasis_ decide whether a deletion verdict or duplicate
 * finding may still appear on a row.
 */
#include "app/widgets/AgoTicker.h"
#include "app/screens/sources/SourcesView.h"

#include <QFrame>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ports/FileDialogs.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/ports/Workspace.h"
#include "app/screens/sources/AddSourceView.h"
#include "app/model/AppModel.h"
#include "app/model/SourcesPartServices.h"
#include "app/screens/sources/SourceRow.h"
#include "app/model/SourcesServices.h"
#include "app/screens/sources/SourcesText.h"
#include "app/screens/sources/WhichArchivePanel.h"

namespace penwold {
namespace {

// Plain text is forced because some labels carry source ids: QLabel would otherwise detect markup
// by itself, and an id such as "<b>old</b>" would lose its brackets on screen.
QLabel* label(const QString& text, Theme::TextStyle style, std::optional<Theme::Tint> tint, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  Theme::style(*l, style, tint);
  return l;
}

// The pixmap is made for the parent's pixel ratio so it stays sharp on a dense display. The parent
// is dereferenced for that, so unlike a usual Qt parent it must not be null.
QLabel* symbol(const QString& name, Theme::Tint tint, int size, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(Symbols::pixmap(name, tint, size, parent->devicePixelRatioF()));
  return l;
}

// Puts a header's buttons under its title when the two do not fit side by
// side (the smallest window), so no button is cut.
class ButtonsUnderTitleWhenNarrow final : public QObject {
 public:
  ButtonsUnderTitleWhenNarrow(QWidget* host, QBoxLayout* layout, QWidget* title, QWidget* buttons)
      : QObject(host), host_(host), layout_(layout), title_(title), buttons_(buttons) {}

  // Compares the header's width with what title and buttons need on one line. With margins of 16,
  // a title of 80 and buttons of 500 the need is 16 + 80 + 12 + 500 + 16 = 624, so a header 600
  // wide stacks them and one of 624 does not. The size hints of title and buttons do not depend on
  // the direction chosen, so the result does not flip back and forth.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == host_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
      const QMargins m = layout_->contentsMargins();
      const int sideBySide = m.left() + title_->sizeHint().width() + 12 + buttons_->sizeHint().width() + m.right();
      const auto direction = host_->width() < sideBySide ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
      if (layout_->direction() != direction) layout_->setDirection(direction);
    }
    // False lets the event go on to the header: the filter only watches and must not swallow a
    // resize or show.
    return false;
  }

 private:
  QWidget* host_;
  QBoxLayout* layout_;
  QWidget* title_;
  QWidget* buttons_;
};

QWidget* tinted(QWidget* parent, double opacity, const QString& name) {
  auto* w = new QFrame(parent);
  w->setObjectName(name);
  Theme::fill(*w, Theme::Tint::blue, opacity, 0);
  return w;
}

}  // namespace

// Builds the services object from the app's parts, then delegates. The other constructor runs to
// its end first, its first render included, and only then does setParent in the body hand the
// object to this widget, which deletes it as a child.
SourcesView::SourcesView(AppModel& app, const AppEnvironment& env, QWidget* parent)
    : SourcesView(*new SourcesPartServices(app.state(), app.sources()), env, parent) {
  services_.setParent(this);
}

// Takes the services by reference without owning them, so a caller using this constructor must
// keep them alive as long as the screen. State is read first, then the signals are connected, and
// the page is drawn last, when the flags render() reads are set.
SourcesView::SourcesView(SourcesServices& services, const AppEnvironment& env, QWidget* parent)
    : QWidget(parent), services_(services), env_(env) {
  setObjectName(QStringLiteral("sourcesView"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // Both flags start from the present state, not from false. A screen made in the middle of a scan
  // then still recognises that scan's end as a change from running to not running.
  wasRunning_ = services_.isRunning();
  wasAnalyzing_ = services_.isAnalyzing();
  // Verdicts a run outdated before this screen was made are not shown, nor
  // those a check under way is making again.
  verdictsCurrent_ = !services_.deletion() || (services_.deletionCurrent() && !wasAnalyzing_);
  // Re-rendering rebuilds the widgets; deferred so that a button's own click
  // handler never deletes the button under it.
  const auto later = [this] {
    // Several changes in one turn of the event loop share one redraw: the first posts it and the
    // rest return here.
    if (renderPosted_) return;
    renderPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before drawing, so a change reported while render() is at work posts another
          // redraw and is not lost.
          renderPosted_ = false;
          render();
        },
        Qt::QueuedConnection);
  };
  connect(&services_, &SourcesServices::changed, this, [this, later] {
    // A check that starts is asked for because the verdicts may no longer
    // hold: they are not shown until it has made them again.
    const bool analyzing = services_.isAnalyzing();
    if (analyzing && !wasAnalyzing_) verdictsCurrent_ = false;
    // Remembered so that only the step from idle to analysing withdraws the verdicts. If
    // deletionChanged brings new ones and another change arrives while isAnalyzing() is still
    // true, both values are true and the new verdicts stay.
    wasAnalyzing_ = analyzing;
    later();
  });
  // Only the flag is set here. The verdicts appear at the next render(), which reads it.
  connect(&services_, &SourcesServices::deletionChanged, this, [this] { verdictsCurrent_ = true; });
  connect(&services_, &SourcesServices::duplicateFindingsChanged, this, [this] {
    // Remembers the sources as registered when these findings arrive. render() later compares a
    // row's source with this copy, so a source whose id has since been given to another folder
    // does not inherit the old note. Without the copy there would be only the present registry to
    // compare with, and that would always agree with itself.
    std::map<std::string, tessaly::Source> basis;
    for (const auto& s : services_.sources()) basis.emplace(s.id, s);
    findingsBasis_ = std::move(basis);
  });
  connect(&services_, &SourcesServices::findingsDropped, this, [this, later] {
    // A run this screen did not see (the nightly one) outdates the verdicts
    // just the same.
    if (verdictsCurrent_ && services_.deletion() && !services_.deletionCurrent()) {
      verdictsCurrent_ = false;
      later();
    }
    if (!isVisible()) return;  // asked again when shown
    // Each analysis is asked for only when its own result is gone, so dropped duplicate findings
    // alone do not start the deletion check again. The flag above is handled before the visibility
    // test because a hidden page must not come back with outdated badges.
    if (!services_.deletion()) services_.analyzeDeletion();
    if (services_.duplicateFindings().empty()) services_.analyzeDuplicates();
  });
  connect(&services_, &SourcesServices::isRunningChanged, this, [this] {
    const bool running = services_.isRunning();
    if (wasRunning_ && !running) {
      // A finished scan outdates the verdicts and findings until the next
      // analysis.
      verdictsCurrent_ = false;
      // An empty map, not an empty optional: render() still looks the source up, finds nothing and
      // passes describes() no earlier registration. The next duplicateFindingsChanged fills the
      // map again.
      findingsBasis_ = std::map<std::string, tessaly::Source>{};
    }
    wasRunning_ = running;
  });
  // Findings already published were made for the sources registered now.
  std::map<std::string, tessaly::Source> basis;
  for (const auto& s : services_.sources()) basis.emplace(s.id, s);
  findingsBasis_ = std::move(basis);
  connect(&services_, &SourcesServices::statusesLooked, this, [this, later] {
    const auto looked = services_.lookedStatuses();
    // Compares with what is on screen, not with the previous look, so a status that changes and
    // changes back before a redraw costs nothing. Ids absent from the new look are passed over,
    // and the first difference is enough, since one redraw covers all rows.
    for (const auto& [id, drawn] : drawnStatuses_) {
      const auto found = looked.find(id);
      if (found != looked.end() && found->second != drawn) {
        later();
        return;
      }
    }
  });
  // Each row's last scan keeps up with the clock while the page is shown,
  // and so do its status with its folder (a drive taken away) and the
  // verdicts and duplicate notes with the folders they were made from (a
  // backup rewritten, an attachment gone), with no run to say so.
  new AgoTicker(*this, [this] {
    // One time is used for all rows, so two sources scanned together cannot show different ages.
    // The rows are updated in place, without a rebuild. A status found changed by the look is
    // redrawn by the statusesLooked handler above.
    const tessaly::TimePoint now = services_.now();
    for (SourceRow* row : findChildren<SourceRow*>()) row->showTimeAt(now);
    services_.lookAtStatuses();
    services_.recheckDeletion();
  });
  // The first drawing can be direct: no page exists yet, so no click handler can be running in
  // one.
  render();
}

SourcesView::~SourcesView() = default;

void SourcesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored. The page was not newly opened then, and the ticker already looks after changes.
  if (event->spontaneous()) return;
  // The recheck goes first, so that if it leaves no deletion report the next line asks for a new
  // one in the same showing. A result that is still there is kept and not computed again.
  services_.recheckDeletion();
  if (!services_.deletion()) services_.analyzeDeletion();
  if (services_.duplicateFindings().empty()) services_.analyzeDuplicates();
}

// Needs content_ to exist, since the header is its child. The enabled states are fixed at the
// moment of building and change only with the next render().
QWidget* SourcesView::buildHeader() {
  auto* header = new QWidget(content_);
  header->setObjectName(QStringLiteral("sourcesHeader"));
  auto* outer = new QBoxLayout(QBoxLayout::LeftToRight, header);
  outer->setContentsMargins(16, 12, 16, 12);
  auto* title = new QLabel(QStringLiteral("Sources"), header);
  title->setFont(Theme::font(Theme::TextStyle::title2, QFont::Bold));
  outer->addWidget(title);
  outer->addStretch(1);
  auto* buttons = new QWidget(header);
  buttons->setObjectName(QStringLiteral("sourcesHeaderButtons"));
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(buttons, 0, Qt::AlignLeft);
  // The header takes the width it is given; the layout does not hold the
  // window wider than that.
  header->setMinimumWidth(1);
  // The filter can be installed while the button row is still empty, because it asks for the size
  // hints at each event and so counts the buttons added below. The header owns the filter, and
  // both go with the next redraw.
  header->installEventFilter(new ButtonsUnderTitleWhenNarrow(header, outer, title, buttons));
  const bool hasSources = !services_.sources().empty();
  if (services_.isRunning()) {
    auto* progress = new QProgressBar(header);
    progress->setObjectName(QStringLiteral("runProgress"));
    // Equal minimum and maximum make Qt show a busy bar without a percentage, as the length of a
    // run is not known here.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(50, 6);
    row->addWidget(progress);
  }
  if (SourcesText::showsConnectMessages(services_.thisMacSource(), services_.messagesDatabaseExists())) {
    auto* connectButton = new QPushButton(Symbols::icon("bubble.left.and.bubble.right"), "Connect Messages", header);
    connectButton->setObjectName(QStringLiteral("connectMessagesButton"));
    connectButton->setToolTip(PlatformWords::text("Add this Mac's own Messages history. No setup needed."));
    connect(connectButton, &QPushButton::clicked, this, [this] { services_.connectThisMac(); });
    row->addWidget(connectButton);
  }
  auto* scan = new QPushButton(Symbols::icon("arrow.clockwise"), "Scan All", header);
  scan->setObjectName(QStringLiteral("scanAllButton"));
  scan->setEnabled(SourcesText::scanAllEnabled(services_.isRunning(), hasSources));
  connect(scan, &QPushButton::clicked, this, [this] { services_.scanAll(); });
  row->addWidget(scan);
  auto* phone = new QPushButton(Symbols::icon("iphone.gen3"), "Add from iPhone", header);
  phone->setObjectName(QStringLiteral("addFromIPhoneButton"));
  phone->setToolTip(PlatformWords::text("Find the iPhone backup this Mac has already made, or make one"));
  connect(phone, &QPushButton::clicked, this, &SourcesView::phoneImportRequested);
  row->addWidget(phone);
  auto* add = new QPushButton(Symbols::icon("plus"), "Add Source", header);
  add->setObjectName(QStringLiteral("addSourceButton"));
  connect(add, &QPushButton::clicked, this, &SourcesView::openAddSheet);
  row->addWidget(add);
  auto* check = new QPushButton(Symbols::icon("checkmark.shield"), "Check Safety", header);
  check->setObjectName(QStringLiteral("checkSafetyButton"));
  check->setToolTip("Recompute which archives can be deleted without losing anything");
  check->setEnabled(SourcesText::checkSafetyEnabled(services_.isAnalyzing(), hasSources));
  // Asks for both analyses again without testing for existing results, unlike showEvent(), which
  // only fills in what is missing.
  connect(check, &QPushButton::clicked, this, [this] {
    services_.analyzeDeletion();
    services_.analyzeDuplicates();
  });
  row->addWidget(check);
  return header;
}

// Stands in for the banners, list and footer while nothing is registered. The way to connect this
// Mac is offered only when its Messages database exists; otherwise a notice takes that place.
// Joining, the iPhone import and adding another archive are offered in both cases.
QWidget* SourcesView::buildEmptyState() {
  auto* panel = new QWidget(content_);
  panel->setObjectName(QStringLiteral("sourcesEmptyState"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(16);
  column->addStretch(1);
  const auto centred = [&](QWidget* w) { column->addWidget(w, 0, Qt::AlignHCenter); };
  centred(symbol("bubble.left.and.bubble.right", Theme::Tint::secondary, 46, panel));
  auto* title = new QLabel(PlatformWords::text("Start with this Mac's messages"), panel);
  title->setFont(Theme::font(Theme::TextStyle::title3, QFont::Bold));
  centred(title);
  auto* about = label(
      "Penwold reads your Messages history and keeps a verified archive of it. Nothing is ever written back to "
      "Messages.",
      Theme::TextStyle::callout, Theme::Tint::secondary, panel);
  about->setWordWrap(true);
  about->setAlignment(Qt::AlignHCenter);
  about->setFixedWidth(420);
  // The height is measured after label() has set the font and for the same 420 the width is fixed
  // at. As a minimum it keeps the wrapped lines from being squeezed when the window is low.
  about->setMinimumHeight(about->heightForWidth(420));
  centred(about);
  if (services_.messagesDatabaseExists()) {
    auto* connectButton = new QPushButton(Symbols::icon("bubble.left.and.bubble.right"), "Connect Messages", panel);
    connectButton->setObjectName(QStringLiteral("emptyConnectButton"));
    connectButton->setMinimumWidth(180);
    connectButton->setDefault(true);
    connect(connectButton, &QPushButton::clicked, this, [this] { services_.connectThisMac(); });
    centred(connectButton);
  } else {
    auto* none = new QWidget(panel);
    none->setObjectName(QStringLiteral("noMessagesDatabase"));
    auto* row = new QHBoxLayout(none);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(symbol("exclamationmark.triangle", Theme::Tint::secondary, 14, none));
    row->addWidget(label(PlatformWords::text("No Messages database found on this Mac"), Theme::TextStyle::callout,
                         Theme::Tint::secondary, none));
    centred(none);
  }
  auto* line = new QFrame(panel);
  line->setFrameShape(QFrame::HLine);
  line->setFixedWidth(260);
  centred(line);
  centred(label(PlatformWords::text("Already have an archive on another Mac?"), Theme::TextStyle::callout,
                Theme::Tint::secondary, panel));
  auto* join = new QPushButton(Symbols::icon("arrow.down.circle"), "Join an existing archive", panel);
  join->setObjectName(QStringLiteral("joinArchiveButton"));
  join->setMinimumWidth(180);
  connect(join, &QPushButton::clicked, this, [this] { services_.goToHousehold(); });
  centred(join);
  auto* paste = label(
      PlatformWords::text("Paste one code. This Mac joins the same storage and archives into its own part of it."),
      Theme::TextStyle::caption, Theme::Tint::tertiary, panel);
  paste->setWordWrap(true);
  paste->setAlignment(Qt::AlignHCenter);
  paste->setFixedWidth(420);
  paste->setMinimumHeight(paste->heightForWidth(420));
  centred(paste);
  auto* phone = new QPushButton("Add from iPhone…", panel);
  phone->setObjectName(QStringLiteral("emptyAddFromIPhoneButton"));
  phone->setFlat(true);
  connect(phone, &QPushButton::clicked, this, &SourcesView::phoneImportRequested);
  centred(phone);
  auto* other = new QPushButton("Add another archive instead…", panel);
  other->setObjectName(QStringLiteral("emptyAddSourceButton"));
  other->setFlat(true);
  connect(other, &QPushButton::clicked, this, &SourcesView::openAddSheet);
  centred(other);
  centred(label("Old backups, an iOS device backup, or a copied Messages folder.", Theme::TextStyle::caption,
                Theme::Tint::tertiary, panel));
  column->addStretch(1);
  return panel;
}

// Reads drawnStatuses_, so render() must have filled it for the present sources first; otherwise
// the ready banner would be decided on the statuses of the previous drawing. With neither banner
// due, the holder is empty and has no margins of its own.
QWidget* SourcesView::buildBanners() {
  auto* holder = new QWidget(content_);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const auto groups = services_.identicalGroups();
  if (!groups.empty()) {
    auto* banner = tinted(holder, 0.08, "identicalBanner");
    auto* items = new QVBoxLayout(banner);
    items->setContentsMargins(14, 10, 14, 10);
    items->setSpacing(3);
    // All groups share one tinted banner, with one block for each group: two groups of 2 and 3
    // sources give two titles, counted 2 and 3, inside the same frame.
    for (const auto& group : groups) {
      auto* row = new QHBoxLayout();
      row->setSpacing(10);
      row->addWidget(symbol("doc.on.doc.fill", Theme::Tint::blue, 16, banner), 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout();
      texts->setSpacing(1);
      auto* title = label(SourcesText::identicalTitle(group.size()), Theme::TextStyle::callout, std::nullopt, banner);
      title->setFont(Theme::font(Theme::TextStyle::callout, QFont::Medium));
      texts->addWidget(title);
      auto* ids = label(SourcesText::identicalIDs(group), Theme::TextStyle::caption, Theme::Tint::secondary, banner);
      ids->setWordWrap(true);
      texts->addWidget(ids);
      texts->addWidget(label("Keeping them all costs a scan each run. Nothing has been removed — that decision is "
                             "yours.",
                             Theme::TextStyle::caption2, Theme::Tint::tertiary, banner));
      row->addLayout(texts, 1);
      items->addLayout(row);
    }
    column->addWidget(banner);
  }
  std::vector<tessaly::SourceStatus> statuses;
  for (const auto& [id, status] : drawnStatuses_) statuses.push_back(status);
  if (SourcesText::showsReadyBanner(statuses)) {
    auto* banner = tinted(holder, 0.10, "readyBanner");
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    row->addWidget(symbol("arrow.down.circle.fill", Theme::Tint::blue, 18, banner));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    auto* title = label("Ready to archive", Theme::TextStyle::callout, std::nullopt, banner);
    title->setFont(Theme::font(Theme::TextStyle::callout, QFont::Medium));
    texts->addWidget(title);
    texts->addWidget(label("Your messages are not saved until the first scan runs.", Theme::TextStyle::caption,
                           Theme::Tint::secondary, banner));
    row->addLayout(texts, 1);
    auto* scan = new QPushButton("Scan Now", banner);
    scan->setObjectName(QStringLiteral("scanNowButton"));
    scan->setDefault(true);
    // The banner can still be showing during a first scan, so the button is disabled then to keep
    // a second run from being asked for.
    scan->setEnabled(!services_.isRunning());
    connect(scan, &QPushButton::clicked, this, [this] { services_.scanAll(); });
    row->addWidget(scan);
    column->addWidget(banner);
  }
  return holder;
}

void SourcesView::render() {
  // Deletes the page at once, with the buttons and rows in it, so a handler of one of those
  // widgets must not call render() directly but go through the posted redraw. On the first call
  // content_ is null and nothing happens. The add sheet and context menus are children of the
  // screen, not of content_, and survive this.
  delete content_;
  content_ = new QWidget(this);
  content_->setObjectName(QStringLiteral("sourcesContent"));
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  // Tested before the empty-state return below, so the question appears above the first-run panel
  // as well as above a list.
  if (services_.pendingOwnerChoice()) {
    auto* holder = new QWidget(content_);
    auto* inset = new QVBoxLayout(holder);
    inset->setContentsMargins(16, 0, 16, 8);
    inset->addWidget(new WhichArchivePanel(services_, holder));
    column->addWidget(holder);
  }
  const auto sources = services_.sources();
  // Looked at once per drawing: an iPhone backup's is read from its index.
  drawnStatuses_.clear();
  for (const auto& s : sources) drawnStatuses_.emplace(s.id, services_.status(s));
  if (sources.empty()) {
    column->addWidget(buildEmptyState(), 1);
    // This early exit must add content_ to the layout itself, as the end of the method does;
    // without it the new page would not be laid out.
    layout_->addWidget(content_);
    return;
  }
  column->addWidget(buildBanners());

  auto* scroll = new QScrollArea(content_);
  scroll->setObjectName(QStringLiteral("sourceList"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget(scroll);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(16, 8, 16, 8);
  rows->setSpacing(6);
  const auto deletion = services_.deletion();
  const auto findings = services_.duplicateFindings();
  const tessaly::TimePoint now = services_.now();
  for (const auto& s : sources) {
    // Stays empty when there is no report, when the report is outdated, or when no entry matches,
    // as for a source added after the check. The row is then made without a verdict.
    std::optional<tessaly::SourceDeletionReport> verdict;
    if (deletion && verdictsCurrent_) {
      for (const auto& entry : deletion->sources) {
        if (SourcesText::describes(entry, s)) {
          verdict = entry;
          break;
        }
      }
    }
    std::optional<tessaly::DuplicateSourceAnalyzer::Finding> duplicate;
    const auto found = findings.find(s.id);
    if (found != findings.end() && findingsBasis_) {
      const auto then = findingsBasis_->find(s.id);
      // Empty when the source was not registered at the time of the findings. describes() gets
      // that as it is and decides; the id found in the findings map is not enough by itself.
      std::optional<tessaly::Source> registeredThen;
      if (then != findingsBasis_->end()) registeredThen = then->second;
      if (SourcesText::describes(found->second, s, registeredThen)) duplicate = found->second;
    }
    // The status lookup with at() cannot fail, since drawnStatuses_ was filled from this same
    // list. Looking up expanded_ adds false for an id not seen before, so a new row starts
    // collapsed, while badgeToggled below records a change for the next rebuild.
    auto* row = new SourceRow(s, drawnStatuses_.at(s.id), verdict, duplicate, now, expanded_[s.id], list);
    connect(row, &SourceRow::badgeToggled, this,
            [this](const std::string& id, bool expanded) { expanded_[id] = expanded; });
    connect(row, &SourceRow::contextMenuRequested, this, [this](const tessaly::Source& source, const QPoint& at) {
      // The menu belongs to the screen and not to the row: popup() returns at once, and a redraw
      // while the menu is open would delete a menu owned by the row. It deletes itself on closing,
      // so menus do not pile up.
      QMenu* menu = contextMenuFor(source, this);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(at);
    });
    rows->addWidget(row);
    auto* line = new QFrame(list);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    Theme::tint(*line, Theme::Tint::quaternary);
    rows->addWidget(line);
  }
  rows->addStretch(1);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);

  // The footer with its export button needs only a report to exist, so it stays in place while the
  // count beside it is withheld.
  if (deletion) {
    auto* line = new QFrame(content_);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    auto* footer = new QWidget(content_);
    footer->setObjectName(QStringLiteral("deletionFooter"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(10);
    row->addWidget(symbol("shield.lefthalf.filled", Theme::Tint::primary, 14, footer));
    // The count is of the verdicts the rows show: once a scan has outdated
    // them (the badges are gone), no count stands for them either.
    if (verdictsCurrent_) {
      auto* count = label(SourcesText::footer(*deletion), Theme::TextStyle::caption, std::nullopt, footer);
      count->setObjectName(QStringLiteral("footerCount"));
      row->addWidget(count);
    }
    row->addStretch(1);
    auto* exportButton = new QPushButton("Export dry-run script…", footer);
    exportButton->setObjectName(QStringLiteral("exportDryRunButton"));
    exportButton->setToolTip("Writes a script in which every delete line is commented out");
    connect(exportButton, &QPushButton::clicked, this, &SourcesView::exportDryRunScript);
    row->addWidget(exportButton);
    column->addWidget(footer);
  }
  layout_->addWidget(content_);
}

// Path and id are copied into the actions, which run later, when the source passed in may be gone
// after a redraw. Revealing does nothing when the environment has no workspace.
QMenu* SourcesView::contextMenuFor(const tessaly::Source& source, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("sourceMenu"));
  const std::string path = source.path;
  const std::string id = source.id;
  menu->addAction(PlatformWords::text("Reveal in Finder"), this, [this, path] {
    if (env_.workspace) env_.workspace->openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  });
  menu->addAction("Remove from registry", this, [this, id] { services_.removeSource(id); });
  return menu;
}

// Without file dialogs, or when the user cancels or gives an empty name, nothing is written. The
// dialogs are told of the saved file only after the services report success, so a failed write is
// not announced as saved.
void SourcesView::exportDryRunScript() {
  if (!env_.fileDialogs) return;
  const auto chosen =
      env_.fileDialogs->saveFile(this, QString(), "tessaly-dry-run.sh", "Shell scripts (*.sh)",
                                 "This script deletes nothing as written — every line is commented out.");
  if (!chosen || chosen->isEmpty()) return;
  if (services_.exportDryRunScript(chosen->toStdString())) env_.fileDialogs->savedTo(*chosen);
}

// One sheet at a time: a second request while one is open does nothing. open() returns at once, so
// the pointer marks the sheet as open until finished clears it, which also keeps addSheet() from
// handing out a sheet about to be deleted.
void SourcesView::openAddSheet() {
  if (addSheet_) return;
  addSheet_ = new AddSourceView(services_, env_.fileDialogs, this);
  addSheet_->setAttribute(Qt::WA_DeleteOnClose);
  connect(addSheet_, &QDialog::finished, this, [this] { addSheet_ = nullptr; });
  addSheet_->open();
}

}  // namespace penwold
