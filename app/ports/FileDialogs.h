#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace penwold {

// The file dialogs; std::nullopt when the user cancelled.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // `filter` in QFileDialog's form, for example "Shell scripts (*.sh)". A
  // bare file name as `suggestedPath` starts in the folder last saved to
  // (see savedTo), else the home folder. An empty title keeps the dialog's
  // own; `message` is a note shown in the dialog (empty: none).
  virtual std::optional<QString> saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                                          const QString& filter, const QString& message) = 0;
  // A file was written at `path`, an answer of saveFile: the next save
  // dialog given a bare name starts in its folder. A save the output guard
  // refused is never passed here, so a folder inside the archive is not
  // where the next dialog opens.
  virtual void savedTo(const QString& path) = 0;
  virtual std::optional<QString> openFile(QWidget* parent, const QString& title, const QString& startFolder,
                                          const QString& filter) = 0;
  virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& title,
                                              const QString& startFolder) = 0;
};

}  // namespace penwold
