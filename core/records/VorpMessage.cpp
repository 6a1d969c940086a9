/*
 * Turns a message into a JSON object and back. Both directions spell out the same keys, so a key
 * renamed or added in one must change in the other too.
 */
#include "records/VorpMessage.h"

namespace tessaly {

Json JsonCodec<VorpMessage>::encode(const VorpMessage& m, DateForm form) {
  Json j = Json::object();
  j["guid"] = m.guid;
  j["owner"] = m.owner;
  JsonWrite::optional(j, "text", m.text);
  JsonWrite::optionalDate(j, "date", m.date, form);
  // Independent of form: the source's integer is written as it stands, even when date is empty.
  j["rawDate"] = m.rawDate;
  j["isFromMe"] = m.isFromMe;
  JsonWrite::optional(j, "handle", m.handle);
  JsonWrite::optional(j, "chatIdentifier", m.chatIdentifier);
  JsonWrite::optional(j, "chatDisplayName", m.chatDisplayName);
  JsonWrite::optional(j, "service", m.service);
  j["attachmentGUIDs"] = m.attachmentGUIDs;
  j["seenIn"] = m.seenIn;
  return j;
}

VorpMessage JsonCodec<VorpMessage>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a message");
  VorpMessage m;
  m.guid = JsonRead::string(j, "guid");
  m.owner = JsonRead::string(j, "owner");
  m.text = JsonRead::optionalString(j, "text");
  // Pass the form that encode() was given, since nothing written here records which one it was.
  m.date = JsonRead::optionalDate(j, "date", form);
  m.rawDate = JsonRead::int64(j, "rawDate");
  m.isFromMe = JsonRead::boolean(j, "isFromMe");
  m.handle = JsonRead::optionalString(j, "handle");
  m.chatIdentifier = JsonRead::optionalString(j, "chatIdentifier");
  m.chatDisplayName = JsonRead::optionalString(j, "chatDisplayName");
  m.service = JsonRead::optionalString(j, "service");
  m.attachmentGUIDs = JsonRead::strings(j, "attachmentGUIDs");
  m.seenIn = JsonRead::strings(j, "seenIn");
  // versions is still empty here, because encode() writes no key for it.
  return m;
}

}  // namespace tessaly
