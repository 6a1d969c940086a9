/*
 * Shows the privacy statements and edits the health-alert settings. The statements are built once,
 * while the alert controls mirror the health model: a user's change is written to the model and
 * saved, and alertSettingsChanged or a notifier signal leads back to refresh, which redraws the
 * controls. The model therefore holds the settings and the widgets hold only a view of them.
 * refresh must set the controls without setting off their own write handlers, or displaying a
 * value would also save it.
 */
#include "app/screens/settings/PrivacySettingsTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/screens/settings/SettingsPresentation.h"
#include "app/screens/settings/SettingsWidgets.h"
#include "app/model/AppModel.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Theme.h"

namespace penwold {

using SettingsWidgets::q;

namespace {

// Builds one statement as icon, title and detail. The row's accessible name joins both texts, so
// the title "No telemetry" is read out as "No telemetry. " followed by its detail. The parent owns
// the returned widget.
QWidget* privacyPoint(const SettingsPresentation::PrivacyPoint& point, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setAccessibleName(PlatformWords::text(q(point.title + ". " + point.detail)));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(10);
  auto* icon = SettingsWidgets::symbol(point.symbol, "secondary", 18, row);
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  auto* title = new QLabel(q(point.title), row);
  title->setFont(Theme::font(Theme::TextStyle::body, QFont::Medium));
  column->addWidget(title);
  column->addWidget(SettingsWidgets::caption(PlatformWords::text(q(point.detail)), "secondary", row));
  layout->addLayout(column, 1);
  return row;
}

}  // namespace

// The statements are added once and never redrawn. The alert widgets must all exist before the
// final refresh, which uses their pointers unchecked.
PrivacySettingsTab::PrivacySettingsTab(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("privacyTab"));
  setFixedHeight(640);
  auto* layout = new QVBoxLayout(this);

  auto* never = SettingsWidgets::section(QStringLiteral("What this app does not do"), this);
  auto* neverLayout = new QVBoxLayout(never);
  for (const auto& point : SettingsPresentation::privacyPoints()) neverLayout->addWidget(privacyPoint(point, never));
  layout->addWidget(never);

  auto* alerts = SettingsWidgets::section(QStringLiteral("Alerts"), this);
  auto* alertsLayout = new QVBoxLayout(alerts);
  enabled_ = new QCheckBox(QStringLiteral("Tell me when archiving stops working"), alerts);
  enabled_->setObjectName(QStringLiteral("alertsEnabled"));
  // The handler copies the current settings, changes one field and writes the whole back, so the
  // stored threshold survives switching alerts off and on. setAlertSettings comes before
  // saveAlertSettings because the save takes no argument and relies on what the model already
  // holds. The signal toggled also fires for changes made by code, which is why refresh blocks it.
  connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
    tessaly::HealthAlertSettings settings = model_.health().alertSettings();
    settings.enabled = on;
    model_.health().setAlertSettings(settings);
    model_.health().saveAlertSettings();
  });
  alertsLayout->addWidget(enabled_);
  alertsLayout->addWidget(SettingsWidgets::caption(
      QStringLiteral("You are only alerted when a run fails, a drive is missing, or nothing has been archived for a "
                     "while. Never when everything is fine."),
      "secondary", alerts));

  // The controls that matter only with alerts on share this one container, so refresh can show or
  // hide them together.
  details_ = new QWidget(alerts);
  details_->setObjectName(QStringLiteral("alertDetails"));
  auto* detailsLayout = new QVBoxLayout(details_);
  detailsLayout->setContentsMargins(0, 0, 0, 0);
  auto* pickerRow = new QFormLayout;
  threshold_ = new QComboBox(details_);
  threshold_->setObjectName(QStringLiteral("warnAfter"));
  threshold_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  threshold_->setMinimumWidth(120);
  // Each item carries its number of days as qlonglong, the same type refresh searches with, so the
  // label can be reworded without affecting which option is found.
  for (const auto& [label, days] : SettingsPresentation::stalenessOptions())
    threshold_->addItem(q(label), QVariant::fromValue<qlonglong>(days));
  // QComboBox emits activated only when the user picks an item, not on setCurrentIndex, so refresh
  // can select an option without saving anything. Listening to currentIndexChanged instead would
  // write settings during a redraw.
  connect(threshold_, &QComboBox::activated, this, [this](int index) {
    // A negative index stands for no item and has no days to read, so the stored threshold is left
    // alone.
    if (index < 0) return;
    tessaly::HealthAlertSettings settings = model_.health().alertSettings();
    settings.stalenessThresholdDays = threshold_->itemData(index).toLongLong();
    model_.health().setAlertSettings(settings);
    model_.health().saveAlertSettings();
  });
  pickerRow->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  pickerRow->addRow(QStringLiteral("Warn me after"), threshold_);
  detailsLayout->addLayout(pickerRow);

  auto* notificationRow = new QHBoxLayout;
  statusSymbol_ = new QLabel(details_);
  statusText_ = new QLabel(details_);
  statusText_->setObjectName(QStringLiteral("notificationStatus"));
  action_ = new QPushButton(details_);
  action_->setObjectName(QStringLiteral("notificationAction"));
  connect(action_, &QPushButton::clicked, this, [this] { notificationAction(); });
  notificationRow->addWidget(statusSymbol_);
  notificationRow->addWidget(statusText_);
  notificationRow->addStretch();
  notificationRow->addWidget(action_);
  detailsLayout->addLayout(notificationRow);
  // This text is fixed; refresh only decides whether it is visible.
  blockedNote_ = SettingsWidgets::caption(QStringLiteral("Problems are still listed in the Health panel."),
                                          "secondary", details_);
  blockedNote_->setObjectName(QStringLiteral("blockedNote"));
  detailsLayout->addWidget(blockedNote_);
  postError_ = SettingsWidgets::caption(QString(), "orange", details_);
  postError_->setObjectName(QStringLiteral("postError"));
  detailsLayout->addWidget(postError_);
  alertsLayout->addWidget(details_);
  layout->addWidget(alerts);
  layout->addStretch();

  // Changes made by the handlers above also arrive here, as do changes to the settings made
  // elsewhere through the model.
  connect(&model_.health(), &HealthModel::alertSettingsChanged, this, &PrivacySettingsTab::refresh);
  connect(&model_.health().notifier(), &HealthNotifier::authorizationChanged, this, &PrivacySettingsTab::refresh);
  connect(&model_.health().notifier(), &HealthNotifier::lastPostErrorChanged, this, &PrivacySettingsTab::refresh);
  refresh();
}

