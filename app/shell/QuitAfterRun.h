#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace penwold {

class AppModel;

// Quitting while a run writes to the archive: asks first, then asks the run
// to stop at its next safe point and quits once it has ended. A running
// worker is never torn down halfway through a write.
class QuitAfterRun final : public QObject {
  Q_OBJECT

 public:
  // Asks the user a yes/no question; the program's shows a dialog, tests
  // answer it.
  using Confirmation = std::function<bool(QWidget* parent, const QString& question)>;

  // `quit` ends the application.
  QuitAfterRun(AppModel& model, std::function<void()> quit, QObject* parent = nullptr);

  void setConfirmation(Confirmation confirm) { confirm_ = std::move(confirm); }

  // Quits at once when no run is going; otherwise asks, and on yes stops
  // the run and quits when it has ended. `dialogParent` hosts the question.
  void request(QWidget* dialogParent);

  bool isPending() const { return pending_; }

  static const QString question;

 Q_SIGNALS:
  void pendingChanged();

 private:
  AppModel& model_;
  std::function<void()> quit_;
  Confirmation confirm_;
  bool pending_ = false;
};

}  // namespace penwold
