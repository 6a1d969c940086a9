#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <set>
#include <string>

#include "app/model/BackupAppFacts.h"
#include "app/model/HouseholdFacts.h"
#include "app/model/AppEnvironment.h"

class QPushButton;
class QVBoxLayout;

namespace penwold {

class AppModel;
class BackupModel;
class JoinArchiveView;
class JoinModel;
class LinkAnotherMacView;
class RenameMacView;

// The household route's "Your Macs" screen: who archives into the shared
// destination and whether each Mac is keeping up, with the link, join and
// rename sheets and the removal of a person's row. The list fills itself
// from the Macs' run reports (refreshed whenever the screen is shown).
class HouseholdView final : public QWidget {
  Q_OBJECT

 public:
  HouseholdView(AppModel& app, BackupModel& backup, const AppEnvironment& env, QWidget* parent = nullptr);
  HouseholdView(HouseholdFacts household, BackupAppFacts facts, BackupModel& backup, const AppEnvironment& env,
                QWidget* parent = nullptr);
  ~HouseholdView() override;

  void render();
  JoinModel& join() { return *join_; }
  JoinArchiveView* joinSheet() const { return joinSheet_; }
  LinkAnotherMacView* linkSheet() const { return linkSheet_; }
  RenameMacView* renameSheet() const { return renameSheet_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();

  HouseholdFacts household_;
  BackupAppFacts facts_;
  BackupModel& backup_;
  AppEnvironment env_;
  std::unique_ptr<JoinModel> join_;
  QPushButton* link_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  // The cards whose removal confirmation is open, by owner.
  std::set<std::string> confirming_;
  QPointer<JoinArchiveView> joinSheet_;
  QPointer<LinkAnotherMacView> linkSheet_;
  QPointer<RenameMacView> renameSheet_;
};

}  // namespace penwold
