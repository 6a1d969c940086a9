#pragma once

#include <QWidget>

#include <map>
#include <optional>
#include <string>

#include "app/model/AppEnvironment.h"
#include "records/Source.h"
#include "records/SourceStatus.h"

class QMenu;
class QVBoxLayout;
class QPushButton;

namespace penwold {

class AddSourceView;
class AppModel;
class SourcesServices;

// The sources screen: the registered sources with their status, duplicate
// notes and deletion verdicts; connecting this Mac, adding sources, scanning,
// and the deletion check with its dry-run script. Never deletes a source's
// files. While no source is registered it shows the first-run panel.
class SourcesView final : public QWidget {
  Q_OBJECT

 public:
  SourcesView(AppModel& app, const AppEnvironment& env, QWidget* parent = nullptr);
  SourcesView(SourcesServices& services, const AppEnvironment& env, QWidget* parent = nullptr);
  ~SourcesView() override;

  // The row's context menu: reveal the folder, remove from the registry.
  QMenu* contextMenuFor(const tessaly::Source& source, QWidget* parent);
  // Asks for the script's file and has it written.
  void exportDryRunScript();
  void openAddSheet();
  AddSourceView* addSheet() const { return addSheet_; }

 Q_SIGNALS:
  // "Add from iPhone": the host presents the phone-import sheet.
  void phoneImportRequested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  QWidget* buildHeader();
  QWidget* buildEmptyState();
  QWidget* buildBanners();

  SourcesServices& services_;
  AppEnvironment env_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
  AddSourceView* addSheet_ = nullptr;
  std::map<std::string, bool> expanded_;
  // Verdicts are shown only after an analysis that no scan has outdated and
  // no check under way is redoing, and findings only for the sources
  // registered when they were made.
  bool verdictsCurrent_ = true;
  std::optional<std::map<std::string, tessaly::Source>> findingsBasis_;
  // Each source's status as last drawn, by id: a later look that finds
  // another redraws the page, one that finds the same does not.
  std::map<std::string, tessaly::SourceStatus> drawnStatuses_;
  bool wasRunning_ = false;
  bool wasAnalyzing_ = false;
  bool renderPosted_ = false;
};

}  // namespace penwold
