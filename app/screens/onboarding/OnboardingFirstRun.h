#pragma once

#include "app/screens/onboarding/OnboardingView.h"
#include "app/screens/onboarding/FirstRun.h"

namespace penwold {

class OnboardingModel;

// The first-run wizard as the main window's first-run sheet: opened when
// the first-run model wants it, kept until the wizard is finished or put
// off, put off when the user closes the sheet, reopened by the menu command.
class OnboardingFirstRun final : public FirstRun {
  Q_OBJECT

 public:
  OnboardingFirstRun(OnboardingModel& onboarding, OnboardingView::Options options = {}, QObject* parent = nullptr);

  bool shouldPresent() const override;
  bool isFinished() const override;
  void recordSheetClosed() override;
  void reopen() override;
  QWidget* makeSheet(QWidget* parent) override;

 private:
  OnboardingModel& onboarding_;
  OnboardingView::Options options_;
};

}  // namespace penwold
