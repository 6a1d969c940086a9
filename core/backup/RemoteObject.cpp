/*
 * Hashes a listed object and converts it to JSON and back; encode and decode share member names,
 * and a caller must pass both the same date form for the date to survive.
 */
#include "backup/RemoteObject.h"

#include <functional>

namespace tessaly {

size_t RemoteObjectHash::operator()(const RemoteObject& object) const {
  size_t h = std::hash<std::string>{}(object.key);
  h = h * 31 + std::hash<int64_t>{}(object.size);
  // An absent date adds nothing to the hash, so equal objects still hash alike.
  if (object.modified) h = h * 31 + std::hash<double>{}(object.modified->secondsSince1970);
  return h;
}

Json JsonCodec<RemoteObject>::encode(const RemoteObject& object, DateForm form) {
  Json j = Json::object();
  j["key"] = object.key;
  j["size"] = object.size;
  JsonWrite::optionalDate(j, "modified", object.modified, form);
  return j;
}

RemoteObject JsonCodec<RemoteObject>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a remote object");
  RemoteObject object;
  object.key = JsonRead::string(j, "key");
  object.size = JsonRead::int64(j, "size");
  object.modified = JsonRead::optionalDate(j, "modified", form);
  return object;
}

}  // namespace tessaly
