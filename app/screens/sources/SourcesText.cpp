/*
 * Turns source records, statuses and analysis results into the words, symbol names and tint names
 * that the sources screens show. SourceRow draws the results of status, lastScan and
 * duplicateNote, DeletionVerdictBadge draws badge, and AddSourceView follows addCheck. The
 * functions keep no state between calls; the current time and whether a path exists are passed in
 * by the caller.
 */
#include "app/screens/sources/SourcesText.h"

#include <algorithm>

#include "app/common/Formatters.h"
#include "app/common/PlatformWords.h"
#include "records/SourceFormat.h"
#include "settings/ArchiveIdentity.h"

namespace penwold::SourcesText {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// An empty text counts as true, since the loop finds nothing to object to. Other white space, such
// as a newline, makes it false.
bool onlySpacesAndTabs(const QString& text) {
  for (const QChar c : text) {
    if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return false;
  }
  return true;
}

// One reason the dry-run script keeps a folder, as one sentence: the lines
// the script wraps it over joined, the places that stay inside it listed.
QString keptSentence(const std::vector<std::string>& lines) {
  QString out;
  QStringList places;
  for (const std::string& line : lines) {
    // A line that starts with two spaces is a place, and the others are pieces of the sentence. So
    // "It holds", "what stays:", "  /a", "  /b" becomes "It holds what stays: /a; /b". Places end
    // up last even when more text follows them.
    if (line.rfind("  ", 0) == 0) {
      places << q(line.substr(2));
      continue;
    }
    out += (out.isEmpty() ? "" : " ") + q(line);
  }
  if (!places.isEmpty()) out += " " + places.join("; ");
  return out;
}

}  // namespace

StatusLook status(tessaly::SourceStatus status) {
  using S = tessaly::SourceStatus;
  // Each entry gives the dot's tint, the status name, the tag and the tag's tint. There is no
  // default case, which lets a compiler warn about a status not handled here; the return after the
  // switch covers a value outside the list.
  switch (status) {
    case S::ready: return {"green", "Ready", "", ""};
    case S::unreachable: return {"red", "Unreachable", "UNREACHABLE", "red"};
    case S::neverScanned: return {"orange", "Never scanned", "NEVER SCANNED", "orange"};
    case S::error: return {"red", "Error", "ERROR", "red"};
    case S::noMessages: return {"secondary", "No messages", "NO MESSAGES", "secondary"};
  }
  return {"secondary", "", "", ""};
}

QString name(const tessaly::Source& source) {
  if (!source.label) return q(source.id);
  // The label the app gave this computer's Messages folder is shown in this
  // platform's words; a label the user typed is shown as it stands.
  if (*source.label == tessaly::Source::thisMacLabel) return PlatformWords::text(q(*source.label));
  return q(*source.label);
}

LastScan lastScan(const tessaly::Source& source, tessaly::TimePoint now) {
  if (!source.lastIngestedAt) return {"never scanned", "orange"};
  return {Formatters::relativeNamed(*source.lastIngestedAt, now), "secondary"};
}

QString accessibilityLabel(const tessaly::Source& source) {
  return name(source) + ", owner " + q(source.owner);
}

QString accessibilityValue(const tessaly::Source& source, tessaly::SourceStatus s, tessaly::TimePoint now) {
  QString value = status(s).name + ". ";
  if (!source.lastIngestedAt) return value + "Never scanned.";
  return value + "Last scanned " + Formatters::relativeNamed(*source.lastIngestedAt, now) + ".";
}

std::optional<DuplicateNote> duplicateNote(const tessaly::DuplicateSourceAnalyzer::Finding& finding) {
  const QString reassurance =
      "Nothing has been removed. Penwold never deletes an archive or unregisters a source on its own.";
  if (finding.relationship == "identical")
    return DuplicateNote{"doc.on.doc.fill", "Same content as " + q(finding.comparedTo), q(finding.summary),
                         reassurance};
  if (finding.relationship == "redundant")
    return DuplicateNote{"arrow.down.right.circle.fill", "Already contained in " + q(finding.comparedTo),
                         q(finding.summary), reassurance};
  // Other relationships get no note, so a new one stays unseen in the row until it has a branch
  // here.
  return std::nullopt;
}

