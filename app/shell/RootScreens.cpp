/*
 * Maps each route to a newly built screen, handing it the models and environment from the context.
 * Screens that open a further sheet only emit a request; the connections made here build that
 * sheet over the screen. Routes that need the backup model fall back to a placeholder labelled
 * from the sidebar's own row.
 */
#include "app/shell/RootScreens.h"

#include <QDialog>
#include <QPointer>
#include <QVBoxLayout>

#include "app/screens/backup/AddDestinationView.h"
#include "app/screens/backup/BackupView.h"
#include "app/screens/filters/FiltersView.h"
#include "app/screens/household/HouseholdView.h"
#include "app/screens/household/JoinArchiveView.h"
#include "app/screens/household/LinkAnotherMacView.h"
#include "app/screens/household/RenameMacView.h"
#include "app/screens/backup/RestoreKeyView.h"
#include "app/screens/health/ScheduledAccessPanel.h"
#include "app/screens/browse/BrowseView.h"
#include "app/screens/search/SearchView.h"
#include "app/screens/coverage/CoverageView.h"
#include "app/screens/export/ExportConversationView.h"
#include "app/screens/health/HealthView.h"
#include "app/model/PhoneImportModel.h"
#include "app/screens/phoneimport/PhoneImportView.h"
#include "app/model/AppModel.h"
#include "app/shell/Sections.h"
#include "app/widgets/UnavailableView.h"
#include "app/screens/sources/SourcesView.h"

namespace penwold {
namespace RootScreens {
namespace {

// The phone import sheet over the sources screen; it closes itself.
void openPhoneImport(AppModel& model, const AppEnvironment& environment, QWidget* over) {
  // The dialog is a child of the screen, so it goes with it if the route changes while it is open;
  // otherwise it deletes itself on close.
  auto* sheet = new QDialog(over);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowTitle(QStringLiteral("Import from iPhone"));
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new PhoneImportView(model, PhoneImportServices::system(environment), sheet);
  layout->addWidget(view);
  QObject::connect(view, &PhoneImportView::closeRequested, sheet, &QDialog::close);
  // open() returns at once instead of waiting for the sheet, which is why the dialog must live on
  // the heap.
  sheet->open();
}

}  // namespace

// The route needs a row in Sections::sidebar(): its index is used here without a check.
QWidget* placeholder(Route route, QWidget* parent) {
  const auto& rows = Sections::sidebar();
  const Sections::Row& row = rows[static_cast<size_t>(Sections::sidebarIndex(route))];
  auto* view = new UnavailableView(row.symbol, row.label, QStringLiteral("This section is not available yet."), parent);
  return view;
}

QWidget* make(Route route, const ScreenContext& context, QWidget* parent) {
  AppModel& model = context.model;
  const AppEnvironment& environment = context.environment;
  switch (route) {
    case Route::sources: {
      auto* view = new SourcesView(model, environment, parent);
      // The lambda refers to the model and environment themselves, not to the context, which may
      // be a temporary that ends with this call. Both must outlive the screen. With the view as
      // the connection's context object, the connection ends when the screen is destroyed.
      QObject::connect(view, &SourcesView::phoneImportRequested, view,
                       [&model, &environment, view] { openPhoneImport(model, environment, view); });
      return view;
    }
    case Route::coverage: return new CoverageView(model.sources(), model.environment(), parent);
    case Route::browse: {
      auto* view = new BrowseView(model, environment, parent);
      QObject::connect(
          view, &BrowseView::exportRequested, view,
          [&model, view](const QString& owner, const tessaly::VorpStore::ConversationSummary& conversation) {
            // The sheet is made anew for each request, for the owner and conversation the signal
            // carries, and is parented to the browse screen.
            auto* sheet = new ExportConversationView(model.proof(), model.reading(), model.environment(),
                                                     owner.toStdString(), conversation, view);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
          });
      return view;
    }
    case Route::search: return new SearchView(model, parent);
    case Route::health:
      return new HealthView(model, new ScheduledAccessPanel(model.health(), model.state(), environment), parent);
    case Route::backup:
      // The model is dereferenced just below, so a window without one has to leave here.
      if (!context.backup) return placeholder(route, parent);
      return new BackupView(model, *context.backup, environment, parent);
    case Route::filters: return new FiltersView(model, parent);
    case Route::household:
      if (!context.backup) return placeholder(route, parent);
      return new HouseholdView(model, *context.backup, environment, parent);
  }
  // Reached only by a route value that no case handles; the switch has no default, which lets
  // compilers warn when a new route is left out.
  return placeholder(route, parent);
}

}  // namespace RootScreens
}  // namespace penwold
