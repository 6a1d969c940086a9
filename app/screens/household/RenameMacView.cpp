/*
 * Asks for a new label for one Mac and hands the answer to the caller's callbacks. The sheet
 * stores and renames nothing itself: it keeps a copy of the Mac it was given, and the typed text
 * leaves only through onSave. Each button runs its callback first and then closes the sheet, which
 * deletes it.
 */
#include "app/screens/household/RenameMacView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/PlatformWords.h"
#include "app/widgets/BackupWidgets.h"
#include "backup/HouseholdStore.h"

namespace penwold {

using BackupWidgets::label;
using Theme::TextStyle;

RenameMacView::RenameMacView(tessaly::ContributingMac mac, std::function<void(const std::string&)> onSave,
                             std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent), mac_(std::move(mac)) {
  setObjectName(QStringLiteral("renameMacSheet"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setFixedWidth(420);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(14);
  QLabel* title = label(PlatformWords::text(QStringLiteral("Rename this Mac")), TextStyle::body);
  title->setFont(Theme::font(TextStyle::body, QFont::Bold));
  column->addWidget(title);
  column->addWidget(label(
      PlatformWords::text(QStringLiteral("The name is only for this list. It does not change anything about the "
                                         "archive, and renaming does not make this Mac look like a different one.")),
      TextStyle::caption, "secondary"));
  // The field starts with the name the store would show for this Mac, worked out from both its
  // display name and its machine ID.
  name_ = new QLineEdit(
      QString::fromStdString(tessaly::HouseholdStore::shownMachineName(mac_.displayName, mac_.machineID)));
  name_->setObjectName(QStringLiteral("nameField"));
  name_->setPlaceholderText(QStringLiteral("Name"));
  column->addWidget(name_);
  const BackupWidgets::DialogButtons buttons =
      BackupWidgets::dialogButtons(QStringLiteral("Save"), QStringLiteral("saveButton"));
  // The callback is copied into the handler, since the constructor's parameter is gone by the time
  // of a click. An empty one is allowed and skipped.
  connect(buttons.cancel, &QPushButton::clicked, this, [this, onCancel] {
    if (onCancel) onCancel();
    reject();
  });
  save_ = buttons.confirm;
  connect(save_, &QPushButton::clicked, this, [this, onSave] {
    // The text is passed untrimmed: " Den " arrives with both spaces.
    if (onSave) onSave(name_->text().toStdString());
    accept();
  });
  column->addLayout(buttons.row);
  // Blanks only keep "Save" off; a line break cannot be typed in one line.
  const auto update = [this] { save_->setEnabled(!name_->text().trimmed().isEmpty()); };
  connect(name_, &QLineEdit::textChanged, this, update);
  // The starting text was set before the signal was connected, so the button's first state has to
  // be worked out by hand.
  update();
}

}  // namespace penwold
