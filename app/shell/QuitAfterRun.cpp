/*
 * Holds back the quit callback while the model reports a run. A confirmed request marks the quit
 * as pending and cancels the run; the model's next change to not running then completes it.
 */
#include "app/shell/QuitAfterRun.h"

#include <QMessageBox>

#include "app/model/AppModel.h"

namespace penwold {
namespace {

bool askWithDialog(QWidget* parent, const QString& question) {
  return QMessageBox::question(parent, QStringLiteral("Quit Penwold?"), question,
                               QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Yes;
}

}  // namespace

const QString QuitAfterRun::question = QStringLiteral(
    "A scan is running. Penwold will stop it once the step in progress is saved, then quit. Everything archived so "
    "far is kept, and the next scan reads the rest.");

QuitAfterRun::QuitAfterRun(AppModel& model, std::function<void()> quit, QObject* parent)
    : QObject(parent), model_(model), quit_(std::move(quit)), confirm_(askWithDialog) {
  connect(&model_, &AppModel::isRunningChanged, this, [this] {
    // The run has stopped and published its outcome: now the app may end.
    if (!pending_ || model_.isRunning()) return;
    // Cleared before the signal, so listeners read the new state and a later run's end does not
    // quit again.
    pending_ = false;
    Q_EMIT pendingChanged();
    if (quit_) quit_();
  });
}

void QuitAfterRun::request(QWidget* dialogParent) {
  if (!model_.isRunning()) {
    if (quit_) quit_();
    return;
  }
  // A quit already agreed to is not asked about twice.
  if (pending_) return;
  if (!confirm_(dialogParent, question)) return;
  // The run may have ended while the question was open.
  if (!model_.isRunning()) {
    if (quit_) quit_();
    return;
  }
  // Set before cancelling, so that a run ending during cancelRun() itself still leads to the quit.
  pending_ = true;
  Q_EMIT pendingChanged();
  model_.cancelRun();
}

}  // namespace penwold
