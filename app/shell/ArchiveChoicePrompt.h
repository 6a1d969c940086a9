#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace penwold {

class SourcesModel;

// Asks the question a scan stopped on (SourcesModel::pendingArchiveChoice):
// an owner archived before has no archive in the folder the scan was to
// archive into. A dialog names both ways: "Choose the archive's folder in
// Settings" opens Settings, "Start a new archive here" scans again starting
// it afresh; closing it puts the question aside. Named
// "archiveChoiceQuestion", its buttons "chooseArchiveInSettings",
// "startNewArchiveHere" and "cancelArchiveChoice".
class ArchiveChoicePrompt final : public QObject {
  Q_OBJECT

 public:
  // `dialogParent` gives the window the dialog opens over (null: a window
  // of its own); `openSettings` shows the settings window.
  ArchiveChoicePrompt(SourcesModel& sources, std::function<QWidget*()> dialogParent,
                      std::function<void()> openSettings, QObject* parent = nullptr);
  ~ArchiveChoicePrompt() override;

  // The dialog while it is open.
  QMessageBox* dialog() const { return dialog_; }

 private:
  void show();

  SourcesModel& sources_;
  std::function<QWidget*()> dialogParent_;
  std::function<void()> openSettings_;
  QPointer<QMessageBox> dialog_;
};

}  // namespace penwold
