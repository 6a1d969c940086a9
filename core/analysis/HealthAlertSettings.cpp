/*
 * Turns the alert settings into a JSON object of two keys and back; loading falls back to the
 * defaults as a whole, while saving passes its errors on.
 */
#include "analysis/HealthAlertSettings.h"

#include <algorithm>
#include <exception>

#include "platform/FileSystem.h"
#include "common/Json.h"
#include "common/JsonWriter.h"
#include "common/Path.h"

namespace tessaly {

HealthAlertSettings::HealthAlertSettings(bool enabled, int64_t stalenessThresholdDays)
    : enabled(enabled), stalenessThresholdDays(std::max<int64_t>(stalenessThresholdDays, 1)) {}

HealthAlertSettings HealthAlertSettings::load(const std::string& path) {
  try {
    const Json j = JsonRead::parse(FileSystem::readFile(path));
    JsonRead::object(j, "alert settings");
    const Json& enabled = JsonRead::require(j, "enabled");
    const Json& threshold = JsonRead::require(j, "stalenessThresholdDays");
    // One value of the wrong type, such as a threshold of 7.5, drops the other too, so the
    // settings are never half the file's.
    if (!enabled.is_boolean() || !threshold.is_number_integer()) return {};
    // The constructor raises a stored 0 to 1.
    return HealthAlertSettings(enabled.get<bool>(), threshold.get<int64_t>());
  } catch (const std::exception&) {
    return {};
  }
}

void HealthAlertSettings::save(const std::string& path) const {
  const std::string parent = Path::parent(path);
  if (!parent.empty()) FileSystem::createFolders(parent);
  const Json j{{"enabled", enabled}, {"stalenessThresholdDays", stalenessThresholdDays}};
  FileSystem::writeAtomically(path, JsonWriter::pretty(j));
}

}  // namespace tessaly
