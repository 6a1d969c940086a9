/*
 * Lays out the health page once, then redraws its changing parts from the model's current values.
 * The constructor creates the lasting containers and panels and connects the health, app and
 * sources models' signals to render(). That empties the alert, report and gap columns and fills
 * them again, taking wording, symbols and tints from HealthViewModel. Between redraws refreshAgo()
 * rewrites a single label, the elapsed time of the last run. Widgets inside those columns last
 * only until the next redraw, so the one pointer kept to such a widget, ago_, is a QPointer.
 */
#include "app/screens/health/HealthView.h"

#include <algorithm>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>


#include "app/screens/health/HealthViewModel.h"
#include "app/widgets/AgoTicker.h"
#include "app/widgets/HealthWidgets.h"
#include "app/screens/health/ManifestPanel.h"
#include "app/screens/health/SealedExportsPanel.h"
#include "app/widgets/SymbolLabel.h"
#include "app/model/AppModel.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/widgets/UnavailableView.h"

namespace penwold {
namespace {

namespace vm = HealthViewModel;

// Texts on this page wrap.
QLabel* text(QWidget* parent, const QString& value, Theme::TextStyle style,
             std::optional<Theme::Tint> tint = std::nullopt, const QString& name = {}) {
  // The closing true turns wrapping on. Labels that must stay on one line call HealthWidgets::text
  // directly with false instead.
  return HealthWidgets::text(parent, value, style, tint, name, true);
}

// Draws a Label from the view model, so which symbol and tint belong to a state is mostly decided
// there and not here. The name becomes the object name, by which the widget can be looked up.
SymbolLabel* symbolLabel(QWidget* parent, const vm::Label& label, Theme::TextStyle style, const QString& name,
                         std::optional<QFont::Weight> weight = std::nullopt) {
  auto* l = new SymbolLabel(parent);
  l->setObjectName(name);
  l->set(label.text, label.symbol, label.tint, style, weight);
  return l;
}

// `column` is an output: it is pointed at the new box's own layout, which the box owns. The box is
// only given a parent here, so the caller still has to add it to a layout for it to take its place
// on the page.
QGroupBox* box(QWidget* parent, const QString& title, const QString& name, QVBoxLayout*& column, int spacing) {
  auto* b = new QGroupBox(title, parent);
  b->setObjectName(name);
  column = new QVBoxLayout(b);
  column->setSpacing(spacing);
  return b;
}

}  // namespace

// The order of the addWidget calls is the order on the page from top to bottom. The widget members
// have no initial values in the class, so each one that render() uses must be created before the
// call at the end.
HealthView::HealthView(AppModel& model, QWidget* scheduledAccessPanel, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("healthView"));
  const auto layout = HealthWidgets::scrollingPage(*this, QStringLiteral("Health"));
  QWidget* page = layout.page;
  QVBoxLayout* column = layout.column;
  refreshButton_ = new QPushButton(QStringLiteral("Refresh"), page);
  refreshButton_->setObjectName(QStringLiteral("refreshButton"));
  layout.header->addWidget(refreshButton_);

  alertsBox_ = new QGroupBox(page);
  alertsBox_->setObjectName(QStringLiteral("alertsBox"));
  auto* alertsColumn = new QVBoxLayout(alertsBox_);
  alertsColumn->setSpacing(10);
  column->addWidget(alertsBox_);

  if (scheduledAccessPanel) {
    scheduledAccessPanel->setParent(page);
    column->addWidget(scheduledAccessPanel);
  }

  noReport_ = new UnavailableView(QStringLiteral("clock.badge.questionmark"), QString::fromLatin1(vm::noReportTitle),
                                  QString::fromLatin1(vm::noReportDescription), page);
  noReport_->setObjectName(QStringLiteral("noReport"));
  column->addWidget(noReport_);

  report_ = new QWidget(page);
  reportColumn_ = new QVBoxLayout(report_);
  reportColumn_->setContentsMargins(0, 0, 0, 0);
  reportColumn_->setSpacing(18);
  column->addWidget(report_);
  manifestPanel_ = new ManifestPanel(model_, page);
  column->addWidget(manifestPanel_);
  sealedExportsPanel_ = new SealedExportsPanel(model_.proof(), page);
  column->addWidget(sealedExportsPanel_);
  // The gaps and errors have a container of their own because the manifest and sealed exports
  // panels stand between them and the report's boxes. Those two panels are kept across redraws,
  // while the contents on either side are rebuilt.
  gapsAndErrors_ = new QWidget(page);
  gapsColumn_ = new QVBoxLayout(gapsAndErrors_);
  gapsColumn_->setContentsMargins(0, 0, 0, 0);
  gapsColumn_->setSpacing(18);
  column->addWidget(gapsAndErrors_);
  // Takes up the spare height, so the boxes stay at the top when the page is taller than its
  // contents.
  column->addStretch(1);

