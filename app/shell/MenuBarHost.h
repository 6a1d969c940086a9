#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QSystemTrayIcon;

namespace penwold {

// The status view's home outside the main window: a tray icon whose click
// opens the view in a panel under it; where the desktop has no tray, the
// same view opens as a small window from the Window menu.
class MenuBarHost final : public QObject {
  Q_OBJECT

 public:
  using ContentFactory = std::function<QWidget*(QWidget* parent)>;

  // `useTray` false keeps the tray icon away (headless, tests, desktops
  // without a tray).
  MenuBarHost(ContentFactory content, bool useTray, QObject* parent = nullptr);
  ~MenuBarHost() override;

  bool hasTray() const { return tray_ != nullptr; }

  // Opens the view: as a panel under the tray icon, or as a window.
  void open();
  // The open panel or window (null when closed).
  QWidget* window() const { return window_; }

  // The stand-in content while no status view is wired.
  static QWidget* placeholder(QWidget* parent);
  // The top-left corner of a status window of `size`: centred under
  // `anchor` (the tray icon), above it when there is no room below, in the
  // middle of `area` when there is no anchor; always inside `area` as far as
  // the size allows.
  static QPoint placement(const QRect& anchor, const QSize& size, const QRect& area);

 private:
  ContentFactory content_;
  QSystemTrayIcon* tray_ = nullptr;
  QPointer<QWidget> window_;
};

}  // namespace penwold
