#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ingest/DeviceBackupScanner.h"
#include "ingest/FilterSet.h"
#include "ingest/IngesterRegistry.h"
#include "run/VorpEngine.h"
#include "settings/SourceRegistry.h"
#include "tool/Invocation.h"

namespace tessaly::qxctl {

// Helpers of the frame for the subcommands that read the source list, look
// for device backups and run the archiving engine.

// One ingester for each of the five source formats, the set every run of the
// tool reads with.
IngesterRegistry engineIngesters();

// The engine as the tool builds it: the loaded sources, the archive root, the
// engine's ingesters, a contact resolver that knows no names (the tool
// resolves none) and the given filter rules.
VorpEngine makeEngine(std::shared_ptr<SourceRegistry> registry, const std::string& destinationRoot, FilterSet filters);

// The rules of the file named by --filters; without the option, those of
// the file `otherwise` names when given, else none. A file that is there but
// unusable is warned about, saying what the command then does (`without`:
// "archiving without filter rules"), and gives none.
FilterSet loadFilters(Invocation& run, const std::string& without,
                      const std::optional<std::string>& otherwise = std::nullopt);

// The source list at `path`, or nothing when it cannot be loaded for any
// reason. Silent: the caller treats a missing list as an empty one.
std::shared_ptr<SourceRegistry> tryLoadRegistry(const std::string& path);

// Names each entry of the source list that no command reads, with why, on
// standard error. Returns the command's status for them: 1 when there is
// one (the command fails once it has done the rest of its work), else 0.
int reportRefusedSources(Invocation& run, const SourceRegistry& registry);

// The distinct owners of the registered sources, in byte order of their
// UTF-8 text (no locale, no case folding).
std::vector<std::string> registryOwners(const SourceRegistry& registry);

// The archive folder that is missing where the archive of `owner` should be
// under `destinationRoot`, where a registered source of the owner was read
// before (so the archive was there): the root itself when it is not there,
// else the owner's folder. None when the archive is there, or was never
// made. A drive that holds the archive reads so while it is unplugged.
std::optional<std::string> missingArchiveFolder(const std::string& destinationRoot, const SourceRegistry& registry,
                                                const std::string& owner);

// The first backup whose udid equals `target`, or whose canonical path equals
// the canonical form of `target` (so "~", a trailing "/" or a symbolic link
// still match).
std::optional<DeviceBackupScanner::DiscoveredBackup> findDiscoveredBackup(
    const std::vector<DeviceBackupScanner::DiscoveredBackup>& backups, const std::string& target);

}  // namespace tessaly::qxctl
