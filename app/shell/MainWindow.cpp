#include "app/shell/MainWindow.h"

#include <QMenuBar>

#include "app/shell/AppCommands.h"
#include "app/model/AppModel.h"
#include "app/shell/RootView.h"
#include "app/shell/Sections.h"

namespace penwold {

MainWindow::MainWindow(AppModel& model, const AppEnvironment& environment, FirstRun& firstRun, AppCommands& commands,
                       bool withStatusWindowMenu, BackupModel* backup, QWidget* parent)
    : QMainWindow(parent), root_(new RootView(model, environment, firstRun, backup, this)) {
  setObjectName(QStringLiteral("mainWindow"));
  setAttribute(Qt::WA_DeleteOnClose);
  setCentralWidget(root_);
  commands.populate(*menuBar(), withStatusWindowMenu);
  setMinimumSize(minimumWidth, minimumHeight);
  resize(1100, 720);
  // The window's title names the section shown, so that the desktop's
  // window list (and assistive tools) tell the sections apart.
  auto retitle = [this](const QString& section) { setWindowTitle(section + QStringLiteral(" — Penwold")); };
  connect(root_, &RootView::sectionChanged, this, retitle);
  retitle(Sections::label(model.route()));
}

}  // namespace penwold
