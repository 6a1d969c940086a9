#pragma once

#include <QWidget>

class QLabel;

namespace penwold {

class OnboardingModel;
class SymbolLabel;

// The wizard's first step: what the Messages app on this computer keeps and
// deletes, with the live message count and attachment size, and that the
// archive only ever reads.
class WelcomeStep final : public QWidget {
  Q_OBJECT

 public:
  explicit WelcomeStep(OnboardingModel& onboarding, QWidget* parent = nullptr);

 private:
  void render();

  OnboardingModel& onboarding_;
  SymbolLabel* headline_;
  QLabel* body_;
  QLabel* keepMessages_;
  QLabel* onThisMac_;
  QLabel* attachments_;
};

}  // namespace penwold
