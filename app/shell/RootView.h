#pragma once

#include <QPointer>
#include <QWidget>

#include "app/model/Route.h"

#include <QDialog>
class QListWidget;

namespace penwold {

class BackupModel;

class AppModel;
class ErrorBanner;
class FirstRun;
class ScreenHost;
struct AppEnvironment;

// The main window's content: the sidebar of the eight sections, the error
// banner above the current section's screen, and the two sheets that can
// cover the window on their own (first-run setup, which has priority, and
// the Full Disk Access prompt). Keeps no state of its own: everything
// follows the application model and the first-run flags.
class RootView final : public QWidget {
  Q_OBJECT

 public:
  RootView(AppModel& model, const AppEnvironment& environment, FirstRun& firstRun, BackupModel* backup = nullptr,
           QWidget* parent = nullptr);

  ScreenHost& screenHost() const { return *host_; }
  ErrorBanner& banner() const { return *banner_; }
  QListWidget& sidebar() const { return *sidebar_; }
  // The open sheets (null when not shown).
  QDialog* firstRunSheet() const { return firstRunSheet_; }
  QDialog* fullDiskAccessSheet() const { return fullDiskAccessSheet_; }
  // Puts an open sheet back on top of the window and gives it the keyboard
  // (after the window itself was raised).
  void raiseSheets();

 Q_SIGNALS:
  // The shown section changed; `label` is its sidebar label.
  void sectionChanged(const QString& label);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showRoute();
  void selectRow(Route route);
  void updateSheets();
  QDialog* openSheet(QWidget* content, const QString& objectName);
  void closeByCondition(QPointer<QDialog>& sheet);
  static void raiseSheet(QDialog* sheet);

  AppModel& model_;
  const AppEnvironment& environment_;
  BackupModel* backup_ = nullptr;
  FirstRun& firstRun_;
  QListWidget* sidebar_;
  ErrorBanner* banner_;
  ScreenHost* host_;
  QPointer<QDialog> firstRunSheet_;
  QPointer<QDialog> fullDiskAccessSheet_;
  bool updatingSelection_ = false;
};

}  // namespace penwold
