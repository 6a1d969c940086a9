/*
 * Judges where the copies of the archive stand and turns that into texts, symbols and tint names
 * ready to draw. locations maps the destination records to a list of locations; make asks that
 * list for the verdict and then builds one row per location in the same order. The current time
 * comes in as a parameter, so a panel left on screen has to be made again with a later time for
 * its statuses to move.
 */
#include "app/screens/backup/ArchiveLocationsPanelState.h"

namespace penwold {

using Protection = tessaly::ArchiveLocations::Protection;

tessaly::ArchiveLocations ArchiveLocationsPanelState::locations(const std::vector<DestinationConfig>& destinations,
                                                                const std::string& destinationRoot,
                                                                const std::map<std::string, std::string>& copyNotes) {
  tessaly::ArchiveLocations result;
  for (const DestinationConfig& d : destinations) {
    tessaly::ArchiveLocations::Location l;
    l.id = d.id;
    l.kindName = DestinationKinds::displayName(d.kind);
    // A bucket wins over a folder when a record has both; with neither, the text stays empty and
    // make shows the fallback for the protection instead.
    l.where = d.bucket ? *d.bucket : (d.localRoot ? *d.localRoot : std::string());
    l.protection = DestinationKinds::protection(d.kind);
    l.enabled = d.enabled;
    l.lastVerifiedAt = d.lastVerifiedAt;
    // A destination without a note leaves copyLost unset, and a note whose id matches no
    // destination is ignored.
    if (const auto note = copyNotes.find(d.id); note != copyNotes.end()) l.copyLost = note->second;
    result.locations.push_back(std::move(l));
  }
  result.localVorpPath = destinationRoot;
  return result;
}

ArchiveLocationsPanelState ArchiveLocationsPanelState::make(const std::vector<DestinationConfig>& destinations,
                                                            const std::string& destinationRoot,
                                                            tessaly::TimePoint now,
                                                            const std::map<std::string, std::string>& copyNotes) {
  const tessaly::ArchiveLocations all = locations(destinations, destinationRoot, copyNotes);
  ArchiveLocationsPanelState s;
  const bool attention = all.needsAttention(now, windowDays);
  s.headerSymbol = attention ? "exclamationmark.shield.fill" : "checkmark.shield.fill";
  s.headerTint = attention ? "orange" : "green";
  s.verdict = all.summary(now, windowDays);
  s.verdictTint = attention ? "primary" : "secondary";
  s.localPath = destinationRoot;
  for (const auto& l : all.locations) {
    Row row;
    row.id = l.id;
    row.symbol = symbol(l.protection);
    row.tint = tint(l.protection);
    row.title = l.kindName;
    row.subtitle = l.where.empty() ? fallback(l.protection) : l.where;
    // The first match wins: a disabled destination is Off even if it was verified yesterday, and
    // an unproven one is reported as such before its age is judged against the window.
    if (!l.enabled)
      row.status = "Off";
    else if (l.isUnproven())
      row.status = "Never verified";
    else if (l.isCurrent(now, windowDays))
      row.status = "Current";
    else
      row.status = "Out of date";
    // A note for a disabled destination is dropped, so an Off row carries no warning.
    if (l.enabled && l.copyLost) row.note = *l.copyLost;
    s.rows.push_back(std::move(row));
  }
  s.showEmptyNote = all.locations.empty();
  return s;
}

std::string ArchiveLocationsPanelState::symbol(Protection protection) {
  switch (protection) {
    case Protection::independent: return "lock.shield";
    case Protection::syncedCopy: return "arrow.triangle.2.circlepath";
    case Protection::sameMachine: return "internaldrive";
  }
  // Reached by a value that no case names. Without a default label, compilers can warn when a
  // protection added later is not handled.
  return "";
}

std::string ArchiveLocationsPanelState::tint(Protection protection) {
  return protection == Protection::independent ? "green" : "orange";
}

std::string ArchiveLocationsPanelState::fallback(Protection protection) {
  switch (protection) {
    case Protection::independent: return "Independent backup";
    case Protection::syncedCopy: return "Synced copy";
    case Protection::sameMachine: return "Same machine";
  }
  return "";
}

}  // namespace penwold