// Settings come from the health model, notification state from its notifier. Both are read afresh
// on each call, so it does not matter which signal caused it.
void PrivacySettingsTab::refresh() {
  const tessaly::HealthAlertSettings& settings = model_.health().alertSettings();
  {
    // Without the blocker, setChecked would emit toggled whenever the value differs, and the
    // handler would set and save the settings from inside a redraw. The inner braces end the
    // blocking right after this one call.
    const QSignalBlocker block(enabled_);
    enabled_->setChecked(settings.enabled);
  }
  details_->setVisible(settings.enabled);
  // A stored threshold that is none of the options selects nothing and is
  // left as stored.
  threshold_->setCurrentIndex(threshold_->findData(QVariant::fromValue<qlonglong>(settings.stalenessThresholdDays)));

  const SettingsPresentation::NotificationRow row =
      SettingsPresentation::notificationRow(model_.health().notifier().authorization());
  SettingsWidgets::setSymbol(*statusSymbol_, row.label.symbol, row.label.tint, 16);
  statusText_->setText(PlatformWords::text(q(row.label.text)));
  Theme::style(*statusText_, Theme::TextStyle::body, Theme::tintNamed(q(row.label.tint)));
  // An unavailable notification service has no action, so the button is hidden and its title is
  // empty.
  action_->setVisible(row.action.has_value());
  action_->setText(q(row.buttonTitle));
  blockedNote_->setVisible(row.showBlockedNote);
  // The last posting error stays on view for as long as the notifier holds one, whatever the
  // authorization is.
  const auto& error = model_.health().notifier().lastPostError();
  postError_->setVisible(error.has_value());
  postError_->setText(error ? q(*error) : QString());
}

// The authorization may have been changed in the system's settings while the tab was hidden, so it
// is read again. There is no direct refresh here: the redraw comes through authorizationChanged.
void PrivacySettingsTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.health().notifier().refreshAuthorization();
}

// The action is derived again from the current authorization, so it may differ from the one last
// drawn. A state without an action ends here, before the optional is dereferenced.
void PrivacySettingsTab::notificationAction() {
  const auto row = SettingsPresentation::notificationRow(model_.health().notifier().authorization());
  if (!row.action) return;
  switch (*row.action) {
    case SettingsPresentation::NotificationAction::allow:
      // The desktop's notification service asks nobody; re-reading its
      // state is the request.
      model_.health().notifier().refreshAuthorization();
      break;
    case SettingsPresentation::NotificationAction::sendTest: model_.health().notifier().sendTestNotification(); break;
    case SettingsPresentation::NotificationAction::openSettings: {
      const QUrl url = PlatformWords::link(QStringLiteral("x-apple.systempreferences:com.apple.preference.notifications"),
                                           model_.homeFolder(), model_.configDir());
      // An empty or invalid link is dropped, so the click has no effect.
      if (url.isValid() && !url.isEmpty()) model_.environment().workspace->openUrl(url);
      break;
    }
  }
}

}  // namespace penwold
