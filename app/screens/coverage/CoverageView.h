#pragma once

#include <QWidget>

#include "analysis/OwnerCoverage.h"
#include "common/TimePoint.h"
#include "app/model/AppEnvironment.h"

class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace penwold {

class SourcesModel;

// One owner's time axis: the track, then the covered periods, then the gaps
// on top, as the coverage view-model lays them out.
class TimelineBar final : public QWidget {
  Q_OBJECT

 public:
  TimelineBar(tessaly::OwnerCoverage coverage, tessaly::TimePoint now, QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  tessaly::OwnerCoverage coverage_;
  tessaly::TimePoint now_;
};

// The coverage route's screen: a card per owner with its timeline, first and
// last dates and gap rows, and the legend. Starts the analysis itself when it
// comes into view with nothing to show.
class CoverageView final : public QWidget {
  Q_OBJECT

 public:
  CoverageView(SourcesModel& sources, const AppEnvironment& env, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  SourcesModel& sources_;
  AppEnvironment env_;
  QProgressBar* progress_;
  QPushButton* refreshButton_;
  QWidget* empty_;
  QWidget* cards_;
  QVBoxLayout* cardsColumn_;
};

}  // namespace penwold
