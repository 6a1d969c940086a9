#pragma once

#include <QWidget>

#include <array>
#include <memory>
#include <string>

#include "app/screens/onboarding/ArchiveChoiceStep.h"
#include "app/model/Timers.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace penwold {

class OnboardingModel;
class SymbolLabel;

// The first-run wizard: a fixed-size sheet with the step's header and
// counter, the step's content, why the user may not go on yet or what going
// on costs, the last problem, and the buttons that move between the steps,
// finish or put it off. All state lives in the first-run model; the view
// asks for closing (closeRequested) when the model says it is finished.
class OnboardingView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int width = 620;
  static constexpr int height = 580;

  struct Options {
    // Paces the access step's re-check (Qt's timers when null).
    std::shared_ptr<Timers> timers;
    // Shows the join sheet; see ArchiveChoiceStep.
    ArchiveChoiceStep::JoinSheet joinSheet;
    // The two programs of the access step (the app and its engine when
    // empty).
    std::array<std::string, 2> grantPaths;
  };

  OnboardingView(OnboardingModel& onboarding, Options options, QWidget* parent = nullptr);

 Q_SIGNALS:
  // The model finished or was put off: the host closes the sheet.
  void closeRequested();

 protected:
  // Reads the live facts and runs the current step's entry when shown.
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void render();
  void showStep();

  OnboardingModel& onboarding_;
  Options options_;
  bool enteredOnShow_ = false;
  int shownStep_ = -1;
  QLabel* title_;
  QLabel* counter_;
  QLabel* subtitle_;
  QProgressBar* progress_;
  QVBoxLayout* content_;
  QWidget* stepWidget_ = nullptr;
  SymbolLabel* gateNotice_;
  SymbolLabel* lastError_;
  QLabel* lastErrorDetail_ = nullptr;  // the system's own words under lastError_
  QPushButton* later_;
  QPushButton* back_;
  QPushButton* advance_;
};

}  // namespace penwold
