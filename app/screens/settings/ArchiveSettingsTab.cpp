/*
 * Shows the retention setting of the Messages app beside the facts about the current owner's
 * archive: message count, measured size and number of sources. The retention setting is the tab's
 * own copy, read again whenever the tab is shown or its button is pressed; the other values are
 * fetched from the app model and its health model at each redraw. Model signals lead to one
 * refresh that rewrites the labels from that state. Buttons only start work or change the route,
 * and the result comes back through the signals.
 */
#include "app/screens/settings/ArchiveSettingsTab.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/screens/settings/SettingsPresentation.h"
#include "app/screens/settings/SettingsWidgets.h"
#include "app/model/AppModel.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Theme.h"
#include "common/Path.h"
#include "settings/ArchiveIdentity.h"

namespace penwold {

using SettingsWidgets::q;

// Builds the three sections first, then connects the model's signals, then draws once. refresh()
// writes through the label pointers, so they must be set before anything can call it.
ArchiveSettingsTab::ArchiveSettingsTab(AppModel& model, std::function<void()> showMainWindow, QWidget* parent)
    : QWidget(parent), model_(model), showMainWindow_(std::move(showMainWindow)) {
  setObjectName(QStringLiteral("archiveTab"));
  setFixedHeight(610);
  auto* layout = new QVBoxLayout(this);

  auto* keeps = SettingsWidgets::section(QStringLiteral("What your Mac keeps"), this);
  auto* keepsLayout = new QFormLayout(keeps);
  keepValue_ = new QLabel(keeps);
  keepValue_->setObjectName(QStringLiteral("keepMessages"));
  keepsLayout->addRow(QStringLiteral("Messages, Keep messages"), keepValue_);
  explanation_ = SettingsWidgets::caption(QString(), "secondary", keeps);
  explanation_->setObjectName(QStringLiteral("retentionExplanation"));
  keepsLayout->addRow(explanation_);
  auto* keepButtons = new QHBoxLayout;
  auto* reread = new QPushButton(QStringLiteral("Re-read this setting"), keeps);
  reread->setObjectName(QStringLiteral("rereadRetention"));
  connect(reread, &QPushButton::clicked, this, [this] { rereadRetention(); });
  auto* openMessages = new QPushButton(QStringLiteral("Open Messages"), keeps);
  openMessages->setObjectName(QStringLiteral("openMessages"));
  // The Messages app has no Linux counterpart: the button is hidden here.
  const QUrl messagesApp =
      PlatformWords::link(QStringLiteral("/System/Applications/Messages.app"), model_.homeFolder(), model_.configDir());
  openMessages->setVisible(!messagesApp.isEmpty());
  connect(openMessages, &QPushButton::clicked, this, [this, messagesApp] {
    // The workspace may be absent, in which case a click does nothing.
    if (model_.environment().workspace) model_.environment().workspace->openUrl(messagesApp);
  });
  keepButtons->addWidget(reread);
  keepButtons->addWidget(openMessages);
  keepButtons->addStretch();
  keepsLayout->addRow(keepButtons);
  layout->addWidget(keeps);

  auto* archive = SettingsWidgets::section(QStringLiteral("This archive"), this);
  auto* archiveLayout = new QFormLayout(archive);
  owner_ = new QLabel(archive);
  owner_->setObjectName(QStringLiteral("archiveFor"));
  archived_ = new QLabel(archive);
  archived_->setObjectName(QStringLiteral("messagesArchived"));
  size_ = new QLabel(archive);
  size_->setObjectName(QStringLiteral("sizeOnDisk"));
  archiveLayout->addRow(QStringLiteral("Archive for"), owner_);
  archiveLayout->addRow(QStringLiteral("Messages archived"), archived_);
  archiveLayout->addRow(QStringLiteral("Size on disk"), size_);
  measure_ = new QPushButton(QStringLiteral("Measure Size"), archive);
  measure_->setObjectName(QStringLiteral("measureSize"));
  connect(measure_, &QPushButton::clicked, this, [this] { measureSize(); });
  // Holds the spinner and its caption in one widget so that refresh() can show or hide both with a
  // single call. It shares a row with the measure button, and the two take turns there.
  measuring_ = new QWidget(archive);
  measuring_->setObjectName(QStringLiteral("measuring"));
  auto* measuringLayout = new QHBoxLayout(measuring_);
  measuringLayout->setContentsMargins(0, 0, 0, 0);
  measuringLayout->setSpacing(6);
  auto* spinner = new QProgressBar(measuring_);
  // An equal minimum and maximum makes Qt draw a busy indicator, which suits a measurement that
  // reports no progress.
  spinner->setRange(0, 0);
  spinner->setFixedWidth(60);
  spinner->setTextVisible(false);
  measuringLayout->addWidget(spinner);
  measuringLayout->addWidget(SettingsWidgets::caption(QStringLiteral("Measuring\u2026"), "secondary", measuring_));
  measuringLayout->addStretch();
  auto* measureRow = new QHBoxLayout;
  measureRow->addWidget(measure_);
  measureRow->addWidget(measuring_);
  measureRow->addStretch();
  archiveLayout->addRow(measureRow);
  archiveLayout->addRow(SettingsWidgets::caption(
      QStringLiteral("Size is measured on demand. Walking a large archive takes a while, so it is not done "
                     "automatically each time you open this window."),
      "secondary", archive));
  layout->addWidget(archive);

  auto* sourcesBox = SettingsWidgets::section(QStringLiteral("Sources"), this);
  auto* sourcesLayout = new QFormLayout(sourcesBox);
  sources_ = new QLabel(sourcesBox);
  sources_->setObjectName(QStringLiteral("connectedSources"));
  sourcesLayout->addRow(QStringLiteral("Connected sources"), sources_);
  auto* manage = new QPushButton(QStringLiteral("Manage Sources"), sourcesBox);
  manage->setObjectName(QStringLiteral("manageSources"));
  connect(manage, &QPushButton::clicked, this, [this] {
    // The route is set before the window is brought up, so the window opens on the sources screen
    // rather than switching to it afterwards.
    model_.setRoute(Route::sources);
    // Calling an empty std::function throws, so a tab built without this callback only changes the
    // route.
    if (showMainWindow_) showMainWindow_();
  });
  auto* manageRow = new QHBoxLayout;
  manageRow->addWidget(manage);
  manageRow->addStretch();
  sourcesLayout->addRow(manageRow);
  layout->addWidget(sourcesBox);
  layout->addStretch();

  // Every one of these signals gets the same full redraw, so no handler has to know which label
  // depends on which value.
  connect(&model_, &AppModel::reportChanged, this, &ArchiveSettingsTab::refresh);
  connect(&model_, &AppModel::registryChanged, this, &ArchiveSettingsTab::refresh);
  connect(&model_, &AppModel::archiveOwnerChanged, this, &ArchiveSettingsTab::refresh);
  connect(&model_.health(), &HealthModel::archiveStatsChanged, this, &ArchiveSettingsTab::refresh);
  connect(&model_.health(), &HealthModel::isMeasuringArchiveChanged, this, &ArchiveSettingsTab::refresh);
  connect(&model_.health(), &HealthModel::archiveKeepsLiveMessagesChanged, this, &ArchiveSettingsTab::refresh);
  // Whether the archive keeps what Messages deletes changes with a run, the
  // sources and the owner: asked again while the tab is shown.
  for (auto changed : {&AppModel::reportChanged, &AppModel::registryChanged, &AppModel::archiveOwnerChanged})
    connect(&model_, changed, this, [this] {
      // A hidden tab skips the question; showEvent() asks it when the tab next appears.
      if (isVisible()) model_.health().checkArchiveKeepsLiveMessages();
    });
  // Until the first showEvent() this draws the "not read yet" setting from the member's initial
  // value, because the preferences are not read during construction.
  refresh();
}

// Rewrites each changing widget from the tab's retention copy and the model's present state. It
// starts no work of its own, so it can be called at any time and as often as needed once the
// widgets exist.
void ArchiveSettingsTab::refresh() {
  keepValue_->setText(q(retention_.appleLabel()));
  explanation_->setText(
      q(SettingsPresentation::retentionExplanation(retention_, model_.health().archiveKeepsLiveMessages())));
  // Text and tint come from the same setting and are applied in the same pass, so the colour
  // cannot belong to an earlier reading.
  Theme::style(*explanation_, Theme::TextStyle::caption, Theme::tintNamed(q(SettingsPresentation::retentionTint(retention_))));
  const std::string owner = model_.currentOwner().owner;
  owner_->setText(q(owner));
  const auto& report = model_.report();
  // Without a report an absent count is passed instead of 0, which keeps "not known" apart from an
  // archive that holds no messages.
  archived_->setText(q(SettingsPresentation::archivedCountText(
      report ? std::optional<int64_t>(report->totalUniqueMessages) : std::nullopt)));
  // A size measured for another owner says nothing about this one.
  const bool measured = stats() && stats()->owner == owner;
  // If the last measurement was for one owner and another is now current, the label returns to
  // "Not measured"; switching back shows the old size again as long as the model still holds it.
  size_->setText(measured ? q(stats()->sizeDescription()) : QStringLiteral("Not measured"));
  // Exactly one of the button and the spinner is visible, so a second measurement cannot be
  // started from here while one runs.
  measure_->setVisible(!isMeasuring());
  measuring_->setVisible(isMeasuring());
  sources_->setText(QString::number(model_.registry()->sources.size()));
}

// Catches up on what may have changed while the tab was hidden. The retention setting is read
// first, then the model is asked to reload, and the closing refresh() shows whatever those calls
// have already changed; later answers arrive through the connected signals.
void ArchiveSettingsTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  rereadRetention();
  model_.reloadStatus();
  model_.health().checkArchiveKeepsLiveMessages();
  refresh();
}

// Replaces the tab's copy and redraws at once. No signal announces a change to this setting here,
// so a change made in Messages while the tab is open shows only after the button is pressed.
void ArchiveSettingsTab::rereadRetention() {
  retention_ = model_.environment().preferences->messagesRetention();
  refresh();
}

// Reads through to the health model at each call, so the tab holds no measurement of its own that
// could go stale.
const std::optional<tessaly::VorpStats>& ArchiveSettingsTab::stats() const {
  return model_.health().archiveStats();
}

bool ArchiveSettingsTab::isMeasuring() const {
  return model_.health().isMeasuringArchive();
}

// Does not redraw: the swap from button to spinner follows when the health model signals that
// measuring has begun.
void ArchiveSettingsTab::measureSize() {
  model_.health().measureArchiveSize();
}

}  // namespace penwold
