#include "support/StoreFixtures.h"

namespace tessaly::test {

VorpMessage message(std::string guid, std::string owner, std::vector<std::string> seenIn,
                    std::optional<std::string> text, std::optional<double> date) {
  VorpMessage m;
  m.guid = std::move(guid);
  m.owner = std::move(owner);
  m.seenIn = std::move(seenIn);
  m.text = std::move(text);
  if (date) m.date = TimePoint::fromSeconds(*date);
  return m;
}

VorpAttachment attachment(std::string guid, std::string owner, std::vector<std::string> seenIn,
                          std::optional<std::string> messageGUID) {
  VorpAttachment a;
  a.guid = std::move(guid);
  a.owner = std::move(owner);
  a.seenIn = std::move(seenIn);
  a.messageGUID = std::move(messageGUID);
  return a;
}

}  // namespace tessaly::test
