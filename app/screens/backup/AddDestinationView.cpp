/*
 * Builds the add-destination sheet once, with the rows of every kind, and then shows or hides them
 * to fit the form. User edits go straight from a field into form_, after which render works out
 * the warning, the visible rows and the state of Add from form_ again. The widgets are not read
 * back when Add is pressed: add hands the model what form_ yields. So code that fills a field
 * itself must also write form_ and call render.
 */
#include "app/screens/backup/AddDestinationView.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/BackupModel.h"
#include "app/widgets/BackupWidgets.h"
#include "app/ports/FileDialogs.h"
#include "common/Uuid.h"

namespace penwold {

using BackupWidgets::label;
using Theme::TextStyle;

namespace {

// A labelled row holding one field; the row is hidden and shown whole.
QWidget* fieldRow(const QString& title, QLineEdit* field, QWidget* trailing = nullptr) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  QLabel* name = label(title);
  name->setFixedWidth(110);
  name->setWordWrap(false);
  layout->addWidget(name);
  layout->addWidget(field, 1);
  if (trailing) layout->addWidget(trailing);
  return row;
}

// The slot writes through target at each user edit, so target must stay valid as long as the field
// can be edited; here it is always a member of form_. It listens to textEdited, which a setText
// call from code does not emit.
QLineEdit* field(const char* objectName, std::string* target) {
  auto* f = new QLineEdit;
  f->setObjectName(QString::fromUtf8(objectName));
  QObject::connect(f, &QLineEdit::textEdited, f, [target](const QString& text) { *target = text.toStdString(); });
  return f;
}

}  // namespace

AddDestinationView::AddDestinationView(BackupModel& backup, std::shared_ptr<FileDialogs> dialogs, QWidget* parent)
    : QDialog(parent), backup_(backup), dialogs_(std::move(dialogs)) {
  setObjectName(QStringLiteral("addDestinationSheet"));
  // Closing deletes the dialog, so a caller must not use a plain pointer to it afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setFixedWidth(520);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  column->addWidget(label(QStringLiteral("Add a destination"), TextStyle::title3));

  kind_ = new QComboBox;
  kind_->setObjectName(QStringLiteral("kindPicker"));
  // Each item carries its kind as an int, which the slot below casts back, so the index itself has
  // no meaning. No slot is connected yet while items are added: form_ keeps its initial kind, and
  // the picker agrees with it as long as that kind is offered first.
  for (DestinationConfig::Kind k : DestinationKinds::offered())
    kind_->addItem(QString::fromStdString(DestinationKinds::displayName(k)), static_cast<int>(k));
  auto* typeRow = new QHBoxLayout;
  QLabel* typeLabel = label(QStringLiteral("Type"));
  typeLabel->setFixedWidth(110);
  typeRow->addWidget(typeLabel);
  typeRow->addWidget(kind_, 1);
  column->addLayout(typeRow);

  warningRow_ = new QWidget;
  auto* warningLayout = new QHBoxLayout(warningRow_);
  warningLayout->setContentsMargins(0, 0, 0, 0);
  warningLayout->addWidget(BackupWidgets::symbol(QStringLiteral("exclamationmark.triangle.fill"), "orange"), 0,
                           Qt::AlignTop);
  warning_ = label(QString(), TextStyle::caption, "orange");
  warning_->setObjectName(QStringLiteral("warningLabel"));
  warningLayout->addWidget(warning_, 1);
  column->addWidget(warningRow_);

  cloudRows_ = new QWidget;
  auto* cloud = new QVBoxLayout(cloudRows_);
  cloud->setContentsMargins(0, 0, 0, 0);
  cloud->setSpacing(8);
  accountRow_ = fieldRow(QStringLiteral("Account ID"), field("accountIDField", &form_.accountID));
  QLineEdit* region = field("regionField", &form_.region);
  region->setPlaceholderText(QString::fromUtf8(AddDestinationForm::regionPlaceholder));
  regionRow_ = fieldRow(QStringLiteral("Region"), region);
  cloud->addWidget(accountRow_);
  cloud->addWidget(regionRow_);
  cloud->addWidget(fieldRow(QStringLiteral("Bucket"), field("bucketField", &form_.bucket)));
  cloud->addWidget(fieldRow(QStringLiteral("Access Key ID"), field("accessKeyIDField", &form_.accessKeyID)));
  QLineEdit* secret = field("secretKeyField", &form_.secretKey);
  secret->setEchoMode(QLineEdit::Password);
  cloud->addWidget(fieldRow(QStringLiteral("Secret Key"), secret));
  QLabel* note = label(BackupWidgets::words("Your keys are stored in the macOS Keychain on this Mac only."),
                       TextStyle::caption, "secondary");
  note->setObjectName(QStringLiteral("keychainNote"));
  cloud->addWidget(note);
  column->addWidget(cloudRows_);

  folder_ = field("folderField", &form_.localRoot);
  auto* choose = new QPushButton(QStringLiteral("Choose…"));
  choose->setObjectName(QStringLiteral("chooseButton"));
  connect(choose, &QPushButton::clicked, this, [this] {
    const std::optional<QString> chosen = dialogs_->chooseFolder(this, QString(), QString());
    // A cancelled dialog or an empty answer leaves the folder chosen earlier in place.
    if (!chosen || chosen->isEmpty()) return;
    // setText does not emit textEdited, so neither the field's own slot nor the render connection
    // runs: form_ is written and render called by hand.
    form_.localRoot = chosen->toStdString();
    folder_->setText(*chosen);
    render();
  });
  folderRow_ = fieldRow(QStringLiteral("Folder"), folder_, choose);
  column->addWidget(folderRow_);

  const BackupWidgets::DialogButtons buttons =
      BackupWidgets::dialogButtons(QStringLiteral("Add"), QStringLiteral("addButton"));
  connect(buttons.cancel, &QPushButton::clicked, this, &QDialog::reject);
  add_ = buttons.confirm;
  connect(add_, &QPushButton::clicked, this, &AddDestinationView::add);
  column->addLayout(buttons.row);

  connect(kind_, &QComboBox::currentIndexChanged, this, [this](int index) {
    form_.kind = static_cast<DestinationConfig::Kind>(kind_->itemData(index).toInt());
    render();
  });
  // This runs after all rows are in place, since findChildren finds only fields already parented
  // to the sheet. Each field's own slot was connected first and Qt calls slots in connection
  // order, so render sees the new text in form_.
  for (QLineEdit* edit : findChildren<QLineEdit*>())
    connect(edit, &QLineEdit::textEdited, this, [this] { render(); });
  render();
}

void AddDestinationView::render() {
  const std::optional<std::string> warning = form_.warning();
  warningRow_->setVisible(warning.has_value());
  if (warning) warning_->setText(QString::fromStdString(*warning));
  cloudRows_->setVisible(form_.isCloud());
  accountRow_->setVisible(form_.showsAccountID());
  regionRow_->setVisible(form_.showsRegion());
  folderRow_->setVisible(!form_.isCloud());
  add_->setEnabled(form_.canAdd());
  // The width is fixed, so this fits the height to the rows now visible.
  adjustSize();
}

void AddDestinationView::add() {
  // Checked here as well as on the button, so no incomplete record reaches the model whatever
  // calls this.
  if (!form_.canAdd()) return;
  backup_.addDestination(form_.config(tessaly::Uuid::make()), form_.credentials());
  accept();
}

}  // namespace penwold
