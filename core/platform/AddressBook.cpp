#include "platform/AddressBook.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"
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
// with a byte-order mark; without a mark the bytes are taken as UTF-8 (a
// property that declares another character set is converted on its own).
std::string utf8Text(std::string_view bytes, bool& wasUtf16) {
  const bool littleEndian = bytes.starts_with("\xFF\xFE");
  const bool bigEndian = bytes.starts_with("\xFE\xFF");
  wasUtf16 = littleEndian || bigEndian;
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

// Where a property's value begins: the first colon outside a quoted
// parameter value.
size_t valueColon(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) return i;
  }
  return std::string_view::npos;
}

// The parameters of a property line ("TEL;WORK;ENCODING=QUOTED-PRINTABLE"
// gives "WORK" and "ENCODING=QUOTED-PRINTABLE"), empty without a colon.
std::vector<std::string_view> parameters(std::string_view line) {
  std::vector<std::string_view> out;
  const size_t colon = valueColon(line);
  if (colon == std::string_view::npos) return out;
  std::string_view head = line.substr(0, colon);
  for (size_t semicolon = head.find(';'); semicolon != std::string_view::npos; semicolon = head.find(';')) {
    head.remove_prefix(semicolon + 1);
    out.push_back(head.substr(0, std::min(head.find(';'), head.size())));
  }
  return out;
}

// vCard 2.1 writes "ENCODING=QUOTED-PRINTABLE" or the bare value.
bool isQuotedPrintable(const std::vector<std::string_view>& parameters) {
  return std::any_of(parameters.begin(), parameters.end(), [](std::string_view p) {
    const std::string upper = asciiUppercased(p);
    return upper == "QUOTED-PRINTABLE" || upper == "ENCODING=QUOTED-PRINTABLE";
  });
}

// Physical lines joined into logical ones: a line that begins with a space or
// a tab continues the one before it, without that first character; a
// quoted-printable value that ends in "=" (a soft line break, as phones
// write vCard 2.1) continues on the next line whatever it begins with. Lines
// end in CR LF, LF or a lone CR (files from old Mac systems). Empty lines carry
// nothing and are dropped, so a doubled CR does not cut a folded value.
std::vector<std::string> unfoldedLines(std::string_view text) {
  std::vector<std::string> lines;
  bool softBreak = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    if (line.empty()) continue;
    if (softBreak) {
      lines.back().pop_back();  // the "=" of the soft break
      lines.back().append(line);
    } else if ((line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      lines.back().append(line.substr(1));
    } else {
      lines.emplace_back(line);
    }
    softBreak = lines.back().ends_with('=') && isQuotedPrintable(parameters(lines.back()));
  }
  return lines;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (asciiUpper(c) - 'A') + 10;
}

