#include "contacts/ContactOverrides.h"

#include <algorithm>

#include "platform/FileSystem.h"
#include "common/UnicodeText.h"
#include "contacts/HandleNormalizer.h"
#include "settings/ConfigFile.h"

namespace tessaly {
namespace {

// The user's name for one handle is changed or removed only under the same
// handle in another spelling. The tail rule of `matches` would also reach a
// second person (555 0100 and +1 415 555 0100 are two entries the user made
// for two people), so it serves lookups only, after an exact form.
bool sameHandle(const std::string& a, const std::string& b) {
  if (HandleNormalizer::kind(a) != HandleNormalizer::kind(b)) return false;
  const std::string normal = HandleNormalizer::normalize(a);
  return !normal.empty() && normal == HandleNormalizer::normalize(b);
}

}  // namespace

void ContactOverrides::set(const std::string& handle, const std::string& name) {
  const std::string trimmed = UnicodeText::trimmed(name);
  if (trimmed.empty()) {
    remove(handle);
    return;
  }
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return sameHandle(e.handle, handle); });
  if (it != entries.end()) {
    it->name = trimmed;
  } else {
    entries.push_back(Entry{handle, trimmed, TimePoint::now()});
  }
}

void ContactOverrides::remove(const std::string& handle) {
  std::erase_if(entries, [&](const Entry& e) { return sameHandle(e.handle, handle); });
}

void ContactOverrides::removeNameOf(const std::string& handle) {
  if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return sameHandle(e.handle, handle); })) {
    remove(handle);
    return;
  }
  const auto shown = std::find_if(entries.begin(), entries.end(),
                                  [&](const Entry& e) { return HandleNormalizer::matches(e.handle, handle); });
  if (shown != entries.end()) entries.erase(shown);
}

std::optional<std::string> ContactOverrides::name(const std::string& handle) const {
  // An entry for this very number wins over an earlier one that only shares
  // its last digits, as in the address book.
  for (const Entry& e : entries)
    if (sameHandle(e.handle, handle)) return e.name;
  for (const Entry& e : entries)
    if (HandleNormalizer::matches(e.handle, handle)) return e.name;
  return std::nullopt;
}

ContactOverrides ContactOverrides::load(const std::string& path) {
  if (!FileSystem::exists(path)) return {};
  return ConfigFile::decodeFile<ContactOverrides>(path, FileSystem::readFile(path));
}

void ContactOverrides::save(const std::string& path, bool blocked) const {
  ConfigFile::save(*this, path, blocked);
}

Json JsonCodec<ContactOverrides::Entry>::encode(const ContactOverrides::Entry& entry, DateForm form) {
  Json j = Json::object();
  j["handle"] = entry.handle;
  j["name"] = entry.name;
  j["addedAt"] = JsonWrite::date(entry.addedAt, form);
  return j;
}

ContactOverrides::Entry JsonCodec<ContactOverrides::Entry>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a contact name");
  return ContactOverrides::Entry{JsonRead::string(j, "handle"), JsonRead::string(j, "name"),
                                 JsonRead::date(j, "addedAt", form)};
}

Json JsonCodec<ContactOverrides>::encode(const ContactOverrides& overrides, DateForm form) {
  Json j = Json::object();
  j["entries"] = toJsonList(overrides.entries, form);
  return j;
}

ContactOverrides JsonCodec<ContactOverrides>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "the contact names");
  return ContactOverrides{fromJsonList<ContactOverrides::Entry>(JsonRead::array(j, "entries"), form)};
}

}  // namespace tessaly
