#include "app/screens/onboarding/OnboardingFirstRun.h"

#include "app/model/OnboardingModel.h"

namespace penwold {

OnboardingFirstRun::OnboardingFirstRun(OnboardingModel& onboarding, OnboardingView::Options options, QObject* parent)
    : FirstRun(parent), onboarding_(onboarding), options_(std::move(options)) {
  connect(&onboarding_, &OnboardingModel::presentationChanged, this, &FirstRun::shouldPresentChanged);
}

bool OnboardingFirstRun::shouldPresent() const {
  return onboarding_.shouldPresent();
}

void OnboardingFirstRun::recordSheetClosed() {
  // Any close of the sheet, the wizard's own included, puts setup off for
  // this run; only the stored flags decide later runs.
  onboarding_.putOff();
}

void OnboardingFirstRun::reopen() {
  onboarding_.reopen();
}

QWidget* OnboardingFirstRun::makeSheet(QWidget* parent) {
  auto* view = new OnboardingView(onboarding_, options_, parent);
  connect(view, &OnboardingView::closeRequested, this, &FirstRun::closeRequested);
  return view;
}

}  // namespace penwold