Badge badge(const tessaly::SourceDeletionReport& r, bool expanded) {
  Badge b;
  using V = tessaly::DeletionVerdict;
  // The badge says what the dry-run script does: a folder it keeps (the
  // Messages folder in use, the last copy of messages, one that holds what
  // stays) is not to be deleted, whatever its own verdict, and says why.
  const std::vector<std::vector<std::string>> kept = r.keptBecause();
  // Reasons to keep the folder change the look in the safeToDelete case alone, from the green
  // shield to the red one. Each assignment replaces the whole badge, so uniquePart, chevron and
  // details must be filled in after the switch.
  switch (r.verdict) {
    case V::safeToDelete:
      if (kept.empty())
        b = {"checkmark.shield.fill", "Verified redundant", "green", {}, {}, {}};
      else
        b = {"xmark.shield.fill", "Do not delete", "red", {}, {}, {}};
      break;
    case V::notSafe:
      b = {"xmark.shield.fill", "Do not delete", "red", {}, {}, {}};
      break;
    case V::unknown:
      b = {"questionmark.circle", "Unknown", "secondary", {}, {}, {}};
      break;
  }
  // This depends on the count and not on the verdict. At zero the part stays empty, and the badge
  // widget then adds no label for it.
  if (r.messagesUniqueToSource >= 1)
    b.uniquePart =
        QStringLiteral("· %1 messages exist only here").arg(Formatters::groupedNumber(r.messagesUniqueToSource));
  b.chevron = expanded ? "chevron.down" : "chevron.right";
  // A closed badge carries no details at all. In an open one the two lines of counts come first,
  // then the reasons the folder is kept, then the report's own reasons.
  if (expanded) {
    b.details << QStringLiteral("%1 messages read · %2 in vorp · %3 unique")
                     .arg(r.messagesInSource)
                     .arg(r.messagesInVorp)
                     .arg(r.messagesUniqueToSource);
    b.details << QStringLiteral("%1 attachments · %2 hash-verified").arg(r.attachmentsInSource).arg(r.attachmentsHashVerified);
    for (const auto& reason : kept) b.details << "• " + keptSentence(reason);
    for (const auto& reason : r.reasons) b.details << "• " + q(reason);
  }
  return b;
}

// A report fits a source only while id, path, owner and format are all unchanged. If the source
// now has another path, for example, the verdict on the old folder must not appear beside it. The
// label is not compared, so renaming a source keeps its report.
bool describes(const tessaly::SourceDeletionReport& report, const tessaly::Source& source) {
  return report.sourceID == source.id && report.path == source.path && report.owner == source.owner &&
         report.format == tessaly::SourceFormats::rawValue(source.format);
}

// Path and format are compared through `then`, not through the finding. When `then` is empty the
// answer is false, as nothing shows which folder the finding was about.
bool describes(const tessaly::DuplicateSourceAnalyzer::Finding& finding, const tessaly::Source& source,
               const std::optional<tessaly::Source>& then) {
  return finding.sourceID == source.id && finding.owner == source.owner && then && then->id == source.id &&
         then->path == source.path && then->owner == source.owner && then->format == source.format;
}

QString identicalTitle(size_t count) {
  return QStringLiteral("%1 %2 hold identical content")
      .arg(Formatters::groupedNumber(static_cast<int64_t>(count)),
           count == 1 ? QStringLiteral("source") : QStringLiteral("sources"));
}

QString identicalIDs(const std::vector<std::string>& ids) {
  QStringList out;
  for (const auto& id : ids) out << q(id);
  return out.join(", ");
}

