#include "app/screens/backup/RestoreKeyView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/BackupModel.h"
#include "app/widgets/BackupWidgets.h"

namespace penwold {

using BackupWidgets::label;
using Theme::TextStyle;

RestoreKeyView::RestoreKeyView(BackupModel& backup, QWidget* parent) : QDialog(parent), backup_(backup) {
  setObjectName(QStringLiteral("restoreKeySheet"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setFixedWidth(460);
  const QString owner = backup_.owner();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  column->addWidget(label("Restore the encryption key for " + owner, TextStyle::title3));
  // What the restore does: it never writes over a key held here, neither
  // this owner's (another one, made here before) nor another person's, and
  // it takes a phrase only where it opens the owner's backup, wherever one
  // lies; nothing can check a phrase where none lies.
  column->addWidget(label("Type the recovery key you saved for " + owner +
                              ". Capitals, dashes and spaces do not matter. A key this computer already holds is "
                              "never replaced: when it holds a different key for " + owner +
                              ", or another person here holds this one, nothing changes and you are told why. Where "
                              "a backup of " + owner +
                              "'s lies at one of your destinations, the phrase must open it: one that opens nothing "
                              "there, such as a phrase belonging to a different person or one with a character "
                              "wrong, is not taken, nor is any while a destination that may hold it cannot be "
                              "reached. Where no destination holds a backup of " + owner +
                              "'s yet, nothing can check the phrase, so check the name on the paper first.",
                          TextStyle::body, "secondary"));
  // A computer set up again after one was lost backs up a new archive under
  // the same key: the lost one's copy is kept, and the user told where.
  QLabel* lost = label("If this computer takes the place of one that was lost, that computer's backup stays at the "
                       "destination: this computer's first backup keeps it as " + owner +
                           "/archives/<its archive's identity>/vorp.db beside its own copy (under " + owner +
                           "/kept/ when a version that did not name archives made it) and says where.",
                       TextStyle::body, "secondary");
  lost->setObjectName(QStringLiteral("lostComputerNote"));
  column->addWidget(lost);
  phrase_ = new QPlainTextEdit;
  phrase_->setObjectName(QStringLiteral("phraseEdit"));
  phrase_->setFont(Theme::monospacedFont(TextStyle::body));
  phrase_->setFixedHeight(90);
  column->addWidget(phrase_);

  const BackupWidgets::DialogButtons buttons =
      BackupWidgets::dialogButtons(QStringLiteral("Restore"), QStringLiteral("restoreButton"));
  connect(buttons.cancel, &QPushButton::clicked, this, &QDialog::reject);
  restore_ = buttons.confirm;
  restore_->setEnabled(false);
  connect(phrase_, &QPlainTextEdit::textChanged, this,
          [this] { restore_->setEnabled(canRestore(phrase_->toPlainText())); });
  connect(restore_, &QPushButton::clicked, this, [this] {
    const QString typed = phrase_->toPlainText();
    // Nothing typed stays behind in the editor's memory longer than needed.
    phrase_->clear();
    backup_.restoreKey(typed);
    accept();
  });
  column->addLayout(buttons.row);
  // A window's layout asks for the height its wrapped texts take at their
  // natural width, so at this fixed width a long paragraph would be cut off
  // mid-sentence: the sheet is as tall as its texts are at this width.
  setFixedHeight(column->totalHeightForWidth(width()));
}

bool RestoreKeyView::canRestore(const QString& phrase) { return !phrase.trimmed().isEmpty(); }

}  // namespace penwold
