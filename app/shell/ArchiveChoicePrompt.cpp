/*
 * Turns the archive choice pending in the sources model into a window-modal message box, and the
 * button pressed back into a call on that model. Each change signal from the model runs show(),
 * which takes down the box on screen and builds a new one if a choice is pending. The model keeps
 * the question itself; this class keeps only a guarded pointer to the open box.
 */
#include "app/shell/ArchiveChoicePrompt.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/model/SourcesModel.h"

namespace penwold {

ArchiveChoicePrompt::ArchiveChoicePrompt(SourcesModel& sources, std::function<QWidget*()> dialogParent,
                                         std::function<void()> openSettings, QObject* parent)
    : QObject(parent),
      sources_(sources),
      dialogParent_(std::move(dialogParent)),
      openSettings_(std::move(openSettings)) {
  connect(&sources_, &SourcesModel::pendingArchiveChoiceChanged, this, &ArchiveChoicePrompt::show);
}

ArchiveChoicePrompt::~ArchiveChoicePrompt() {
  // A box opened without a parent has no other owner. The pointer is null once the box has deleted
  // itself, and deleting null does nothing.
  delete dialog_.data();
}

void ArchiveChoicePrompt::show() {
  // One question at a time: the one shown is the one pending, or none.
  if (dialog_) {
    // Disconnected before closing: the close would otherwise reach the rejected handler below and
    // dismiss the choice that has just become pending.
    dialog_->disconnect(this);
    dialog_->close();
    dialog_->deleteLater();
  }
  const auto& choice = sources_.pendingArchiveChoice();
  if (!choice) return;
  auto* box = new QMessageBox(dialogParent_ ? dialogParent_() : nullptr);
  box->setObjectName(QStringLiteral("archiveChoiceQuestion"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QStringLiteral("Penwold"));
  box->setText(QString::fromStdString(choice->message()));
  box->setInformativeText(QString::fromLatin1(ArchiveChoice::chooseInSettings) + QLatin1Char('\n') +
                          QString::fromStdString(choice->proceedExplained()));
  QPushButton* settings = box->addButton(QString::fromLatin1(ArchiveChoice::chooseInSettings), QMessageBox::AcceptRole);
  settings->setObjectName(QStringLiteral("chooseArchiveInSettings"));
  QPushButton* startNew = box->addButton(QString::fromStdString(choice->proceed()), QMessageBox::DestructiveRole);
  startNew->setObjectName(QStringLiteral("startNewArchiveHere"));
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  cancel->setObjectName(QStringLiteral("cancelArchiveChoice"));
  box->setDefaultButton(settings);
  box->setEscapeButton(cancel);
  connect(box, &QMessageBox::buttonClicked, this, [this, box, settings, startNew](QAbstractButton* clicked) {
    // Cuts off the rejected handler below, so that the box closing after a click cannot dismiss
    // the choice a second time.
    box->disconnect(this);
    if (clicked == startNew) {
      sources_.startNewArchiveHere();
    } else {
      sources_.dismissArchiveChoice();
      if (clicked == settings && openSettings_) openSettings_();
    }
  });
  // Closed by the window manager: put aside, as Cancel.
  connect(box, &QDialog::rejected, this, [this] { sources_.dismissArchiveChoice(); });
  dialog_ = box;
  box->open();
}

}  // namespace penwold
