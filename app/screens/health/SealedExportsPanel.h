#pragma once

#include <QGroupBox>

class QLabel;
class QPushButton;

namespace penwold {

class ProofModel;
class SymbolLabel;

// The "Sealed exports" box of the health panel: what a seal proves, how many
// seals wait for their anchor, and "Retry now". Keeps no state; redraws on
// the model's anchor fields.
class SealedExportsPanel final : public QGroupBox {
  Q_OBJECT

 public:
  explicit SealedExportsPanel(ProofModel& proof, QWidget* parent = nullptr);

 private:
  void render();
  void retry();

  ProofModel& proof_;
  SymbolLabel* status_;
  QLabel* explanation_;
  QLabel* honesty_;  // what a seal of this build proves
  QWidget* retryRow_;
  QPushButton* retryButton_;
  QLabel* lastRetry_;
};

}  // namespace penwold
