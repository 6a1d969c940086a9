#pragma once

#include <QWidget>

#include <functional>

class QTabWidget;

namespace penwold {

class AppModel;

// The settings window's content: General, Permissions, Archive and Privacy,
// 620 wide, opening on General every time it is made.
class SettingsView : public QWidget {
  Q_OBJECT
 public:
  enum class Tab { general, permissions, archive, privacy };

  // `showMainWindow` brings the main window forward (opening one when none
  // is open).
  SettingsView(AppModel& model, std::function<void()> showMainWindow, QWidget* parent = nullptr);

  Tab tab() const;
  void setTab(Tab tab);
  QTabWidget& tabs() const { return *tabs_; }

 private:
  QTabWidget* tabs_ = nullptr;
};

}  // namespace penwold
