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

bool OnboardingFirstRun::isFinished() const {
  return onboarding_.isFinished();
}

void OnboardingFirstRun::recordSheetClosed() {
  // Done and "Set this up later" have stored what they mean before the
  // sheet closes; any other close puts setup off for this run, and only the
  // stored flags decide later runs.
  if (onboarding_.isFinished()) return;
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
