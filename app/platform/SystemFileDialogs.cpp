#include "app/platform/SystemFileDialogs.h"

#include <QFileDialog>

namespace penwold {
namespace {

std::optional<QString> chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<QString> SystemFileDialogs::saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                                                   const QString& filter) {
  return chosen(QFileDialog::getSaveFileName(parent, title, suggestedPath, filter));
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
