/*
 * Shows the state of the permissions and starts the actions that change it. The constructor builds
 * the fixed widgets and connects the models' signals to refresh, which reads everything again from
 * the health and reading models and redraws the whole tab. Button clicks do not touch the display
 * themselves: they call a model or open a settings page, and the result comes back through a
 * signal. Showing the tab also asks the models to look again, since grants can change outside the
 * app.
 */
#include "app/screens/settings/PermissionsSettingsTab.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/screens/settings/PermissionRowView.h"
#include "app/screens/settings/SettingsPresentation.h"
#include "app/screens/settings/SettingsWidgets.h"
#include "app/model/AppModel.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Theme.h"
#include "common/Path.h"

namespace penwold {

using SettingsWidgets::q;
using tessaly::ContactsAuthorization;

namespace {
// Both links go through PlatformWords::link before use, and the code that opens them copes with an
// empty or invalid result.
const char* const fullDiskAccessLink = "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
const char* const contactsLink = "x-apple.systempreferences:com.apple.preference.security?Privacy_Contacts";
}  // namespace

// Labels whose text depends on the model are created empty here and filled by the refresh at the
// end. That call has to stay last, because refresh uses the widget pointers without checking them
// for null.
PermissionsSettingsTab::PermissionsSettingsTab(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("permissionsTab"));
  setFixedHeight(470);
  auto* layout = new QVBoxLayout(this);

  verdictRow_ = new QWidget(this);
  verdictRow_->setObjectName(QStringLiteral("verdictRow"));
  auto* verdictLayout = new QHBoxLayout(verdictRow_);
  verdictLayout->setSpacing(10);
  verdictSymbol_ = new QLabel(verdictRow_);
  verdictText_ = new QLabel(verdictRow_);
  verdictText_->setObjectName(QStringLiteral("verdictText"));
  verdictText_->setWordWrap(true);
  verdictLayout->addWidget(verdictSymbol_, 0, Qt::AlignTop);
  verdictLayout->addWidget(verdictText_, 1);
  layout->addWidget(verdictRow_);

  auto* grants = SettingsWidgets::section(PlatformWords::text(QStringLiteral("Grants on this Mac")), this);
  grantsLayout_ = new QVBoxLayout(grants);
  layout->addWidget(grants);

  auto* actions = new QHBoxLayout;
  checkButton_ = new QPushButton(this);
  checkButton_->setObjectName(QStringLiteral("checkAgain"));
  // The click only starts the probe. The "Checking…" text and the disabled state follow from
  // isProbingFDAChanged, which runs refresh.
  connect(checkButton_, &QPushButton::clicked, this, [this] { model_.health().probeFullDiskAccess(); });
  auto* openButton = new QPushButton(PlatformWords::text(QStringLiteral("Open Full Disk Access")), this);
  openButton->setObjectName(QStringLiteral("openFullDiskAccess"));
  connect(openButton, &QPushButton::clicked, this, [this] { openFullDiskAccess(); });
  contactsButton_ = new QPushButton(this);
  contactsButton_->setObjectName(QStringLiteral("contactsButton"));
  connect(contactsButton_, &QPushButton::clicked, this, [this] { contactsAction(); });
  actions->addWidget(checkButton_);
  actions->addWidget(openButton);
  actions->addWidget(contactsButton_);
  actions->addStretch();
  layout->addLayout(actions);
  remedy_ = SettingsWidgets::caption(QString(), "secondary", this);
  remedy_->setObjectName(QStringLiteral("remedy"));
  layout->addWidget(remedy_);
  contactsHint_ = SettingsWidgets::caption(QString(), "secondary", this);
  contactsHint_->setObjectName(QStringLiteral("contactsHint"));
  contactsHint_->setWordWrap(true);
  layout->addWidget(contactsHint_);

  contactNames_ = SettingsWidgets::section(QStringLiteral("Contact names"), this);
  contactNames_->setObjectName(QStringLiteral("contactNames"));
  auto* names = new QFormLayout(contactNames_);
  loadedValue_ = new QLabel(contactNames_);
  loadedValue_->setObjectName(QStringLiteral("contactsLoaded"));
  overridesValue_ = new QLabel(contactNames_);
  overridesValue_->setObjectName(QStringLiteral("overridesCount"));
  names->addRow(QStringLiteral("From your address book"), loadedValue_);
  names->addRow(QStringLiteral("Names you set by hand"), overridesValue_);
  auto* refreshButton = new QPushButton(QStringLiteral("Refresh"), contactNames_);
  refreshButton->setObjectName(QStringLiteral("refreshContacts"));
  connect(refreshButton, &QPushButton::clicked, this, [this] { model_.reading().reloadContacts(); });
  names->addRow(refreshButton);
  layout->addWidget(contactNames_);
  layout->addStretch();

  // The braced list must deduce to a single type, so the signals in one loop need the same
  // signature and class. A signal with other parameters, or from another model, needs its own
  // connect.
  for (auto signal : {&HealthModel::fdaVerdictChanged, &HealthModel::isProbingFDAChanged})
    connect(&model_.health(), signal, this, &PermissionsSettingsTab::refresh);
  for (auto signal : {&ReadingModel::contactsAuthorizationChanged, &ReadingModel::contactsLoadedCountChanged,
                      &ReadingModel::contactsScannedChanged, &ReadingModel::overridesChanged,
                      &ReadingModel::misplacedContactCardsChanged})
    connect(&model_.reading(), signal, this, &PermissionsSettingsTab::refresh);
  connect(&model_.health().notifier(), &HealthNotifier::authorizationChanged, this, &PermissionsSettingsTab::refresh);
  refresh();
}

