/*
 * Builds the panel that shows a recovery phrase and wires up what can be done with it: copy it,
 * save it as a text file, confirm it is kept. The constructor lays out the widgets and connects
 * them. The copy button hands the phrase to the clipboard port; the save button asks for a path,
 * puts it to the output guard and only then writes. What goes wrong in a save is reported through
 * the model's last error, not in the panel.
 */
#include "app/screens/backup/RecoveryKeyPanel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/BackupModel.h"
#include "app/model/RecoveryKeyFile.h"
#include "app/ports/Clipboard.h"
#include "app/ports/Clock.h"
#include "app/ports/FileDialogs.h"
#include "app/theme/Symbols.h"
#include "app/widgets/BackupWidgets.h"
#include "app/common/PlatformWords.h"

namespace penwold {

using BackupWidgets::label;
using Theme::TextStyle;

RecoveryKeyPanel::RecoveryKeyPanel(QString phrase, BackupModel& backup, std::shared_ptr<Clipboard> clipboard,
                                   std::shared_ptr<FileDialogs> dialogs, std::shared_ptr<Clock> clock,
                                   std::function<tessaly::OutputGuard::Archive()> archive, QWidget* parent)
    : QFrame(parent),
      phrase_(std::move(phrase)),
      backup_(backup),
      clipboard_(std::move(clipboard)),
      dialogs_(std::move(dialogs)),
      clock_(std::move(clock)),
      archive_(std::move(archive)) {
  setObjectName(QStringLiteral("recoveryKeyPanel"));
  Theme::fill(*this, Theme::Tint::yellow, 0.15, 8);
  const QString owner = backup_.owner();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  BackupWidgets::heading(column, QStringLiteral("key.horizontal.fill"), QStringLiteral("primary"),
                         "Recovery key for " + owner);
  column->addWidget(label(
      PlatformWords::text(
          "Write this down and keep it somewhere safe, away from this Mac. It is the ONLY way to read ") +
      owner +
      PlatformWords::text("'s backup if this Mac is lost, stolen, or wiped. We do not have a copy and cannot "
                                   "reset it.")));
  column->addWidget(label("This phrase unlocks " + owner + "'s archive only. It does not unlock anyone else's, even "
                                                           "on a shared backup destination.",
                          TextStyle::body, "secondary"));

  auto* phraseLabel = new QLabel(phrase_);
  phraseLabel->setObjectName(QStringLiteral("phraseLabel"));
  phraseLabel->setFont(Theme::monospacedFont(TextStyle::body));
  phraseLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  phraseLabel->setWordWrap(true);
  // QLabel guesses by default whether its text is markup. Plain text makes it show the phrase
  // character for character, the same string that copy() and saveToFile() use.
  phraseLabel->setTextFormat(Qt::PlainText);
  phraseLabel->setContentsMargins(8, 8, 8, 8);
  Theme::fill(*phraseLabel, Theme::Tint::onAccent, 0.8, 6);
  column->addWidget(phraseLabel);

  auto* buttons = new QHBoxLayout;
  copyButton_ = new QPushButton(Symbols::icon(QStringLiteral("doc.on.doc")), QStringLiteral("Copy"));
  copyButton_->setObjectName(QStringLiteral("copyButton"));
  connect(copyButton_, &QPushButton::clicked, this, &RecoveryKeyPanel::copy);
  buttons->addWidget(copyButton_);
  auto* save = new QPushButton(Symbols::icon(QStringLiteral("square.and.arrow.down")), QStringLiteral("Save to a File"));
  save->setObjectName(QStringLiteral("saveButton"));
  connect(save, &QPushButton::clicked, this, &RecoveryKeyPanel::saveToFile);
  buttons->addWidget(save);
  buttons->addStretch(1);
  column->addLayout(buttons);

  confirmed_ = new QCheckBox(QStringLiteral("I have saved this recovery key somewhere safe"));
  confirmed_->setObjectName(QStringLiteral("savedCheckBox"));
  column->addWidget(confirmed_);

  continue_ = new QPushButton(QStringLiteral("Continue"));
  continue_->setObjectName(QStringLiteral("continueButton"));
  continue_->setDefault(true);
  // The box starts unticked and toggled fires only on a change, so the button's first state has to
  // be set here. After that it follows the box both ways: unticking disables it again.
  continue_->setEnabled(false);
  connect(confirmed_, &QCheckBox::toggled, continue_, &QPushButton::setEnabled);
  // The panel goes away when the model clears the phrase; nothing else here.
  connect(continue_, &QPushButton::clicked, this, [this] { backup_.confirmRecoveryKeySaved(); });
  auto* continueRow = new QHBoxLayout;
  continueRow->addWidget(continue_);
  continueRow->addStretch(1);
  column->addLayout(continueRow);
}

void RecoveryKeyPanel::copy() {
  // Replaces whatever the clipboard held; marked as a secret so clipboard
  // managers keep no history of it.
  clipboard_->setText(phrase_, true);
  // Nothing sets this back, so the button keeps its "Copied" look. It still works, and another
  // click copies the phrase again.
  copied_ = true;
  copyButton_->setText(QStringLiteral("Copied"));
  copyButton_->setIcon(Symbols::icon(QStringLiteral("checkmark")));
}

void RecoveryKeyPanel::saveToFile() {
  // Read once, before the dialog opens, so that the suggested file name and the text in the file
  // are made for the same owner.
  const std::string owner = backup_.owner().toStdString();
  const std::optional<QString> path =
      dialogs_->saveFile(this, QString(), QString::fromStdString(RecoveryKeyFile::defaultName(owner)),
                         QStringLiteral("Text files (*.txt)"), QString());
  // No path, or an empty one, ends the save quietly: nothing is written and no error is set.
  if (!path || path->isEmpty()) return;
  // The callback is asked at the moment of saving, so the guard judges the path by its answer at
  // that time. Calling an empty std::function would throw, hence the default Archive when none was
  // given.
  const tessaly::OutputGuard::Archive archive = archive_ ? archive_() : tessaly::OutputGuard::Archive{};
  // The guard answers with a reason when the path is refused. This has to come before the write,
  // which would otherwise already have changed the file.
  if (const std::optional<std::string> refused = tessaly::OutputGuard::refusal(path->toStdString(), archive)) {
    backup_.setLastError(QString::fromStdString(*refused));
    return;
  }
  // savedTo() is reached only when write() has returned without throwing; an exception becomes the
  // model's last error instead of leaving the slot.
  try {
    RecoveryKeyFile::write(path->toStdString(),
                           RecoveryKeyFile::text(owner, phrase_.toStdString(), clock_->now()));
    dialogs_->savedTo(*path);
  } catch (const std::exception& e) {
    backup_.setLastError("Could not save the recovery key file: " + QString::fromStdString(e.what()));
  }
}

}  // namespace penwold
