#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace penwold {

// The file dialogs; std::nullopt when the user cancelled.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // `filter` in QFileDialog's form, for example "Shell scripts (*.sh)".
  virtual std::optional<QString> saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                                          const QString& filter) = 0;
  virtual std::optional<QString> openFile(QWidget* parent, const QString& title, const QString& startFolder,
                                          const QString& filter) = 0;
  virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& title,
                                              const QString& startFolder) = 0;
};

}  // namespace penwold
