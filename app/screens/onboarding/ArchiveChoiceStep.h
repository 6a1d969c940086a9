#pragma once

#include <QFrame>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace penwold {

class OnboardingModel;
class SymbolLabel;

// The wizard's archive step: start a new archive under a name the user can
// change, or join one another computer of the household keeps. The join
// itself runs in the join sheet, which `joinSheet` shows; it returns whether
// the sheet closed with the join done.
class ArchiveChoiceStep final : public QWidget {
  Q_OBJECT

 public:
  using JoinSheet = std::function<bool(QWidget* parent)>;

  ArchiveChoiceStep(OnboardingModel& onboarding, JoinSheet joinSheet, QWidget* parent = nullptr);

 private:
  // One selectable card: a rounded panel chosen by a click anywhere on it.
  class Card final : public QFrame {
   public:
    Card(const QString& name, const QString& title, const QString& symbol, QWidget* parent);
    void render(bool chosen, const QString& detail);
    QVBoxLayout* extra() const { return extra_; }
    std::function<void()> clicked;

   protected:
    void mousePressEvent(QMouseEvent* event) override;

   private:
    QString title_;
    QLabel* mark_;
    QLabel* detail_;
    QWidget* extraHost_;
    QVBoxLayout* extra_;
  };

  void render();

  OnboardingModel& onboarding_;
  JoinSheet joinSheet_;
  bool editingName_ = false;
  Card* startCard_;
  Card* joinCard_;
  QLabel* ownerLabel_;
  QPushButton* change_;
  QLineEdit* nameField_;
  QPushButton* save_;
  SymbolLabel* warning_;
  QPushButton* paste_;
  QLabel* pasteNote_;
  SymbolLabel* joined_;
};

}  // namespace penwold
