/*
 * Builds a non-modal dialog that a single view fills edge to edge, made by the factory when one is
 * given and by placeholder() otherwise.
 */
#include "app/shell/SettingsWindow.h"

#include <QVBoxLayout>

#include "app/widgets/UnavailableView.h"

namespace penwold {

SettingsWindow::SettingsWindow(const ContentFactory& content, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("settingsWindow"));
  setWindowTitle(QStringLiteral("Penwold Settings"));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // An empty std::function tests false and selects the placeholder. The result of a factory that
  // is set is used as it is, so it must return a widget.
  QWidget* view = content ? content(this) : placeholder(this);
  layout->addWidget(view);
}

QWidget* SettingsWindow::placeholder(QWidget* parent) {
  auto* view = new UnavailableView(QStringLiteral("gearshape"), QStringLiteral("Settings"),
                                   QStringLiteral("The settings are not available yet."), parent);
  view->setObjectName(QStringLiteral("settingsPlaceholder"));
  view->setMinimumSize(560, 360);
  return view;
}

}  // namespace penwold
