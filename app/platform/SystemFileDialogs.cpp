/*
 * Asks the user for files and folders with modal dialogs and gives nullopt when nothing was
 * picked. Opening and choosing a folder use Qt's ready-made calls, while saving builds its dialog
 * first and then runs it. The caller reports a finished save through savedTo, and that folder
 * becomes the start of later save dialogs.
 */
#include "app/platform/SystemFileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

namespace penwold {
namespace {

// Qt's static dialog calls report a cancel as an empty string.
std::optional<QString> chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace

std::unique_ptr<QFileDialog> SystemFileDialogs::saveDialog(QWidget* parent, const QString& title,
                                                           const QString& suggestedPath, const QString& filter,
                                                           const QString& message) const {
  auto dialog = std::make_unique<QFileDialog>(parent);
  if (!title.isEmpty()) dialog->setWindowTitle(title);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // Needed before layout() is asked for below: a native dialog has no Qt widgets, hence no grid to
  // hold the note.
  if (!message.isEmpty()) dialog->setOption(QFileDialog::DontUseNativeDialog);
  if (!filter.isEmpty()) dialog->setNameFilter(filter);
  const QFileInfo suggested(suggestedPath);
  const QString folder = suggested.isAbsolute() ? suggested.absolutePath()
                                                : (lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_);
  dialog->setDirectory(folder);
  // Just the file name of a relative path is kept: with lastFolder_ "/data/out", "sub/a.txt"
  // suggests "/data/out/a.txt", while "/tmp/a.txt" stays as it is.
  if (!suggestedPath.isEmpty()) dialog->selectFile(QDir(folder).filePath(suggested.fileName()));
  if (!message.isEmpty()) {
    // Qt's own dialog lays itself out on a grid: the note goes in a row of
    // its own under everything else, as wide as the dialog.
    auto* note = new QLabel(message, dialog.get());
    note->setObjectName(QStringLiteral("saveMessage"));
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    // Rows count from 0, so rowCount() is the first free row below the existing ones.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
      grid->addWidget(note, grid->rowCount(), 0, 1, grid->columnCount());
  }
  return dialog;
}

std::optional<QString> SystemFileDialogs::saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                                                   const QString& filter, const QString& message) {
  const std::unique_ptr<QFileDialog> dialog = saveDialog(parent, title, suggestedPath, filter, message);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
  const QString path = dialog->selectedFiles().constFirst();
  if (path.isEmpty()) return std::nullopt;
  return path;
}

// Saving "/data/out/a.txt" remembers "/data/out"; an empty path leaves the former folder in place.
void SystemFileDialogs::savedTo(const QString& path) {
  if (!path.isEmpty()) lastFolder_ = QFileInfo(path).absolutePath();
}

std::optional<QString> SystemFileDialogs::openFile(QWidget* parent, const QString& title, const QString& startFolder,
                                                   const QString& filter) {
  return chosen(QFileDialog::getOpenFileName(parent, title, startFolder, filter));
}

std::optional<QString> SystemFileDialogs::chooseFolder(QWidget* parent, const QString& title,
                                                       const QString& startFolder) {
  return chosen(QFileDialog::getExistingDirectory(parent, title, startFolder));
}

}  // namespace penwold