  // Nothing is drawn directly here. The page changes when one of the signals connected below is
  // emitted as a result.
  connect(refreshButton_, &QPushButton::clicked, this, [this] {
    model_.reloadStatus();
    model_.health().checkHealth(false);
  });
  // One change in the model may emit several of these signals. Each redraw starts from emptied
  // columns and current values, so an extra one repeats work but doesn't add boxes twice.
  connect(&model_.health(), &HealthModel::activeAlertsChanged, this, &HealthView::render);
  connect(&model_.health(), &HealthModel::judged, this, &HealthView::render);
  connect(&model_.health(), &HealthModel::lastRunElsewhereChanged, this, &HealthView::render);
  connect(&model_, &AppModel::reportChanged, this, &HealthView::render);
  // The "Verify every object now" button takes its enabled state when it is built, so a scan
  // starting or ending needs a redraw to change it.
  connect(&model_.sources(), &SourcesModel::isRunningChanged, this, &HealthView::render);
  // The time since the last run keeps up with the clock while the page is
  // shown; the dot and the stale mark follow the minute's check.
  new AgoTicker(*this, [this] { refreshAgo(); });
  render();
}

// Rewrites the text in place instead of rebuilding the page on each tick. Only the `ago` part of
// the computed LastRun is used. ago_ is null before a report has first been drawn and again once
// its label has been destroyed, hence the check.
void HealthView::refreshAgo() {
  const auto& report = model_.report();
  if (!report || !ago_) return;
  ago_->setText(vm::lastRun(*report, model_.health().isStale(), model_.environment().clock->now()).ago);
}

// The probe runs only while the verdict is still notChecked, so coming back to the page doesn't
// repeat it once there is an answer.
void HealthView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The scheduled-access panel needs a verdict to show.
  if (model_.health().fdaVerdict().kind == tessaly::FullDiskAccessProbe::Verdict::Kind::notChecked)
    model_.health().probeFullDiskAccess();
  // A night may have run since the last look.
  model_.health().recheckOnShow();
  // Draws even if the calls above emitted no signal, so the page shows current values whenever it
  // appears.
  render();
}

void HealthView::render() {
  renderAlerts();
  renderReport();
}

// The cast relies on the constructor having given alertsBox_ a QVBoxLayout; another layout type
// there would break it.
void HealthView::renderAlerts() {
  auto* column = static_cast<QVBoxLayout*>(alertsBox_->layout());
  HealthWidgets::clearLater(column);
  const auto entries = vm::alerts(model_.health().activeAlerts());
  // The whole box goes when there are no alerts, and the notifications note goes with it, since
  // the note is placed inside this box.
  alertsBox_->setVisible(!entries.empty());
  // Numbers the object names from zero in the order of the alerts: the second one gets alertTitle1
  // and alertBody1.
  int index = 0;
  for (const auto& entry : entries) {
    auto* item = new QVBoxLayout;
    item->setSpacing(2);
    // The symbol and tint are the same for each alert; only the title and body tell the kinds
    // apart.
    item->addWidget(symbolLabel(alertsBox_, {entry.title, QStringLiteral("exclamationmark.triangle.fill"), "orange"},
                                Theme::TextStyle::callout, QStringLiteral("alertTitle%1").arg(index), QFont::Medium));
    item->addWidget(text(alertsBox_, entry.body, Theme::TextStyle::caption, Theme::Tint::secondary,
                         QStringLiteral("alertBody%1").arg(index)));
    column->addLayout(item);
    ++index;
  }
  // The notifier's permission is read on each redraw.
  if (const auto note = vm::notificationsNote(model_.health().notifier().authorization())) {
    column->addWidget(HealthWidgets::divider(alertsBox_));
    column->addWidget(text(alertsBox_, *note, Theme::TextStyle::caption2, Theme::Tint::secondary,
                           QStringLiteral("notificationsNote")));
  }
}

