#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <ostream>

#include "app/model/OnboardingModel.h"
#include "app/model/AppModel.h"
#include "app/support/AppModelFixture.h"
#include "app/support/FakeClipboard.h"
#include "app/support/FakePreferenceReader.h"
#include "app/support/FakeWorkspace.h"
#include "app/support/VirtualTimers.h"

namespace penwold::test {

// The application model over a temporary home (AppModelHome) with the
// first-run screens' services added, an engine probe whose answer the test
// changes as it goes, and virtual timers for the polls.
class OnboardingHome {
 public:
  OnboardingHome();

  AppModelHome app;
  std::shared_ptr<FakePreferenceReader> preferences = std::make_shared<FakePreferenceReader>();
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<VirtualTimers> timers = std::make_shared<VirtualTimers>();
  // What the engine's access probe answers now.
  std::shared_ptr<tessaly::FullDiskAccessProbe::ScheduledOutcome> probe;

  // The engine can read `messages` messages.
  void engineReads(int64_t messages);
  // The engine could not read anything.
  void engineBlocked();

  std::unique_ptr<AppModel> makeModel();
  std::unique_ptr<OnboardingModel> makeOnboarding(AppModel& model);
};

// Lets layouts and deferred deletions (faces drawn again) settle, then
// saves the picture.
void settledScreenshot(QWidget& view, const QString& name);

}  // namespace penwold::test

// QString in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
