#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// The argument list that starts the nightly archiving run: the engine tool's
// "ingest" command over the user's source list and archive root.
namespace ScheduleArguments {

// enginePath, "ingest", "--registry" <registryPath>, "--dest" <destinationRoot>,
// "--scheduled" (a missing root is an error, never made afresh), then
// "--attachments" when copyAttachments, "--filters" <filtersPath>
// whenever it is given (also before the file exists: the rules saved later
// must reach every run, and ingest reads a missing file as no rules), and
// "--machine-id" <machineID> only when the id is not blank after trimming
// spaces and tabs (Unicode space separators and U+0009; line breaks are not
// blank). The machine id is passed untrimmed. Never fails.
std::vector<std::string> ingest(const std::string& enginePath, const std::string& registryPath,
                                const std::string& destinationRoot, const std::optional<std::string>& filtersPath,
                                const std::optional<std::string>& machineID, bool copyAttachments);

}  // namespace ScheduleArguments
}  // namespace tessaly
