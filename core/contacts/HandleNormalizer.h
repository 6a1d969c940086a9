#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The one way handles are compared: e-mail addresses and other handles by
// their trimmed, lower-cased text; phone numbers by their significant digits
// (international and trunk prefixes stripped by fixed rules, no country
// configured), two numbers matching when one ends with the other and both
// have at least seven digits, unless both are written with a country code
// ("+" or "00"), which then must be equal. Counts are of user-perceived
// characters.
namespace HandleNormalizer {

enum class Kind { email, phone, other };

inline constexpr int64_t minimumSignificantDigits = 7;

std::string kindRawValue(Kind kind);
std::optional<Kind> kindFromRawValue(std::string_view text);

// email when it holds "@"; other with fewer than four number characters or
// any letter; else phone.
Kind kind(std::string_view handle);

// The number characters of the handle with the "+1", "00", "001", "1" and
// trunk-"0" prefixes stripped as the rules say; "" when there are none.
std::string significantDigits(std::string_view handle);

// Trimmed; a phone handle gives its significant digits, any other the
// lower-cased text (in canonical composition, so equal texts compare equal).
std::string normalize(std::string_view handle);

// Same kind and equal non-empty normalised forms, or two phone numbers of at
// least seven significant digits where one ends with the other and at most
// one of them is written with a country code.
bool matches(std::string_view a, std::string_view b);

// The key under which every handle that `matches` may accept is filed: the
// last seven characters of a phone number's normalised form (all of it when
// it is shorter than eight), the normalised form otherwise.
std::string bucketKey(std::string_view handle);

}  // namespace HandleNormalizer
}  // namespace tessaly
