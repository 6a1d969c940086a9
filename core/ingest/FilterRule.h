#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Json.h"

namespace tessaly {

// One filter rule: which conversations it names (by handle, by text the handle
// or chat name contains, as a short code, or by a case-insensitive ICU regular
// expression on the handle) and whether it excludes or includes them.
struct FilterRule {
  enum class Kind { handle, contains, shortcode, pattern };
  enum class Effect { exclude, include };

  static constexpr std::array<Kind, 4> allKinds = {Kind::handle, Kind::contains, Kind::shortcode, Kind::pattern};

  std::string id;
  Kind kind = Kind::handle;
  std::string value;  // ignored by shortcode rules
  Effect effect = Effect::exclude;
  std::optional<std::string> note;
  bool enabled = true;

  // What testing a rule against one conversation gave. `limitReached`: a
  // pattern's search ran past its time or stack limit and was given up.
  enum class MatchResult { noMatch, match, limitReached };

  // The limits of one pattern search: ICU's time limit (in its units of
  // roughly a millisecond of matching) and its backtracking stack in bytes.
  static constexpr int32_t patternTimeLimit = 100;
  static constexpr int32_t patternStackLimit = 1 << 20;

  // Whether this rule names the conversation; an absent handle or display
  // name counts as empty. A disabled rule, an empty pattern and a pattern
  // that does not compile never match, nor does a search that ran out of its
  // limits (see evaluate); nothing here throws. Texts are compared in NFC.
  bool matches(const std::optional<std::string>& handle, const std::optional<std::string>& displayName) const;

  // The same test, telling a search that ran out from a plain miss.
  MatchResult evaluate(const std::optional<std::string>& handle, const std::optional<std::string>& displayName) const;

  // Five or six number characters, no "@" and no "+" anywhere; other
  // characters neither count nor disqualify ("12-345" is a short code).
  static bool isShortcode(std::string_view handle);

  static std::string kindRawValue(Kind kind);
  static std::optional<Kind> kindFromRawValue(std::string_view text);
  static std::string effectRawValue(Effect effect);
  static std::optional<Effect> effectFromRawValue(std::string_view text);

  friend bool operator==(const FilterRule&, const FilterRule&) = default;
};

template <>
struct JsonCodec<FilterRule> {
  static Json encode(const FilterRule& rule, DateForm form);
  static FilterRule decode(const Json& j, DateForm form);
};

}  // namespace tessaly
