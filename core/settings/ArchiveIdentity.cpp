#include "settings/ArchiveIdentity.h"

#include <algorithm>
#include <stdexcept>

#include "common/JsonWriter.h"
#include "common/TextCharacters.h"
#include "common/UnicodeText.h"

namespace tessaly {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string ArchiveIdentity::normalize(std::string_view name) {
  std::string s = UnicodeText::trimmed(name);
  std::replace(s.begin(), s.end(), '/', '_');
  std::replace(s.begin(), s.end(), ':', '_');
  // One Unicode form (NFC): a name typed or copied as "e" + combining acute
  // and one typed as the precomposed letter must name the same archive folder
  // (the Linux file system compares bytes). Composed after lower-casing,
  // which can leave combining marks in another order.
  return UnicodeText::nfc(UnicodeText::lowercased(s));
}

ArchiveIdentity ArchiveIdentity::resolve(const std::optional<std::string>& explicitName, const std::string& accountName,
                                         const std::optional<std::string>& fullName,
                                         const std::vector<std::string>& existingOwners) {
  // Only spaces and tabs make an explicit name blank here; line breaks do not.
  if (explicitName && !TextCharacters::horizontallyTrimmed(*explicitName).empty())
    return {normalize(*explicitName), Source::chosen};

  const std::string derived = normalize(accountName);
  if (contains(existingOwners, derived)) return {derived, Source::matchedExisting};

  if (fullName) {
    // Split at U+0020 only, dropping empty pieces.
    const std::string& full = *fullName;
    size_t start = full.find_first_not_of(' ');
    if (start != std::string::npos) {
      const size_t end = full.find(' ', start);
      const std::string given = normalize(full.substr(start, end == std::string::npos ? end : end - start));
      if (contains(existingOwners, given)) return {given, Source::matchedExisting};
    }
  }
  return {derived, Source::derivedFromAccount};
}

bool ArchiveIdentity::needsConfirmation(const std::vector<std::string>& existingOwners) const {
  return source == Source::derivedFromAccount && !existingOwners.empty() && !contains(existingOwners, owner);
}

std::string ArchiveIdentity::ownerFolderName(std::string_view owner, bool allowEmpty) {
  // An owner name comes from settings files and from other machines of the
  // household; as a path component it must never leave the archive root.
  const bool refused = (owner.empty() && !allowEmpty) || owner == "." || owner == ".." ||
                       owner.find('\0') != std::string_view::npos;
  if (refused) {
    throw std::invalid_argument(owner.empty() ? std::string("an empty owner name cannot be used as a folder name")
                                              : "the owner name \"" + JsonWriter::canonicalEscape(owner) +
                                                    "\" cannot be used as a folder name");
  }
  std::string folder(owner);
  std::replace(folder.begin(), folder.end(), '/', '_');
  return folder;
}

namespace ArchiveIdentitySources {

std::string rawValue(ArchiveIdentity::Source source) {
  switch (source) {
    case ArchiveIdentity::Source::chosen: return "chosen";
    case ArchiveIdentity::Source::matchedExisting: return "matchedExisting";
    case ArchiveIdentity::Source::derivedFromAccount: return "derivedFromAccount";
  }
  return "";
}

std::optional<ArchiveIdentity::Source> fromRawValue(std::string_view text) {
  for (auto s : {ArchiveIdentity::Source::chosen, ArchiveIdentity::Source::matchedExisting,
                 ArchiveIdentity::Source::derivedFromAccount})
    if (rawValue(s) == text) return s;
  return std::nullopt;
}

}  // namespace ArchiveIdentitySources
}  // namespace tessaly
