/*
 * Turns a role into a one-key JSON object and back, with the key naming the case and the owner's
 * name nested under "_0".
 */
#include "backup/VorpRole.h"

namespace tessaly {

Json JsonCodec<VorpRole>::encode(const VorpRole& role, DateForm) {
  Json j = Json::object();
  if (role.ownerName()) {
    j["owner"] = Json{{"_0", *role.ownerName()}};
  } else {
    j["host"] = Json::object();
  }
  return j;
}

VorpRole JsonCodec<VorpRole>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "a role");
  const bool hasOwner = j.contains("owner");
  const bool hasHost = j.contains("host");
  // Equal flags mean both keys or neither. A key holding null still counts as present here.
  if (hasOwner == hasHost) throw JsonDecodeError("Invalid number of keys found, expected one.");
  if (hasHost) {
    JsonRead::object(j.at("host"), "host");
    return VorpRole::host();
  }
  const Json& payload = JsonRead::object(j.at("owner"), "owner");
  return VorpRole::owner(JsonRead::string(payload, "_0"));
}

}  // namespace tessaly
