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
  // this owner's (another one, made here before) nor another person's.
  column->addWidget(label("Type the recovery key you saved for " + owner +
                              ". Capitals, dashes and spaces do not matter. A key this computer already holds is "
                              "never replaced: when it holds a different key for " + owner +
                              ", or another person here holds this one, nothing changes and you are told why. While "
                              "it holds no key for " + owner +
                              ", a phrase belonging to a different person is taken as this archive's key and will "
                              "not open anything, so check the name on the paper first.",
                          TextStyle::body, "secondary"));
  // A computer set up again after one was lost backs up a new archive under
  // the same key: the lost one's copy is kept, and the user told where.
  QLabel* lost = label("If this computer takes the place of one that was lost, that computer's backup stays at the "
                       "destination: this computer's first backup moves it to " + owner +
                           "/archives/<its archive's identity>/vorp.db beside its own copy (" + owner +
                           "/kept/<date>/vorp.db for a backup made before archives had identities) and says so.",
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
