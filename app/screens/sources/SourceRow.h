#pragma once

#include <QWidget>

class QLabel;

#include <optional>

#include "analysis/DuplicateSourceAnalyzer.h"
#include "analysis/SourceDeletionReport.h"
#include "common/TimePoint.h"
#include "records/Source.h"
#include "records/SourceStatus.h"

namespace penwold {

class DeletionVerdictBadge;

// One registered source: status dot, name, folder, owner, format, status tag,
// last scan, the duplicate note and the deletion verdict. A plain display of
// what the sources screen hands it.
class SourceRow final : public QWidget {
  Q_OBJECT

 public:
  SourceRow(const tessaly::Source& source, tessaly::SourceStatus status,
            const std::optional<tessaly::SourceDeletionReport>& deletion,
            const std::optional<tessaly::DuplicateSourceAnalyzer::Finding>& duplicate, tessaly::TimePoint now,
            bool badgeExpanded, QWidget* parent = nullptr);

  const tessaly::Source& source() const { return source_; }
  // The last scan's "… ago" text (and the row's description) as of `now`.
  void showTimeAt(tessaly::TimePoint now);
  DeletionVerdictBadge* badge() const { return badge_; }

 Q_SIGNALS:
  void badgeToggled(const std::string& sourceID, bool expanded);
  void contextMenuRequested(const tessaly::Source& source, const QPoint& globalPos);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  tessaly::Source source_;
  tessaly::SourceStatus status_;
  QLabel* lastScan_ = nullptr;
  DeletionVerdictBadge* badge_ = nullptr;
};

}  // namespace penwold