// "=XX" is the byte XX; an "=" not followed by two hex digits stands for
// itself, except a last one, which is a soft break with nothing after it.
std::string quotedPrintableDecoded(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '=' && i + 2 < value.size() && isHexDigit(value[i + 1]) && isHexDigit(value[i + 2])) {
      out.push_back(static_cast<char>(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2])));
      i += 2;
    } else if (value[i] == '=' && i + 1 == value.size()) {
      break;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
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

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The number without an extension ("+1 (650) 555-0142 ext. 5550100",
// "555-0142 x12"): the extension is dialled once the call is answered, and
// Messages names the number alone.
std::string withoutExtension(std::string number) {
  const std::string upper = asciiUppercased(number);
  for (size_t i = 0; i < upper.size(); ++i) {
    size_t after = 0;
    if (upper.compare(i, 9, "EXTENSION") == 0) {
      after = i + 9;
    } else if (upper.compare(i, 3, "EXT") == 0) {
      after = i + 3;
    } else if (upper[i] == 'X') {
      after = i + 1;
    } else {
      continue;
    }
    if (!std::any_of(upper.begin(), upper.begin() + static_cast<std::ptrdiff_t>(i), isAsciiDigit)) return number;
    while (after < upper.size() && (upper[after] == '.' || upper[after] == ':' || upper[after] == ' ')) ++after;
    if (after == upper.size() || !isAsciiDigit(upper[after])) return number;
    number.erase(i);
    while (!number.empty() && (number.back() == ' ' || number.back() == ',' || number.back() == ';'))
      number.pop_back();
    return number;
  }
  return number;
}

std::string telephone(std::string number) {
  // vCard 4 may give the number as a tel: URI; its parameters (";ext=") are
  // not part of the number.
  if (startsWithIgnoringCase(number, "tel:")) {
    number.erase(0, 4);
    if (const size_t semicolon = number.find(';'); semicolon != std::string::npos) number.erase(semicolon);
  }
  return withoutExtension(std::move(number));
}

struct Property {
  std::string name;  // upper case, without a group
  std::vector<std::string_view> parameters;
  std::string value;
};

std::optional<Property> property(const std::string& line) {
  const size_t colon = valueColon(line);
  if (colon == std::string::npos) return std::nullopt;
  std::string_view head(line.data(), colon);
  head = head.substr(0, std::min(head.find(';'), head.size()));
  if (const size_t dot = head.find('.'); dot != std::string_view::npos) head.remove_prefix(dot + 1);
  return Property{asciiUppercased(head), parameters(line), line.substr(colon + 1)};
}

// The declared character set of a property ("CHARSET=ISO-8859-1"), if any.
std::string charsetOf(const Property& p) {
  for (std::string_view parameter : p.parameters) {
    if (!startsWithIgnoringCase(parameter, "CHARSET=")) continue;
    std::string_view name = parameter.substr(8);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    return std::string(name);
  }
  return "";
}

// One raw value (or one component of it, still escaped) as UTF-8 text:
// quoted-printable decoded, then converted from its declared character set.
// A file that was UTF-16 is already converted as a whole, so only
// quoted-printable bytes are taken in the declared set there. An unknown
// set leaves the bytes as they are.
class ValueDecoder {
 public:
  ValueDecoder(const Property& p, bool fileWasUtf16)
      : quotedPrintable_(isQuotedPrintable(p.parameters)), charset_(charsetOf(p)) {
    if (fileWasUtf16 && !quotedPrintable_) charset_.clear();
    const std::string upper = asciiUppercased(charset_);
    if (upper == "UTF-8" || upper == "UTF8") charset_.clear();
  }

  std::string operator()(std::string_view raw) const {
    std::string bytes = quotedPrintable_ ? quotedPrintableDecoded(raw) : std::string(raw);
    if (!charset_.empty())
      if (std::optional<std::string> converted = UnicodeText::fromCharset(bytes, charset_)) return *converted;
    return bytes;
  }

 private:
  bool quotedPrintable_;
  std::string charset_;
};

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
  // Cards in the order they begin. A card may hold another (vCard 2.1's
  // AGENT embeds the agent's card): the inner card is a card of its own, and
  // the outer one goes on after the inner END.
  struct Open {
    size_t index;
    // The first occurrence of a single-valued field wins.
    bool haveFN = false, haveN = false, haveNickname = false, haveOrg = false;
  };
  std::vector<Card> cards;
  std::vector<Open> open;
  bool wasUtf16 = false;
  const std::string utf8 = utf8Text(text, wasUtf16);
  for (const std::string& line : unfoldedLines(utf8)) {
    const std::optional<Property> p = property(line);
    if (!p) continue;
    if (p->name == "BEGIN" && asciiUppercased(p->value) == "VCARD") {
      cards.emplace_back();
      open.push_back(Open{cards.size() - 1});
      continue;
    }
    if (open.empty()) continue;
    Open& o = open.back();
    Card& card = cards[o.index];
    const ValueDecoder decoded(*p, wasUtf16);
    auto textOf = [&](std::string_view raw) { return unescaped(decoded(raw)); };
    auto component = [&](size_t index) {
      const std::vector<std::string> parts = splitUnescaped(p->value, ';');
      return index < parts.size() ? textOf(parts[index]) : std::string();
    };
    if (p->name == "END" && asciiUppercased(p->value) == "VCARD") {
      open.pop_back();
    } else if (p->name == "FN" && !o.haveFN) {
      card.formattedName = textOf(p->value);
      o.haveFN = true;
    } else if (p->name == "N" && !o.haveN) {
      card.familyName = component(0);
      card.givenName = component(1);
      o.haveN = true;
    } else if (p->name == "NICKNAME" && !o.haveNickname) {
      card.nickname = textOf(splitUnescaped(p->value, ',').front());
      o.haveNickname = true;
    } else if (p->name == "ORG" && !o.haveOrg) {
      card.organization = component(0);
      o.haveOrg = true;
    } else if (p->name == "TEL") {
      card.phoneNumbers.push_back(telephone(textOf(p->value)));
    } else if (p->name == "EMAIL") {
      card.emailAddresses.push_back(textOf(p->value));
    }
  }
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
