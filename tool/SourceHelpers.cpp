/*
 * Gives subcommands what they need to work with the source list and the archive: loading the list
 * and the filter rules, building the engine, and answering questions about owners, backups and
 * missing folders. The functions share no state, and a command passes the loaded registry from one
 * to the next. Ordinary failures come back as values, such as a null pointer, a status or an empty
 * rule set, so the command chooses how to go on. Only loadFilters and reportRefusedSources write
 * anything, both through the Invocation.
 */
#include "tool/SourceHelpers.h"

#include <algorithm>
#include <exception>

#include "contacts/MapContactResolver.h"
#include "platform/FileSystem.h"
#include "settings/ArchiveLayout.h"

namespace tessaly::qxctl {

IngesterRegistry engineIngesters() {
  // The same five readers the app runs with.
  return IngesterRegistry::standard();
}

// The registry and the filters are moved into the engine, while a caller that keeps its own
// shared_ptr goes on sharing the same registry object.
VorpEngine makeEngine(std::shared_ptr<SourceRegistry> registry, const std::string& destinationRoot, FilterSet filters) {
  return VorpEngine(std::move(registry), destinationRoot, engineIngesters(), std::make_shared<MapContactResolver>(),
                    std::move(filters));
}

FilterSet loadFilters(Invocation& run, const std::string& without, const std::optional<std::string>& otherwise) {
  std::optional<std::string> filtersPath = run.optionValue("--filters");
  // The option on the command line replaces the fallback file entirely; the two sets of rules are
  // never merged.
  if (!filtersPath) filtersPath = otherwise;
  if (!filtersPath) return FilterSet{};
  const auto outcome = FilterSet::loadReporting(*filtersPath);
  if (outcome.isUnreadable())
    run.warn("WARNING: filters file " + *filtersPath + " could not be read (" + *outcome.reason() + "); " + without);
  // No value means no rules, so after a warning the command carries on unfiltered instead of
  // stopping.
  return outcome.value().value_or(FilterSet{});
}

std::shared_ptr<SourceRegistry> tryLoadRegistry(const std::string& path) {
  try {
    return SourceRegistry::load(path);
  } catch (const std::exception&) {
    // Null does not tell a missing list from a damaged one; a command that must report the
    // difference has to load the list itself.
    return nullptr;
  }
}

// Prints one error line per refused entry but does not end the run; the caller has to keep the
// returned status and exit with it.
int reportRefusedSources(Invocation& run, const SourceRegistry& registry) {
  for (const SourceRegistry::Refused& refused : registry.refused) run.printError(refused.reason);
  return registry.refused.empty() ? 0 : 1;
}

std::vector<std::string> registryOwners(const SourceRegistry& registry) {
  std::vector<std::string> owners;
  for (const Source& s : registry.sources) owners.push_back(s.owner);
  // std::string compares as unsigned bytes, which for UTF-8 is code point order.
  std::sort(owners.begin(), owners.end());
  // unique only drops equal neighbours, so the sort must come first: "bo", "al", "bo" sorts to
  // "al", "bo", "bo" and ends as "al", "bo".
  owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
  return owners;
}

std::optional<std::string> missingArchiveFolder(const std::string& destinationRoot, const SourceRegistry& registry,
                                                const std::string& owner) {
  // Another owner's earlier read does not count, and neither does a source of this owner that was
  // never read: before a first run a missing folder is expected.
  const bool readBefore = std::any_of(registry.sources.begin(), registry.sources.end(), [&](const Source& s) {
    return s.owner == owner && s.lastIngestedAt.has_value();
  });
  if (!readBefore) return std::nullopt;
  // The root is tested before the owner's folder, so that an absent drive is reported as the root
  // and not as one owner's loss.
  if (!FileSystem::isFolder(destinationRoot)) return destinationRoot;
  std::string folder;
  try {
    folder = ArchiveLayout(destinationRoot).ownerFolder(owner);
  } catch (const std::exception&) {
    // If no folder can be worked out for this owner, there is no path to name, so none is reported
    // missing.
    return std::nullopt;
  }
  if (FileSystem::isFolder(folder)) return std::nullopt;
  return folder;
}

std::optional<DeviceBackupScanner::DiscoveredBackup> findDiscoveredBackup(
    const std::vector<DeviceBackupScanner::DiscoveredBackup>& backups, const std::string& target) {
  // Worked out once, as it is the same for each backup in the list.
  const std::string canonicalTarget = DeviceBackupScanner::canonicalPath(target);
  for (const auto& backup : backups) {
    // The order of the list decides, not the kind of match: an earlier backup that matches by path
    // wins over a later one that matches by udid.
    if (backup.udid == target || DeviceBackupScanner::canonicalPath(backup.path) == canonicalTarget) return backup;
  }
  return std::nullopt;
}

}  // namespace tessaly::qxctl
