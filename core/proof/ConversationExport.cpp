#include "proof/ConversationExport.h"

namespace tessaly {

std::optional<TimePoint> ConversationExport::from() const {
  std::optional<TimePoint> earliest;
  for (const ExportedMessage& m : messages) {
    if (m.date && (!earliest || *m.date < *earliest)) earliest = m.date;
  }
  return earliest;
}

std::optional<TimePoint> ConversationExport::to() const {
  std::optional<TimePoint> latest;
  for (const ExportedMessage& m : messages) {
    if (m.date && (!latest || *m.date > *latest)) latest = m.date;
  }
  return latest;
}

}  // namespace tessaly
