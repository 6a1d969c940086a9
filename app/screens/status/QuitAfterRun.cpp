/*
 * Holds back a quit until the running scan and backup have ended. request() quits at once when
 * nothing runs; otherwise it asks, notes what is running, marks the quit as pending and tells that
 * work to stop. The end of either one arrives as a signal at quitWhenDone(), which calls the quit
 * callback once neither is running. The stopped flags stay as noted at the request, so the waiting
 * text does not change when one of the two ends first.
 */
#include "app/screens/status/QuitAfterRun.h"

#include <QMessageBox>

#include "app/model/SourcesModel.h"
#include "app/model/BackupModel.h"

namespace penwold {
namespace {

bool askWithDialog(QWidget* parent, const QString& question) {
  // Cancel is the default button, so pressing Return by reflex leaves the work running.
  return QMessageBox::question(parent, QStringLiteral("Quit Penwold?"), question,
                               QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Yes;
}

}  // namespace

const QString QuitAfterRun::question = QStringLiteral(
    "A scan is running. Penwold will stop it once the step in progress is saved, then quit. Everything archived so "
    "far is kept, and the next scan reads the rest.");

const QString QuitAfterRun::backupQuestion = QStringLiteral(
    "A backup is running. Penwold will stop it once the part being uploaded is stored, then quit. Everything "
    "uploaded so far is kept, and the next backup resumes from there.");

// With neither flag set this falls back to the scan question; request() calls it only after seeing
// at least one of them running.
QString QuitAfterRun::questionFor(bool scanning, bool backingUp) {
  if (scanning && backingUp) return question + QStringLiteral("\n\n") + backupQuestion;
  return backingUp ? backupQuestion : question;
}

QuitAfterRun::QuitAfterRun(SourcesModel& sources, std::function<void()> quit, QObject* parent)
    : QObject(parent), sources_(sources), quit_(std::move(quit)), confirm_(askWithDialog) {
  // The run has stopped and published its outcome: now the app may end.
  connect(&sources_, &SourcesModel::isRunningChanged, this, &QuitAfterRun::quitWhenDone);
}

void QuitAfterRun::watchBackup(BackupModel* backup) {
  // Cuts every connection from the former backup model to this object, so its signals no longer
  // reach quitWhenDone(). Passing null just ends the watching.
  if (backup_) disconnect(backup_, nullptr, this, nullptr);
  backup_ = backup;
  if (backup_) connect(backup_, &BackupModel::isBackingUpChanged, this, &QuitAfterRun::quitWhenDone);
}

bool QuitAfterRun::scanning() const {
  return sources_.isRunning();
}

// The QPointer turns null when the backup model is deleted, which then counts as no backup
// running.
bool QuitAfterRun::backingUp() const { return backup_ && backup_->isBackingUp(); }

void QuitAfterRun::quitWhenDone() {
  // Also reached when work starts, or ends with no quit asked for; if the scan ends while the
  // backup still runs, the backup's own signal brings control back here.
  if (!pending_ || scanning() || backingUp()) return;
  // Cleared before the signal and the callback, so a further change signal raised by either finds
  // nothing pending and cannot quit twice.
  pending_ = false;
  Q_EMIT pendingChanged();
  if (quit_) quit_();
}

QString QuitAfterRun::stoppingText() const {
  if (stoppedScan_ && stoppedBackup_) return QStringLiteral("Stopping the scan and the backup safely, then quitting\u2026");
  if (stoppedBackup_)
    return QStringLiteral("Stopping the backup once the part being uploaded is stored, then quitting\u2026");
  return QStringLiteral("Stopping the scan safely, then quitting\u2026");
}

void QuitAfterRun::request(QWidget* dialogParent) {
  if (!scanning() && !backingUp()) {
    if (quit_) quit_();
    return;
  }
  // A repeated request while waiting neither asks again nor sends a second stop.
  if (pending_) return;
  if (!confirm_(dialogParent, questionFor(scanning(), backingUp()))) return;
  // Both may have ended while the question was open.
  stoppedScan_ = scanning();
  stoppedBackup_ = backingUp();
  if (!stoppedScan_ && !stoppedBackup_) {
    if (quit_) quit_();
    return;
  }
  // Must be set before the stop calls: if one of them ended its work at once, quitWhenDone() would
  // run inside that call, and without the mark it would return and the quit would be lost.
  pending_ = true;
  Q_EMIT pendingChanged();
  if (stoppedScan_) sources_.cancelRun();
  if (stoppedBackup_) backup_->stopBackup();
}

}  // namespace penwold