// Both columns are emptied before anything is decided, so boxes from an earlier report don't
// linger when there is none now. Visibility is set next, and the boxes are built only if a report
// exists.
void HealthView::renderReport() {
  HealthWidgets::clearLater(reportColumn_);
  HealthWidgets::clearLater(gapsColumn_);
  const auto& report = model_.report();
  // With the archive's drive away nothing says it never ran: the drive's
  // alert above says why there is no report to show.
  const auto& alerts = model_.health().activeAlerts();
  const bool driveAway = std::any_of(alerts.begin(), alerts.end(), [](const tessaly::HealthAlert& alert) {
    return alert.kind == tessaly::HealthAlert::Kind::destinationUnreachable;
  });
  // With a report, the report parts show and this stays hidden. Without one, this shows unless the
  // drive is away, in which case neither does.
  noReport_->setVisible(!report && !driveAway);
  report_->setVisible(report.has_value());
  manifestPanel_->setVisible(report.has_value());
  sealedExportsPanel_->setVisible(report.has_value());
  gapsAndErrors_->setVisible(report.has_value());
  // Everything below dereferences the report, so this return must stay ahead of it.
  if (!report) return;
  // What this computer's runs archived, verified and missed is its own
  // report's; "Last run" shows the archive's last run and names the
  // computer that made it when that is another. Without a report of its own
  // the archive's last one stands for both.
  const std::optional<tessaly::CoverageReport> own = model_.health().ownReport();
  // A reference into either `own` or the model's report, without a copy. `own` must therefore
  // remain a named local that lives to the end of the function.
  const tessaly::CoverageReport& mine = own ? *own : *report;

  // Last run.
  {
    QVBoxLayout* c = nullptr;
    QGroupBox* b = box(report_, QStringLiteral("Last run"), QStringLiteral("lastRunBox"), c, 5);
    const auto run = vm::lastRun(*report, model_.health().isStale(), model_.environment().clock->now(),
                                 model_.health().lastRunElsewhere());
    auto* row = new QHBoxLayout;
    row->addWidget(HealthWidgets::dot(b, run.dotTint, 9));
    // One line: a wrapping label beside a stretch is given its narrow
    // wrapped width and breaks "2 hours, 5 minutes ago" in two.
    ago_ = HealthWidgets::text(b, run.ago, Theme::TextStyle::body, std::nullopt, QStringLiteral("lastRunAgo"), false);
    // From here on refreshAgo() writes to this new label and no longer to the one from the
    // previous redraw.
    row->addWidget(ago_);
    // Follows the same isStale value as the dot's tint, so the mark and an orange dot appear
    // together.
    if (run.staleMark) {
      auto* stale = HealthWidgets::text(b, QStringLiteral("\u2014 STALE"), Theme::TextStyle::body,
                                        Theme::Tint::orange, QStringLiteral("staleMark"), false);
      // Set after the label is made, to replace the font of its plain style with the bold one.
      stale->setFont(Theme::font(Theme::TextStyle::body, QFont::Bold));
      row->addWidget(stale);
    }
    row->addStretch(1);
    c->addLayout(row);
    if (run.ranElsewhere)
      c->addWidget(text(b, *run.ranElsewhere, Theme::TextStyle::caption, Theme::Tint::secondary,
                        QStringLiteral("lastRunElsewhere")));
    auto* archived = text(b, run.archived, Theme::TextStyle::title3, std::nullopt, QStringLiteral("archivedCount"));
    archived->setFont(Theme::font(Theme::TextStyle::title3, QFont::Medium));
    c->addWidget(archived);
    c->addWidget(symbolLabel(b, run.newThisRun, Theme::TextStyle::caption, QStringLiteral("newThisRun")));
    c->addWidget(text(b, run.duplicatesLine, Theme::TextStyle::caption, Theme::Tint::secondary,
                      QStringLiteral("duplicatesLine")));
    reportColumn_->addWidget(b);
  }

  // Attachment verification.
  {
    QVBoxLayout* c = nullptr;
    QGroupBox* b = box(report_, QStringLiteral("Attachment verification"), QStringLiteral("attachmentBox"), c, 6);
    // Reads this computer's own report where there is one, so these counts may belong to a
    // different run than the box above.
    const auto v = vm::attachmentVerification(mine);
    c->addWidget(symbolLabel(b, v.first, v.checked ? Theme::TextStyle::body : Theme::TextStyle::body,
                             QStringLiteral("verificationLine")));
    // When nothing was checked, the verified and missing labels were never filled in, so only the
    // hint is shown and no counts.
    if (!v.checked) {
      c->addWidget(text(b, QStringLiteral("Run a scan with attachments enabled to copy and verify attachment bytes."),
                        Theme::TextStyle::caption, Theme::Tint::secondary, QStringLiteral("verificationHint")));
    } else {
      auto* row = new QHBoxLayout;
      row->setSpacing(14);
      row->addWidget(symbolLabel(b, v.verified, Theme::TextStyle::callout, QStringLiteral("verifiedCount")));
      if (v.missing)
        row->addWidget(symbolLabel(b, *v.missing, Theme::TextStyle::callout, QStringLiteral("missingCount")));
      row->addStretch(1);
      c->addLayout(row);
      // Offered only after a partial check. With 200 of 5000 objects hashed the note and button
      // appear; with all 5000 hashed neither does.
      if (v.isSample) {
        c->addWidget(text(b, QString::fromLatin1(vm::sampleNote), Theme::TextStyle::caption, Theme::Tint::secondary,
                          QStringLiteral("sampleNote")));
        auto* verifyAll = new QPushButton(Symbols::icon(QStringLiteral("checkmark.seal")),
                                          QStringLiteral("Verify every object now"), b);
        verifyAll->setObjectName(QStringLiteral("verifyAllButton"));
        verifyAll->setFont(Theme::font(Theme::TextStyle::caption));
        verifyAll->setToolTip(v.verifyAllHelp);
        // Fixed for the life of this button; the redraw on isRunningChanged builds a new one with
        // the new state.
        verifyAll->setEnabled(!model_.sources().isRunning());
        connect(verifyAll, &QPushButton::clicked, this, [this] { model_.sources().scanAll(std::nullopt, true, true); });
        c->addWidget(verifyAll, 0, Qt::AlignLeft);
      }
    }
    reportColumn_->addWidget(b);
  }

  // Gaps.
  {
    QVBoxLayout* c = nullptr;
    QGroupBox* b =
        box(gapsAndErrors_, QStringLiteral("Gaps \u2014 what is NOT archived"), QStringLiteral("gapsBox"), c, 10);
    // The Gaps box is shown even with nothing in it to list, so that the absence of gaps is
    // stated. The loop below then adds nothing.
    if (mine.gaps.empty()) {
      c->addWidget(symbolLabel(b, {QStringLiteral("No gaps detected"), QStringLiteral("checkmark.circle"), "green"},
                               Theme::TextStyle::body, QStringLiteral("noGaps")));
    }
    // Ties the title, day count and note of one gap together by number: the first gap has
    // gapTitle0, gapDays0 and, if it has a note, gapNote0.
    int index = 0;
    for (const auto& gap : mine.gaps) {
      const auto e = vm::gapEntry(gap);
      auto* entry = new QVBoxLayout;
      entry->setSpacing(2);
      entry->addWidget(
          symbolLabel(b, e.title, Theme::TextStyle::callout, QStringLiteral("gapTitle%1").arg(index), QFont::Medium));
      auto* dates = new QHBoxLayout;
      dates->setSpacing(4);
      dates->addWidget(text(b, e.start, Theme::TextStyle::caption));
      dates->addWidget(text(b, QStringLiteral("\u2192"), Theme::TextStyle::caption));
      dates->addWidget(text(b, e.end, Theme::TextStyle::caption));
      dates->addWidget(
          text(b, e.days, Theme::TextStyle::caption, Theme::Tint::secondary, QStringLiteral("gapDays%1").arg(index)));
      dates->addStretch(1);
      entry->addLayout(dates);
      if (e.note)
        entry->addWidget(text(b, *e.note, Theme::TextStyle::caption, Theme::Tint::secondary,
                              QStringLiteral("gapNote%1").arg(index)));
      c->addLayout(entry);
      ++index;
    }
    gapsColumn_->addWidget(b);
  }

  // Errors.
  if (!mine.verificationErrors.empty()) {
    QVBoxLayout* c = nullptr;
    QGroupBox* b = box(gapsAndErrors_, QStringLiteral("Errors"), QStringLiteral("errorsBox"), c, 3);
    for (const std::string& e : mine.verificationErrors)
      c->addWidget(text(b, QString::fromStdString(e), Theme::TextStyle::caption, Theme::Tint::red));
    gapsColumn_->addWidget(b);
  }
}

}  // namespace penwold
