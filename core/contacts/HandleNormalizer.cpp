#include "contacts/HandleNormalizer.h"

#include <algorithm>
#include <vector>

#include "common/TextCharacters.h"
#include "common/UnicodeText.h"

namespace tessaly::HandleNormalizer {
namespace {

using Characters = std::vector<std::string>;

std::string join(Characters::const_iterator begin, Characters::const_iterator end) {
  std::string out;
  for (auto it = begin; it != end; ++it) out += *it;
  return out;
}

Characters digitsOf(std::string_view handle) {
  Characters all = TextCharacters::split(handle);
  Characters digits;
  for (std::string& c : all)
    if (TextCharacters::isNumber(c)) digits.push_back(std::move(c));
  return digits;
}

bool beginsWith(const Characters& digits, std::initializer_list<const char*> prefix) {
  if (digits.size() < prefix.size()) return false;
  size_t i = 0;
  for (const char* p : prefix)
    if (digits[i++] != p) return false;
  return true;
}

// True when the number is written with its country code: a leading "+", or
// the international "00" prefix in the form significantDigits strips.
bool hasCountryCode(std::string_view handle) {
  const std::string trimmed = UnicodeText::trimmed(handle);
  if (TextCharacters::horizontallyTrimmed(trimmed).starts_with('+')) return true;
  const Characters digits = digitsOf(trimmed);
  return digits.size() >= 11 && beginsWith(digits, {"0", "0"});
}

}  // namespace

std::string kindRawValue(Kind kind) {
  switch (kind) {
    case Kind::email: return "email";
    case Kind::phone: return "phone";
    case Kind::other: return "other";
  }
  return "";
}

std::optional<Kind> kindFromRawValue(std::string_view text) {
  for (Kind k : {Kind::email, Kind::phone, Kind::other})
    if (kindRawValue(k) == text) return k;
  return std::nullopt;
}

Kind kind(std::string_view handle) {
  if (handle.find('@') != std::string_view::npos) return Kind::email;
  const Characters characters = TextCharacters::split(handle);
  const auto numbers = std::count_if(characters.begin(), characters.end(),
                                     [](const std::string& c) { return TextCharacters::isNumber(c); });
  if (numbers < 4) return Kind::other;
  if (std::any_of(characters.begin(), characters.end(),
                  [](const std::string& c) { return TextCharacters::isLetter(c); }))
    return Kind::other;
  return Kind::phone;
}

std::string significantDigits(std::string_view handle) {
  const Characters digits = digitsOf(handle);
  if (digits.empty()) return "";
  const bool plus = TextCharacters::horizontallyTrimmed(handle).starts_with('+');
  const size_t n = digits.size();
  auto from = [&](size_t skip) { return join(digits.begin() + static_cast<std::ptrdiff_t>(skip), digits.end()); };

  if (plus) {
    // Only the North American country code is dropped; every other number
    // keeps its country code.
    return (n == 11 && digits[0] == "1") ? from(1) : from(0);
  }
  if (n >= 11 && beginsWith(digits, {"0", "0"})) {
    // International "00" prefix, then "1" of an 11-digit North American number.
    return (n - 2 == 11 && digits[2] == "1") ? from(3) : from(2);
  }
  if (n == 11 && digits[0] == "1") return from(1);
  if (n < 9) return from(0);
  if (digits[0] == "0") return from(1);  // national trunk prefix
  return from(0);
}

std::string normalize(std::string_view handle) {
  const std::string trimmed = UnicodeText::trimmed(handle);
  if (kind(trimmed) == Kind::phone) return significantDigits(trimmed);
  return UnicodeText::nfc(UnicodeText::lowercased(trimmed));
}

bool matches(std::string_view a, std::string_view b) {
  const Kind kindA = kind(a);
  if (kindA != kind(b)) return false;
  const std::string normalA = normalize(a);
  const std::string normalB = normalize(b);
  if (normalA == normalB) return !normalA.empty();
  if (kindA != Kind::phone) return false;
  // Two numbers that both name their country are whole numbers: a tail
  // shared by numbers of two countries (+1 207 946 0018 and
  // +44 20 7946 0018) is not the same person.
  if (hasCountryCode(a) && hasCountryCode(b)) return false;
  // Significant digits may be digits of any script, so lengths and tails are
  // taken in characters.
  const Characters digitsA = TextCharacters::split(normalA);
  const Characters digitsB = TextCharacters::split(normalB);
  const auto minimum = static_cast<size_t>(minimumSignificantDigits);
  if (digitsA.size() < minimum || digitsB.size() < minimum) return false;
  const Characters& longer = digitsA.size() >= digitsB.size() ? digitsA : digitsB;
  const Characters& shorter = digitsA.size() >= digitsB.size() ? digitsB : digitsA;
  return std::equal(shorter.begin(), shorter.end(), longer.end() - static_cast<std::ptrdiff_t>(shorter.size()));
}

std::string bucketKey(std::string_view handle) {
  const std::string normal = normalize(handle);
  if (kind(handle) != Kind::phone) return normal;
  const Characters characters = TextCharacters::split(normal);
  if (characters.size() < 8) return normal;
  return join(characters.end() - 7, characters.end());
}

}  // namespace tessaly::HandleNormalizer
