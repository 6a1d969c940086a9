#include "AddressBook.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "FileSystem.h"
#include "PlatformPaths.h"
#include "common/Path.h"
#include "common/PlatformError.h"
#include "common/UnicodeText.h"

namespace tessaly::AddressBook {
namespace {

char asciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string asciiUppercased(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), asciiUpper);
  return out;
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && asciiUppercased(s.substr(0, prefix.size())) == asciiUppercased(prefix);
}

// The file's text as UTF-8. Address-book exports of some systems are UTF-16
// with a byte-order mark; without a mark the bytes are taken as UTF-8.
std::string utf8Text(std::string_view bytes) {
  const bool littleEndian = bytes.starts_with("\xFF\xFE");
  const bool bigEndian = bytes.starts_with("\xFE\xFF");
  if (!littleEndian && !bigEndian) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return std::string(bytes);
  }
  bytes.remove_prefix(2);
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // A last odd byte is half a code unit and is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(littleEndian ? (second << 8 | first) : (first << 8 | second)));
  }
  return UnicodeText::fromUtf16(units);
}

// Physical lines joined into logical ones: a line that begins with a space or
// a tab continues the one before it, without that first character. Lines end
// in CR LF, LF or a lone CR (files from old Mac systems).
std::vector<std::string> unfoldedLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      lines.back().append(line.substr(1));
    } else {
      lines.emplace_back(line);
    }
    start = end + 1;
    if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// Splits at every `separator` not preceded by a backslash escape.
std::vector<std::string> splitUnescaped(std::string_view value, char separator) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      parts.back().push_back(value[i]);
      parts.back().push_back(value[++i]);
    } else if (value[i] == separator) {
      parts.emplace_back();
    } else {
      parts.back().push_back(value[i]);
    }
  }
  return parts;
}

// vCard text escapes: \n and \N are line breaks; any other escaped character
// stands for itself (\\, \, , \; , \:).
std::string unescaped(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      out.push_back(next == 'n' || next == 'N' ? '\n' : next);
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

std::string component(std::string_view value, size_t index) {
  const std::vector<std::string> parts = splitUnescaped(value, ';');
  return index < parts.size() ? unescaped(parts[index]) : std::string();
}

std::string telephone(std::string_view value) {
  std::string number = unescaped(value);
  // vCard 4 may give the number as a tel: URI; its parameters (";ext=") are
  // not part of the number.
  if (startsWithIgnoringCase(number, "tel:")) {
    number.erase(0, 4);
    if (const size_t semicolon = number.find(';'); semicolon != std::string::npos) number.erase(semicolon);
  }
  return number;
}

struct Property {
  std::string name;  // upper case, without a group
  std::string value;
};

std::optional<Property> property(const std::string& line) {
  // The value starts at the first colon outside a quoted parameter value.
  bool quoted = false;
  size_t colon = std::string::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos) return std::nullopt;
  std::string_view head(line.data(), colon);
  head = head.substr(0, std::min(head.find(';'), head.size()));
  if (const size_t dot = head.find('.'); dot != std::string_view::npos) head.remove_prefix(dot + 1);
  return Property{asciiUppercased(head), line.substr(colon + 1)};
}

}  // namespace

std::string defaultFolder() {
  return Path::join(PlatformPaths::settingsFolder(), "Contacts");
}

Status status(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return (errno == ENOENT) ? Status::notDetermined : Status::denied;
  if (!S_ISDIR(st.st_mode)) return Status::denied;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  return dir ? Status::authorized : Status::denied;
}

bool createFolder(const std::string& folder) {
  try {
    FileSystem::createFolders(folder, FileSystem::privateFolderMode);
  } catch (const std::exception&) {
    return false;
  }
  return FileSystem::isFolder(folder);
}

std::vector<Card> parse(std::string_view text) {
  std::vector<Card> cards;
  std::optional<Card> card;
  // The first occurrence of a single-valued field wins.
  bool haveFN = false, haveN = false, haveNickname = false, haveOrg = false;
  for (const std::string& line : unfoldedLines(utf8Text(text))) {
    const std::optional<Property> p = property(line);
    if (!p) continue;
    if (p->name == "BEGIN" && asciiUppercased(p->value) == "VCARD") {
      if (card) cards.push_back(std::move(*card));
      card.emplace();
      haveFN = haveN = haveNickname = haveOrg = false;
      continue;
    }
    if (!card) continue;
    if (p->name == "END" && asciiUppercased(p->value) == "VCARD") {
      cards.push_back(std::move(*card));
      card.reset();
    } else if (p->name == "FN" && !haveFN) {
      card->formattedName = unescaped(p->value);
      haveFN = true;
    } else if (p->name == "N" && !haveN) {
      card->familyName = component(p->value, 0);
      card->givenName = component(p->value, 1);
      haveN = true;
    } else if (p->name == "NICKNAME" && !haveNickname) {
      card->nickname = unescaped(splitUnescaped(p->value, ',').front());
      haveNickname = true;
    } else if (p->name == "ORG" && !haveOrg) {
      card->organization = component(p->value, 0);
      haveOrg = true;
    } else if (p->name == "TEL") {
      card->phoneNumbers.push_back(telephone(p->value));
    } else if (p->name == "EMAIL") {
      card->emailAddresses.push_back(unescaped(p->value));
    }
  }
  if (card) cards.push_back(std::move(*card));
  return cards;
}

std::optional<std::string> enumerate(const std::string& folder, const std::function<void(const Card&)>& visit) {
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return PlatformError("could not open the contacts folder " + folder, errno).what();
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && asciiUppercased(name.substr(name.size() - 4)) == ".VCF" &&
          FileSystem::isRegularFile(Path::join(folder, name)))
        names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> withoutCards;
  for (const std::string& name : names) {
    const std::string path = Path::join(folder, name);
    std::string text;
    try {
      text = FileSystem::readFile(path);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    const std::vector<Card> cards = parse(text);
    // A contacts file that gives nothing is said, not passed over in silence:
    // its people would otherwise show as bare numbers with no hint why.
    if (cards.empty()) withoutCards.push_back(path);
    for (const Card& card : cards) visit(card);
  }
  if (withoutCards.empty()) return std::nullopt;
  std::string text = "no contact card could be read from " + withoutCards.front();
  if (withoutCards.size() == 2) text += " and 1 other file";
  if (withoutCards.size() > 2) text += " and " + std::to_string(withoutCards.size() - 1) + " other files";
  return text;
}

std::string fullName(const Card& card) {
  if (!UnicodeText::isBlank(card.formattedName)) return card.formattedName;
  if (card.givenName.empty()) return card.familyName;
  if (card.familyName.empty()) return card.givenName;
  return card.givenName + " " + card.familyName;
}

}  // namespace tessaly::AddressBook
