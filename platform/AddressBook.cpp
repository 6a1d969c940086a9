#include "AddressBook.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "FileSystem.h"
#include "PlatformError.h"
#include "PlatformPaths.h"
#include "common/Path.h"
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

// Physical lines joined into logical ones: a line that begins with a space or
// a tab continues the one before it, without that first character.
std::vector<std::string> unfoldedLines(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      lines.back().append(line.substr(1));
    } else {
      lines.emplace_back(line);
    }
    start = end + 1;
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
  for (const std::string& line : unfoldedLines(text)) {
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
  for (const std::string& name : names) {
    std::string text;
    try {
      text = FileSystem::readFile(Path::join(folder, name));
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    for (const Card& card : parse(text)) visit(card);
  }
  return std::nullopt;
}

std::string fullName(const Card& card) {
  if (!UnicodeText::isBlank(card.formattedName)) return card.formattedName;
  if (card.givenName.empty()) return card.familyName;
  if (card.familyName.empty()) return card.givenName;
  return card.givenName + " " + card.familyName;
}

}  // namespace tessaly::AddressBook
