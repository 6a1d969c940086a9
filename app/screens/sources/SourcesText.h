#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "analysis/DeletionSafetyReport.h"
#include "analysis/DuplicateSourceAnalyzer.h"
#include "analysis/SourceDeletionReport.h"
#include "common/TimePoint.h"
#include "records/Source.h"
#include "records/SourceStatus.h"

namespace penwold {

// The sources screens' texts, tints and rules: the row and its verdict
// badge, the banners and footer, the header's enabled states, and the checks
// of the add-source sheet and the which-archive panel. No widgets.
namespace SourcesText {

// --- the row ---

struct StatusLook {
  QString dotTint;
  QString name;
  QString tag;  // upper case; empty for ready
  QString tagTint;
};
StatusLook status(tessaly::SourceStatus status);

// The label when present (an empty label stays empty), else the id.
QString name(const tessaly::Source& source);

// The trailing text: "never scanned" (orange) or the time since the last scan.
struct LastScan {
  QString text;
  QString tint;
};
LastScan lastScan(const tessaly::Source& source, tessaly::TimePoint now);

QString accessibilityLabel(const tessaly::Source& source);
QString accessibilityValue(const tessaly::Source& source, tessaly::SourceStatus status, tessaly::TimePoint now);

// The duplicate note; none for a "unique" finding.
struct DuplicateNote {
  QString symbol;
  QString title;
  QString summary;
  QString reassurance;
};
std::optional<DuplicateNote> duplicateNote(const tessaly::DuplicateSourceAnalyzer::Finding& finding);

// --- the verdict badge ---

struct Badge {
  QString symbol;
  QString title;
  QString tint;
  QString uniquePart;  // empty when no message is unique to the source
  QString chevron;
  QStringList details;  // the lines shown while expanded
};
// A source safe to delete that the dry-run script keeps reads "Do not
// delete", its details led by why the script keeps it.
Badge badge(const tessaly::SourceDeletionReport& report, bool expanded);

// --- what a verdict or finding may be shown for ---

// A report entry describes the source shown only when id, path, owner and
// format all match: an id re-added for another folder gets no old verdict.
bool describes(const tessaly::SourceDeletionReport& report, const tessaly::Source& source);
// A finding describes the source when its id and owner match and the source
// is the one (id, path, owner, format) registered when the finding was made.
bool describes(const tessaly::DuplicateSourceAnalyzer::Finding& finding, const tessaly::Source& source,
               const std::optional<tessaly::Source>& registeredThen);

// --- the screen ---

// "2 sources hold identical content".
QString identicalTitle(size_t count);
QString identicalIDs(const std::vector<std::string>& ids);
// "3 of 5 archives verified redundant": the entries whose badge reads
// "Verified redundant", of all the report's entries.
QString footer(const tessaly::DeletionSafetyReport& report);

bool scanAllEnabled(bool isRunning, bool hasSources);
bool checkSafetyEnabled(bool isAnalyzing, bool hasSources);
bool showsConnectMessages(bool thisMacSource, bool messagesDatabaseExists);
bool showsReadyBanner(const std::vector<tessaly::SourceStatus>& statuses);

// --- the add-source sheet ---

// The first check that fails, in order: id, owner, path, existence. An
// empty text when the source may be added.
struct AddCheck {
  bool valid = false;
  bool pathMissing = false;  // the red "That path does not exist"
  QString problem;           // why an id or owner is refused
};
AddCheck addCheck(const QString& id, const QString& owner, const QString& path, bool pathExists);
// The owner names that cannot name an archive: blank, "." and "..".
bool isUsableOwner(const QString& owner);

// --- the which-archive panel ---

QString explanation(const QString& accountName);
QString addToTitle(const QString& owner);
// "Start New Archive" is enabled when the name is not only spaces and tabs
// and its stored form names a folder.
bool canStartNewArchive(const QString& newName);
// The form the name is stored in ("home_office"); empty when refused.
QString storedForm(const QString& newName);

}  // namespace SourcesText
}  // namespace penwold