QString footer(const tessaly::DeletionSafetyReport& report) {
  // The count of the badges that read "Verified redundant".
  const auto offered = std::count_if(report.sources.begin(), report.sources.end(),
                                     [](const tessaly::SourceDeletionReport& r) { return r.removalOffered(); });
  // The total takes in each report whatever its verdict, so the two numbers are equal only when
  // removal is offered for all of them.
  return QStringLiteral("%1 of %2 archives verified redundant")
      .arg(Formatters::groupedNumber(static_cast<int64_t>(offered)),
           Formatters::groupedNumber(static_cast<int64_t>(report.sources.size())));
}

bool scanAllEnabled(bool isRunning, bool hasSources) { return !isRunning && hasSources; }
bool checkSafetyEnabled(bool isAnalyzing, bool hasSources) { return !isAnalyzing && hasSources; }
bool showsConnectMessages(bool thisMacSource, bool exists) { return !thisMacSource && exists; }

bool showsReadyBanner(const std::vector<tessaly::SourceStatus>& statuses) {
  // One source that was never scanned is enough. An empty list gives false, so the banner does not
  // appear before there is a source.
  for (const auto s : statuses) {
    if (s == tessaly::SourceStatus::neverScanned) return true;
  }
  return false;
}

// Trimming serves the test alone and does not alter the owner the caller holds. " .. " is refused
// like "..", while "..." passes.
bool isUsableOwner(const QString& owner) {
  const QString trimmed = owner.trimmed();
  return !trimmed.isEmpty() && trimmed != "." && trimmed != "..";
}

// Goes through the fields in order and stops at the first that fails. An empty field ends the
// check without a problem text, so a half-filled form is not valid but shows no error. With the id
// "a,b" the comma is reported whatever the owner and path hold; with the id "a" and no owner,
// nothing is reported yet.
AddCheck addCheck(const QString& id, const QString& owner, const QString& path, bool pathExists) {
  AddCheck c;
  if (id.isEmpty()) return c;
  for (const QChar ch : id) {
    // Tabs and newlines fall under control characters, but an ordinary space is accepted.
    if (ch == QLatin1Char(',') || ch.category() == QChar::Other_Control) {
      c.problem = "A source id cannot contain a comma or a control character.";
      return c;
    }
  }
  if (owner.isEmpty()) return c;
  if (!isUsableOwner(owner)) {
    c.problem = "An owner cannot be blank, \".\" or \"..\".";
    return c;
  }
  if (path.isEmpty()) return c;
  if (!pathExists) {
    // No problem text is set here; AddSourceView has a warning label of its own for a missing
    // path.
    c.pathMissing = true;
    return c;
  }
  c.valid = true;
  return c;
}

QString explanation(const QString& accountName) {
  // Only the fixed words pass through PlatformWords. The account name is joined on afterwards, so
  // a name that happens to contain such words stays as it is.
  return PlatformWords::text("This Mac's account is \"") + accountName +
         "\". Picking an existing archive adds these messages to it. Starting a new one keeps them separate, which "
         "is what you want for a different person.";
}

QString addToTitle(const QString& owner) { return "Add to \"" + owner + "\""; }

// Gives the name after ArchiveIdentity's normalizing, or an empty string when it cannot be used.
// The dot names are tested on the normalized form, so a name that only becomes "." or ".." through
// normalizing is refused too.
QString storedForm(const QString& newName) {
  const std::string normalized = tessaly::ArchiveIdentity::normalize(newName.toStdString());
  if (normalized.empty() || normalized == "." || normalized == "..") return {};
  return q(normalized);
}

bool canStartNewArchive(const QString& newName) {
  // The first test turns down blank names by itself, whatever normalizing would make of them.
  return !onlySpacesAndTabs(newName) && !storedForm(newName).isEmpty();
}

}  // namespace penwold::SourcesText
