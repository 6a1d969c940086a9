/*
 * Draws whether scheduled archiving can read the Messages database, with instructions, paths to
 * copy and buttons. It reads its inputs through the Facts callbacks, has
 * ScheduledAccessState::make() turn them into texts and flags, and builds the contents anew from
 * these on each render(). The constructor taking the models fills in the callbacks and connects
 * change signals to render(). The check button calls the probe callback, and its outcome reaches
 * the panel through those signals.
 */
#include "app/screens/health/ScheduledAccessPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/widgets/BackupWidgets.h"
#include "app/screens/health/ScheduledAccessState.h"
#include "app/model/AppState.h"
#include "app/model/HealthModel.h"
#include "app/ports/Clipboard.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Symbols.h"
#include "app/ports/UserInfo.h"
#include "app/ports/Workspace.h"

namespace penwold {

using BackupWidgets::label;
using Theme::TextStyle;

// The callbacks hold references to health and state, so both must outlive the panel. The delegated
// constructor has already drawn once by the time the signals are connected.
ScheduledAccessPanel::ScheduledAccessPanel(HealthModel& health, const AppState& state, const AppEnvironment& env,
                                           QWidget* parent)
    : ScheduledAccessPanel(Facts{[&health] { return health.fdaVerdict(); }, [&health] { return health.isProbingFDA(); },
                                 [&health] { health.probeFullDiskAccess(); }, [&state] { return state.configDir(); },
                                 [&health] { return health.scheduleInstalled(); }},
                           env, parent) {
  connect(&health, &HealthModel::fdaVerdictChanged, this, &ScheduledAccessPanel::render);
  // The health checks run again when the schedule is switched.
  connect(&health, &HealthModel::activeAlertsChanged, this, &ScheduledAccessPanel::render);
  connect(&health, &HealthModel::isProbingFDAChanged, this, &ScheduledAccessPanel::render);
}

// Connects no model signals: whoever supplies the facts directly must call render() when they
// change. verdict, isProbing and probe must be set, as they are called without a test; the other
// two callbacks may be empty.
ScheduledAccessPanel::ScheduledAccessPanel(Facts facts, const AppEnvironment& env, QWidget* parent)
    : QGroupBox(QStringLiteral("Scheduled archiving"), parent), facts_(std::move(facts)), env_(env) {
  setObjectName(QStringLiteral("scheduledAccessPanel"));
  layout_ = new QVBoxLayout(this);
  layout_->setSpacing(10);
  render();
}

void ScheduledAccessPanel::render() {
  // Has to come first, since everything below appends to the same layout and would otherwise pile
  // up under the previous drawing.
  BackupWidgets::clear(layout_);
  const std::string home = env_.user ? env_.user->homeFolder() : std::string();
  // Without a schedule callback the answer is passed on as not known, which is different from "not
  // installed": that one can change the headline.
  const ScheduledAccessState s = ScheduledAccessState::make(
      facts_.verdict(), facts_.isProbing(), home,
      facts_.scheduleInstalled ? std::optional<bool>(facts_.scheduleInstalled()) : std::nullopt);
  setAccessibleName(QString::fromStdString("Scheduled archiving: " + s.headline));

  // The widgets here are made without a parent. Adding their row to layout_, which is installed on
  // the panel, makes the panel their parent and owner.
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  QLabel* symbol = BackupWidgets::symbol(QString::fromStdString(s.symbol), QString::fromStdString(s.tint));
  symbol->setObjectName(QStringLiteral("verdictSymbol"));
  head->addWidget(symbol, 0, Qt::AlignTop);
  QLabel* headline = label(BackupWidgets::words(s.headline), TextStyle::callout, QString::fromStdString(s.headlineTint));
  headline->setObjectName(QStringLiteral("headline"));
  // Applied after label() so that the heavier font replaces the one set there, at the same text
  // style.
  if (s.semibold) headline->setFont(Theme::font(TextStyle::callout, QFont::DemiBold));
  head->addWidget(headline, 1);
  layout_->addLayout(head);
  if (s.detail) {
    QLabel* detail = label(QString::fromStdString(*s.detail), TextStyle::caption, "secondary");
    detail->setObjectName(QStringLiteral("detail"));
    layout_->addWidget(detail);
  }
  // The paths are drawn inside this block, so a state with paths but no instructions would show
  // none of them.
  if (s.instructions) {
    QLabel* instructions = label(QString::fromStdString(*s.instructions), TextStyle::caption, "secondary");
    instructions->setObjectName(QStringLiteral("instructions"));
    instructions->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout_->addWidget(instructions);
    for (const std::string& path : s.paths) {
      auto* row = new QHBoxLayout;
      row->setSpacing(6);
      QLabel* text = new QLabel(QString::fromStdString(path));
      text->setObjectName(QStringLiteral("pathLabel"));
      text->setFont(Theme::monospacedFont(TextStyle::caption2));
      text->setTextInteractionFlags(Qt::TextSelectableByMouse);
      row->addWidget(text);
      auto* copy = new QToolButton;
      copy->setObjectName(QStringLiteral("copyPathButton"));
      copy->setIcon(Symbols::icon(QStringLiteral("doc.on.doc")));
      copy->setAutoRaise(true);
      copy->setAccessibleName(QString::fromStdString("Copy " + path));
      // Captured by value in the handler, because s and its paths are gone once render() returns,
      // long before a click.
      const QString value = QString::fromStdString(path);
      connect(copy, &QToolButton::clicked, this, [this, value] { env_.clipboard->setText(value, false); });
      row->addWidget(copy);
      row->addStretch(1);
      layout_->addLayout(row);
    }
  }
  auto* buttons = new QHBoxLayout;
  auto* check = new QPushButton(QString::fromStdString(s.checkLabel));
  check->setObjectName(QStringLiteral("checkButton"));
  check->setEnabled(s.checkEnabled);
  connect(check, &QPushButton::clicked, this, [this] { facts_.probe(); });
  // The disabled check button doubles as the sign that a probe is running, and the busy indicator
  // then goes in front of it.
  if (!s.checkEnabled) {
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setFixedWidth(24);
    buttons->addWidget(spinner);
  }
  buttons->addWidget(check);
  if (s.showOpenButton) {
    auto* open = new QPushButton(QString::fromUtf8(ScheduledAccessState::openButtonTitle));
    open->setObjectName(QStringLiteral("openButton"));
    // The home folder is the one found at drawing time, while the settings folder is asked for at
    // the click and may be newer.
    connect(open, &QPushButton::clicked, this, [this, home] {
      // The Full Disk Access pane's counterpart here: the Messages folder.
      const QUrl target = PlatformWords::link(QString::fromUtf8(ScheduledAccessState::fullDiskAccessLink), home,
                                              facts_.settingsFolder ? facts_.settingsFolder() : std::string());
      // An empty link or an absent workspace makes the click do nothing.
      if (!target.isEmpty() && env_.workspace) env_.workspace->openUrl(target);
    });
    buttons->addWidget(open);
  }
  buttons->addStretch(1);
  layout_->addLayout(buttons);
}

}  // namespace penwold
