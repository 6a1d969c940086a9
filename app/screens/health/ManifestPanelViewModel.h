#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/TimePoint.h"
#include "proof/VorpManifest.h"

namespace penwold {

// The tamper-evidence box's texts: the state block for each manifest state,
// the shortened chain head and the enabling rules.
namespace ManifestPanelViewModel {

struct Line {
  enum class Style { caption, monospacedCaption2 };
  QString text;
  Style style = Style::caption;
};

struct StateBlock {
  QString title;
  QString symbol;
  QString tint;  // "secondary", "red", "green", "orange" or "" (default)
  std::vector<Line> lines;
  // Present only for a manifest that was read: the row with "Copy".
  std::optional<QString> chainHead;
};

StateBlock unknown();
StateBlock notGenerated();
StateBlock unreadable(const QString& reason);
StateBlock present(tessaly::TimePoint generatedAt, int64_t messageCount, const QString& chainHead);
// `generatedAt` and `chainHead` are those of the manifest the archive was
// checked against: every verdict names them, so that it cannot be taken for
// a verdict on another manifest (an older one put back, or one cut short).
StateBlock verified(const tessaly::VorpManifest::VerificationResult& result, tessaly::TimePoint generatedAt,
                    const QString& chainHead);

// The first 16 characters, then "…" (also for a shorter head).
QString shortChainHead(const QString& chainHead);

// "Sealed" dates: abbreviated date with short time, in the user's locale.
QString sealedDate(tessaly::TimePoint t);

bool showsOwnerPicker(const QStringList& owners);
bool buttonsEnabled(const QString& owner, bool isManifesting);

inline constexpr const char* caveat =
    "Proves the archive has not changed since it was sealed. Does NOT prove it was complete or truthful then, and "
    "the seal time is this Mac's own clock, not a trusted timestamp.";
inline constexpr const char* copyHelp =
    "Give this value to a third party at a known time. That, not this app, is what can establish WHEN the archive "
    "existed.";

// Asked before "Generate" replaces an existing manifest.
QString replaceQuestion(tessaly::TimePoint existingGeneratedAt);

}  // namespace ManifestPanelViewModel
}  // namespace penwold
