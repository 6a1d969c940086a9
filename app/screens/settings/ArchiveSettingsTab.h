#pragma once

#include <QWidget>

#include <optional>

#include "analysis/RetentionPolicy.h"
#include "analysis/VorpStats.h"

class QLabel;
class QPushButton;

namespace penwold {

class AppModel;

// The settings window's archive tab: how long Messages itself keeps
// messages (read, never changed) next to what this archive holds.
class ArchiveSettingsTab : public QWidget {
  Q_OBJECT
 public:
  ArchiveSettingsTab(AppModel& model, std::function<void()> showMainWindow, QWidget* parent = nullptr);

  const tessaly::RetentionPolicy::Setting& retention() const { return retention_; }
  // The model's measurement of the current owner's archive.
  const std::optional<tessaly::VorpStats>& stats() const;
  bool isMeasuring() const;

  void measureSize();
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rereadRetention();

  AppModel& model_;
  std::function<void()> showMainWindow_;
  tessaly::RetentionPolicy::Setting retention_ = tessaly::RetentionPolicy::Setting::unknownBecause("not read yet");

  QLabel* keepValue_ = nullptr;
  QLabel* explanation_ = nullptr;
  QLabel* owner_ = nullptr;
  QLabel* archived_ = nullptr;
  QLabel* size_ = nullptr;
  QPushButton* measure_ = nullptr;
  QWidget* measuring_ = nullptr;
  QLabel* sources_ = nullptr;
};

}  // namespace penwold
