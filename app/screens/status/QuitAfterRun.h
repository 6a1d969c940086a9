#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace penwold {

class SourcesModel;
class BackupModel;

// Quitting while a run writes to the archive or a backup uploads it: asks
// first, then asks the run to stop at its next safe point and the backup
// after the part it is storing, and quits once both have ended. A running
// worker is never torn down halfway through a write, and the app stays
// responsive while it waits: the wait is one step of a run or one part of
// an upload, never the rest of the work.
class QuitAfterRun final : public QObject {
  Q_OBJECT

 public:
  // Asks the user a yes/no question; the program's shows a dialog, tests
  // answer it.
  using Confirmation = std::function<bool(QWidget* parent, const QString& question)>;

  // `quit` ends the application.
  QuitAfterRun(SourcesModel& sources, std::function<void()> quit, QObject* parent = nullptr);

  void setConfirmation(Confirmation confirm) { confirm_ = std::move(confirm); }
  // The backups to wait for as well (the app's backup model).
  void watchBackup(BackupModel* backup);

  // Quits at once when no run and no backup is going; otherwise asks, and
  // on yes stops them and quits when they have ended. `dialogParent` hosts
  // the question.
  void request(QWidget* dialogParent);

  bool isPending() const { return pending_; }
  // What is being waited for while a quit is pending.
  QString stoppingText() const;

  // The question for a running scan, a running backup, or both.
  static const QString question;
  static const QString backupQuestion;
  static QString questionFor(bool scanning, bool backingUp);

 Q_SIGNALS:
  void pendingChanged();

 private:
  bool scanning() const;
  bool backingUp() const;
  void quitWhenDone();

  SourcesModel& sources_;
  QPointer<BackupModel> backup_;
  std::function<void()> quit_;
  Confirmation confirm_;
  bool pending_ = false;
  // What the pending quit stopped, for stoppingText().
  bool stoppedScan_ = false;
  bool stoppedBackup_ = false;
};

}  // namespace penwold
