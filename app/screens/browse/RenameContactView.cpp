/*
 * Runs a small dialog that stores a user's own name for one handle. The field is filled from the
 * name the services resolve now, and each edit decides whether Save is enabled. The button and the
 * Enter key both lead to save(), which hands the name to the services and then accepts the dialog.
 */
#include "app/screens/browse/RenameContactView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/screens/browse/ConversationRows.h"
#include "app/model/ReadingServices.h"
#include "app/theme/ReadingStyle.h"
#include "app/theme/Theme.h"

namespace penwold {

// The handle parameter is moved into handle_, so the body must read the member. The services are
// held by reference and must outlive the dialog.
RenameContactView::RenameContactView(ReadingServices& services, std::string handle, QWidget* parent)
    : QDialog(parent), services_(services), handle_(std::move(handle)) {
  setObjectName(QStringLiteral("renameContactView"));
  setWindowTitle(QStringLiteral("Name this contact"));
  setFixedWidth(420);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(14);

  auto* title = new QLabel(QStringLiteral("Name this contact"), this);
  QFont titleFont = ReadingStyle::title3();
  titleFont.setBold(true);
  title->setFont(titleFont);
  layout->addWidget(title);

  auto* about = new QVBoxLayout();
  about->setSpacing(4);
  auto* handleLabel = new QLabel(QString::fromStdString(handle_), this);
  handleLabel->setObjectName(QStringLiteral("handleLabel"));
  handleLabel->setFont(ReadingStyle::monospacedCallout());
  // Plain text keeps a handle that looks like markup from being rendered as such.
  handleLabel->setTextFormat(Qt::PlainText);
  handleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* note = new QLabel(
      QStringLiteral("This name is shown instead of the number. Your archive is not changed: the original handle "
                     "stays stored exactly as it was."),
      this);
  note->setFont(ReadingStyle::caption());
  note->setWordWrap(true);
  Theme::tint(*note, Theme::Tint::secondary);
  about->addWidget(handleLabel);
  about->addWidget(note);
  layout->addLayout(about);

  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("nameField"));
  name_->setPlaceholderText(QStringLiteral("Name"));
  layout->addWidget(name_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in the field would
  // then click one of them too. With this off on both buttons, Enter acts through returnPressed
  // alone.
  cancel_->setAutoDefault(false);
  save_ = new QPushButton(QStringLiteral("Save"), this);
  save_->setObjectName(QStringLiteral("saveButton"));
  save_->setAutoDefault(false);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  layout->addLayout(buttons);

  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, &RenameContactView::save);
  connect(name_, &QLineEdit::returnPressed, this, &RenameContactView::save);
  connect(name_, &QLineEdit::textChanged, this,
          [this](const QString& text) { save_->setEnabled(ConversationRows::canSave(text)); });

  // Opens with the name shown now, unless that is the handle itself.
  name_->setText(ConversationRows::prefill(services_.resolve(handle_)));
  // Set once by hand, because textChanged does not fire when the prefilled text is empty like the
  // field before it.
  save_->setEnabled(ConversationRows::canSave(name_->text()));
}

void RenameContactView::save() {
  const QString name = ConversationRows::savedName(name_->text());
  // Enter arrives here even while the Save button is disabled, so the blank case must be caught
  // again. The dialog then stays open.
  if (name.isEmpty()) return;
  services_.setOwnName(handle_, name.toStdString());
  accept();
}

}  // namespace penwold
