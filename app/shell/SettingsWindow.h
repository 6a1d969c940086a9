#pragma once

#include <QDialog>

#include <functional>

namespace penwold {

// The settings window: a dialog of its own that hosts the settings view
// (its tabs start at General). Its content comes from a factory so that the
// settings view can be plugged in where it is built.
class SettingsWindow final : public QDialog {
  Q_OBJECT

 public:
  using ContentFactory = std::function<QWidget*(QWidget* parent)>;

  explicit SettingsWindow(const ContentFactory& content, QWidget* parent = nullptr);

  // The stand-in content while no settings view is wired.
  static QWidget* placeholder(QWidget* parent);
};

}  // namespace penwold