// Safe to call at any time after construction and as often as signals arrive: it keeps no state of
// its own and sets each changing widget from the current model values.
void PermissionsSettingsTab::refresh() {
  const tessaly::PermissionsSummary summary = model_.health().permissionsSummary();
  const SettingsPresentation::Look verdict = SettingsPresentation::verdictRow(summary.fda, summary.scheduleInstalled);
  SettingsWidgets::setSymbol(*verdictSymbol_, verdict.symbol, verdict.tint, 22);
  verdictText_->setText(PlatformWords::text(q(verdict.text)));
  verdictText_->setFont(Theme::font(Theme::TextStyle::body, verdict.semibold ? QFont::DemiBold : QFont::Normal));
  verdictRow_->setAccessibleName(PlatformWords::text(q(SettingsPresentation::verdictAccessibleLabel(verdict))));

  // takeAt hands the layout item to the caller, so it is deleted here; deleting the item does not
  // delete its widget, which is why the row is disposed of separately. The loop ends when takeAt
  // returns null on the emptied layout, and only then are the new rows added.
  while (QLayoutItem* item = grantsLayout_->takeAt(0)) {
    // Hidden at once: until its deferred deletion a row would still be drawn
    // where the layout last put it, over the new rows.
    if (QWidget* row = item->widget()) {
      row->hide();
      row->deleteLater();
    }
    delete item;
  }
  for (const tessaly::PermissionsSummary::Row& row : summary.rows())
    grantsLayout_->addWidget(new PermissionRowView(row, grantsLayout_->parentWidget()));

  // The button stays disabled while a probe runs, so a second click cannot start another one from
  // here.
  const bool probing = model_.health().isProbingFDA();
  checkButton_->setText(probing ? QStringLiteral("Checking\u2026") : QStringLiteral("Check Again"));
  checkButton_->setEnabled(!probing);

  // No value means there is nothing to press, as for authorized or restricted contacts. The old
  // title then stays on the hidden button and is replaced before it is shown again.
  const auto contacts = SettingsPresentation::contactsButton(model_.reading().contactsAuthorization());
  contactsButton_->setVisible(contacts.has_value());
  if (contacts) contactsButton_->setText(PlatformWords::text(q(contacts->title)));

  const std::optional<std::string>& misplaced = model_.reading().misplacedContactCards();
  // The hint names two folders: where cards were found and the "Contacts" folder under the config
  // directory where they belong. With no misplaced cards it is hidden and emptied.
  contactsHint_->setVisible(misplaced.has_value());
  contactsHint_->setText(misplaced ? q(SettingsPresentation::misplacedContactCardsText(
                                         *misplaced, tessaly::Path::join(model_.configDir(), "Contacts")))
                                   : QString());

  const std::optional<std::string> remedy = summary.remedy();
  remedy_->setVisible(remedy.has_value());
  remedy_->setText(remedy ? PlatformWords::text(q(*remedy)) : QString());

  // The two counts below are written even while the group is hidden, so they are already current
  // when authorization arrives and the group appears.
  contactNames_->setVisible(summary.contacts == ContactsAuthorization::authorized);
  loadedValue_->setText(q(SettingsPresentation::contactsLoadedText(model_.reading().contactsLoadedCount(),
                                                                   model_.reading().contactsScanned())));
  overridesValue_->setText(QString::number(model_.reading().overrides().entries.size()));
}

// The probe is started only if the verdict is still notChecked after checkFullDiskAccess; once
// there is a verdict, showing the tab again does not start it, and Check Again does. The closing
// refresh draws the current state even if none of the calls above emitted a signal.
void PermissionsSettingsTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.health().checkFullDiskAccess();
  model_.reading().reloadContacts();
  model_.health().notifier().refreshAuthorization();
  if (model_.health().fdaVerdict().kind == tessaly::FullDiskAccessProbe::Verdict::Kind::notChecked)
    model_.health().probeFullDiskAccess();
  refresh();
}

// When the link comes back empty or invalid, the click does nothing.
void PermissionsSettingsTab::openFullDiskAccess() {
  const QUrl url = PlatformWords::link(QString::fromLatin1(fullDiskAccessLink), model_.homeFolder(), model_.configDir());
  if (url.isValid() && !url.isEmpty()) model_.environment().workspace->openUrl(url);
}

// What the click does is worked out again from the current authorization, not from the button's
// text, using the same function that chose the title. For example, notDetermined leads to
// requestContactsAccess, while denied opens the contacts settings page. If the state has meanwhile
// become authorized, there is no action and the click is ignored.
void PermissionsSettingsTab::contactsAction() {
  const auto contacts = SettingsPresentation::contactsButton(model_.reading().contactsAuthorization());
  if (!contacts) return;
  if (contacts->action == SettingsPresentation::ContactsAction::connect) {
    model_.reading().requestContactsAccess();
    return;
  }
  const QUrl url = PlatformWords::link(QString::fromLatin1(contactsLink), model_.homeFolder(), model_.configDir());
  if (url.isValid() && !url.isEmpty()) model_.environment().workspace->openUrl(url);
}

}  // namespace penwold
