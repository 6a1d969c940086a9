#pragma once

#include <QWidget>

#include "analysis/SourceDeletionReport.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace penwold {

// A source's deletion verdict: one line that opens to the counts and the
// reasons behind it.
class DeletionVerdictBadge final : public QWidget {
  Q_OBJECT

 public:
  DeletionVerdictBadge(const tessaly::SourceDeletionReport& report, bool expanded, QWidget* parent = nullptr);

  bool isExpanded() const { return expanded_; }
  QPushButton* button() const { return button_; }

 Q_SIGNALS:
  void toggled(bool expanded);

 private:
  void render();

  tessaly::SourceDeletionReport report_;
  bool expanded_;
  QPushButton* button_;
  QWidget* details_;
  QVBoxLayout* detailsLayout_;
};

}  // namespace penwold
