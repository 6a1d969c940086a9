#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// The argument list that starts the nightly archiving run: the engine tool's
// "ingest" command over the user's source list and archive root.
namespace ScheduleArguments {

// enginePath, "ingest", "--registry" <registryPath>, "--dest" <destinationRoot>,
// then "--attachments" when copyAttachments, "--filters" <filtersPath> only
// when it is given and fileExists says it exists (fileExists is asked at most
// once), and "--machine-id" <machineID> only when the id is not blank after
// trimming spaces and tabs (Unicode space separators and U+0009; line
// breaks are not blank). The machine id is passed untrimmed. Never fails.
std::vector<std::string> ingest(const std::string& enginePath, const std::string& registryPath,
                                const std::string& destinationRoot, const std::optional<std::string>& filtersPath,
                                const std::optional<std::string>& machineID, bool copyAttachments,
                                const std::function<bool(const std::string&)>& fileExists);

}  // namespace ScheduleArguments
}  // namespace tessaly
