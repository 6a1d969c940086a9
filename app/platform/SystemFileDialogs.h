#pragma once

#include <QString>

#include <memory>

#include "app/ports/FileDialogs.h"

class QFileDialog;

namespace penwold {

// QFileDialog's own dialogs.
class SystemFileDialogs final : public FileDialogs {
 public:
  std::optional<QString> saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                                  const QString& filter, const QString& message) override;
  void savedTo(const QString& path) override;
  std::optional<QString> openFile(QWidget* parent, const QString& title, const QString& startFolder,
                                  const QString& filter) override;
  std::optional<QString> chooseFolder(QWidget* parent, const QString& title, const QString& startFolder) override;

  // The save dialog as saveFile shows it, not yet run. A bare file name
  // starts in the folder of the last file written (savedTo), else in the
  // home folder (never the working folder, which is wherever the app was started
  // from). An empty title keeps the dialog's own. A message is shown as a
  // line under the file list; no Linux native dialog can show one, so a
  // dialog with a message is Qt's own, one without stays native where the
  // desktop offers that.
  std::unique_ptr<QFileDialog> saveDialog(QWidget* parent, const QString& title, const QString& suggestedPath,
                                          const QString& filter, const QString& message) const;

 private:
  // Only a save that was written moves this: the answer of a dialog may
  // still be refused.
  QString lastFolder_;
};

}  // namespace penwold
