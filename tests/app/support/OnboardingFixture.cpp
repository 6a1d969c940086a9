/*
 * Builds the app model for first-run tests from AppModelHome's environment and hooks, with this
 * fixture's own services and engine probe put in. The probe's answer sits in a shared object, so a
 * test can change it after the model is made.
 */
#include "app/support/OnboardingFixture.h"

#include <QCoreApplication>

#include "app/support/Screenshot.h"

namespace penwold::test {

using tessaly::FullDiskAccessProbe::ProbeOutput;
using tessaly::FullDiskAccessProbe::ScheduledOutcome;

OnboardingHome::OnboardingHome()
    : probe(std::make_shared<ScheduledOutcome>(ScheduledOutcome::couldNotRun("no engine in tests"))) {}

void OnboardingHome::engineReads(int64_t messages) {
  *probe = ScheduledOutcome::ran(ProbeOutput{messages, true, std::nullopt});
}

void OnboardingHome::engineBlocked() {
  *probe = ScheduledOutcome::ran(ProbeOutput{0, true, std::string("authorization denied")});
}

std::unique_ptr<AppModel> OnboardingHome::makeModel() {
  AppEnvironment env = app.environment();
  env.preferences = preferences;
  env.workspace = workspace;
  env.clipboard = clipboard;
  AppModel::Hooks hooks = app.hooks();
  // Holds both pointers by value, so the hook does not depend on this fixture staying alive.
  hooks.engineProbe = [probe = probe, runs = app.probeRuns](double) {
    ++*runs;
    return *probe;
  };
  auto model = std::make_unique<AppModel>(env, hooks);
  settle();
  return model;
}

std::unique_ptr<OnboardingModel> OnboardingHome::makeOnboarding(AppModel& model) {
  return std::make_unique<OnboardingModel>(model, timers);
}

void settledScreenshot(QWidget& view, const QString& name) {
  settle();
  // Qt holds deferred deletions back from a plain round of event processing, so they are sent by
  // hand; the second settle() handles what they queue.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  settle();
  saveScreenshot(view, name);
}

}  // namespace penwold::test
