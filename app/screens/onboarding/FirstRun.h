#pragma once

#include <QObject>
#include <QWidget>

namespace penwold {

class AppModel;
class UserDefaults;

// What the main window needs of the first-run setup: whether its sheet is
// wanted, what closing the sheet records, the reopen command, and the
// sheet's content. The first-run model is adapted to this; until the wizard
// exists, PlaceholderFirstRun keeps the same flags.
class FirstRun : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~FirstRun() override = default;

  // Whether the sheet opens: false once setup is over for this run; true
  // when it was reopened; otherwise true only when no source is registered
  // and neither "onboardingCompleted" nor "onboardingSkipped" is set. A
  // sheet that is showing stays until setup is over (isFinished), whatever
  // this turns to meanwhile: the first archive registers a source itself.
  virtual bool shouldPresent() const = 0;
  // Setup was finished or put off in this run.
  virtual bool isFinished() const = 0;
  // The sheet was closed by the user: "onboardingSkipped" becomes true, then
  // the reopened mark is cleared, then setup is finished for this run. A
  // close after setup was already finished (Done, "Set this up later")
  // records nothing more.
  virtual void recordSheetClosed() = 0;
  // Starts setup again (not finished, reopened, at its first step).
  virtual void reopen() = 0;
  // The sheet's content; it asks to be closed through closeRequested().
  virtual QWidget* makeSheet(QWidget* parent) = 0;

 Q_SIGNALS:
  void shouldPresentChanged();
  // The sheet's content is done and asks its window to close.
  void closeRequested();
};

// The flags of first-run setup with a stand-in sheet that only offers to
// close (which records a skip, as any close of the real sheet does).
class PlaceholderFirstRun final : public FirstRun {
  Q_OBJECT

 public:
  PlaceholderFirstRun(AppModel& model, UserDefaults& defaults, QObject* parent = nullptr);

  bool shouldPresent() const override;
  void recordSheetClosed() override;
  void reopen() override;
  QWidget* makeSheet(QWidget* parent) override;

  bool isFinished() const override { return isFinished_; }
  bool explicitlyOpened() const { return explicitlyOpened_; }

 private:
  void update(bool finished, bool opened);

  AppModel& model_;
  UserDefaults& defaults_;
  bool isFinished_ = false;
  bool explicitlyOpened_ = false;
  bool lastShouldPresent_ = false;
};

}  // namespace penwold
