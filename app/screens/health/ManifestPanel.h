#pragma once

#include <QGroupBox>

#include <functional>
#include <vector>

class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace penwold {

class AppModel;
class SymbolLabel;

// The "Tamper-evidence" box of the health panel: one owner's manifest state,
// "Generate" and "Verify now", the chain head to hand to a third party, and
// what a seal does not prove. All file and hash work is the model's; the
// panel keeps only the chosen owner.
class ManifestPanel final : public QGroupBox {
  Q_OBJECT

 public:
  explicit ManifestPanel(AppModel& model, QWidget* parent = nullptr);

  const QString& owner() const { return owner_; }
  // Chooses the owner, as the picker does.
  void setOwner(const QString& owner);

  // Asks the user a yes/no question; the program's shows a dialog, tests
  // answer it.
  using Confirmation = std::function<bool(QWidget* parent, const QString& question)>;
  void setConfirmation(Confirmation confirm) { confirm_ = std::move(confirm); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void rebuildPicker();
  void refresh();
  void generate();

  AppModel& model_;
  QString owner_;
  Confirmation confirm_;

  QWidget* picker_;
  QButtonGroup* segments_;
  SymbolLabel* state_;
  QVBoxLayout* lines_;
  QWidget* chainRow_;
  QLabel* chainHead_;
  QPushButton* copyButton_;
  QPushButton* generateButton_;
  QPushButton* verifyButton_;
  QProgressBar* progress_;
  QString fullChainHead_;
};

}  // namespace penwold
