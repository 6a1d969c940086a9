#pragma once

#include "app/ports/FileDialogs.h"

namespace penwold {

// QFileDialog's own dialogs.
class SystemFileDialogs final : public FileDialogs {
 public:
  std::optional<QString> saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                                  const QString& filter) override;
  std::optional<QString> openFile(QWidget* parent, const QString& title, const QString& startFolder,
                                  const QString& filter) override;
  std::optional<QString> chooseFolder(QWidget* parent, const QString& title, const QString& startFolder) override;
};

}  // namespace penwold
