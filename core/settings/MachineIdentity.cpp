#include "settings/MachineIdentity.h"

#include "common/Path.h"
#include "common/PlatformWords.h"
#include "common/UnicodeText.h"
#include "records/VorpError.h"
#include "settings/ConfigFile.h"

namespace tessaly {
namespace MachineIdentity {

std::string path(const std::string& configDir) {
  return Path::join(configDir, "machine.json");
}

std::string resolve(const std::string& configDir, const std::function<std::string()>& generate, TimePoint now) {
  const std::string p = path(configDir);
  const ConfigFile::LoadOutcome<Record> outcome = ConfigFile::load<Record>(p);
  if (outcome.isUnreadable()) {
    throw VorpError::sqlite(PlatformWords::text("This Mac's identity file at ") + p + " could not be read (" +
                            *outcome.reason() +
                            PlatformWords::text("). Refusing to mint a new one, because that would make this Mac "
                                                "appear as a stranger on the household dashboard and make the real "
                                                "machine look like it stopped archiving. Repair or move that file "
                                                "aside."));
  }
  if (auto record = outcome.value(); record && !record->machineID.empty()) return record->machineID;

  const std::string id = generate();
  ConfigFile::save(Record{id, now}, p, /*blocked=*/false);
  return id;
}

std::optional<std::string> stored(const std::string& configDir) {
  const ConfigFile::LoadOutcome<Record> outcome = ConfigFile::load<Record>(path(configDir));
  if (outcome.isUnreadable()) return std::nullopt;
  if (auto record = outcome.value(); record && !record->machineID.empty()) return record->machineID;
  return std::nullopt;
}

std::string displayName(const std::string& host) {
  std::string name = UnicodeText::trimmed(host);
  return name.empty() ? "This Mac" : name;
}

}  // namespace MachineIdentity

Json JsonCodec<MachineIdentity::Record>::encode(const MachineIdentity::Record& record, DateForm form) {
  Json j = Json::object();
  j["machineID"] = record.machineID;
  j["createdAt"] = JsonWrite::date(record.createdAt, form);
  return j;
}

MachineIdentity::Record JsonCodec<MachineIdentity::Record>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "the machine identity");
  return MachineIdentity::Record{JsonRead::string(j, "machineID"), JsonRead::date(j, "createdAt", form)};
}

}  // namespace tessaly
