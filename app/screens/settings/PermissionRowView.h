#pragma once

#include <QWidget>

#include "analysis/PermissionsSummary.h"

namespace penwold {

// One grant of the permissions tab: state icon, title (with the "Optional"
// badge for grants that are not required) and the state's detail text.
class PermissionRowView : public QWidget {
  Q_OBJECT
 public:
  explicit PermissionRowView(const tessaly::PermissionsSummary::Row& row, QWidget* parent = nullptr);
};

}  // namespace penwold
