/*
 * Decides whether a filter rule matches a handle or chat name, and converts rules to and from
 * JSON. evaluate branches on the rule's kind, and matches reduces its answer to yes or no. Pattern
 * rules go on to patternFinds, which takes the compiled expression from a cache shared by the
 * whole process and searches under time and stack limits. The raw names of kinds and effects are
 * the words that the JSON codec writes and reads back.
 */
#include "ingest/FilterRule.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>

#include "common/TextCharacters.h"
#include "common/UnicodeText.h"
#include "contacts/HandleNormalizer.h"

namespace tessaly {
namespace {

// Compiled patterns, shared between threads: the archiving run asks every
// rule once per message row. A pattern is immutable after compiling and each
// search makes its own matcher. A pattern that does not compile is kept as
// null. The cache is emptied when it grows past a bound, so rule edits over a
// long app session cannot make it grow without end.
class PatternCache {
 public:
  // The lock is held while compiling, so threads asking for the same new pattern compile it once.
  // The caller gets its own shared pointer, which keeps the pattern alive if another thread
  // empties the cache during a search.
  std::shared_ptr<const icu::RegexPattern> get(const std::string& pattern) {
    std::lock_guard<std::mutex> guard(lock_);
    if (auto it = patterns_.find(pattern); it != patterns_.end()) return it->second;
    // Tested on a miss and before the insert, so the map holds at most 512 entries; a further new
    // pattern empties it and is then the only one.
    if (patterns_.size() >= maximumSize) patterns_.clear();
    return patterns_[pattern] = compile(pattern);
  }

 private:
  static constexpr size_t maximumSize = 512;

  static std::shared_ptr<const icu::RegexPattern> compile(const std::string& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return std::shared_ptr<const icu::RegexPattern>(std::move(compiled));
  }

  std::mutex lock_;
  std::map<std::string, std::shared_ptr<const icu::RegexPattern>> patterns_;
};

PatternCache& patternCache() {
  static PatternCache cache;
  return cache;
}

FilterRule::MatchResult patternFinds(const std::string& pattern, const std::string& text) {
  using Result = FilterRule::MatchResult;
  // An empty pattern would match every handle; like an empty "contains"
  // value, it names nothing.
  if (pattern.empty()) return Result::noMatch;
  // Normalised before the lookup, so two spellings of one pattern share a cache entry, and in the
  // same form as the subject text below.
  const std::shared_ptr<const icu::RegexPattern> compiled = patternCache().get(UnicodeText::nfc(pattern));
  if (!compiled) return Result::noMatch;
  UErrorCode status = U_ZERO_ERROR;
  const std::string subjectText = UnicodeText::nfc(text);
  // The matcher refers to this string and does not copy it, so it must be a named variable that
  // outlives the matcher.
  const icu::UnicodeString subject =
      icu::UnicodeString::fromUTF8(icu::StringPiece(subjectText.data(), static_cast<int32_t>(subjectText.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(subject, status));
  if (U_FAILURE(status)) return Result::noMatch;
  // A sender chooses the handle: a pattern with nested repetition could
  // otherwise take exponential time on it, or exhaust the stack.
  matcher->setTimeLimit(FilterRule::patternTimeLimit, status);
  matcher->setStackLimit(FilterRule::patternStackLimit, status);
  // ICU calls do nothing once status holds a failure, so one check covers both limits. Without it
  // a search could run unbounded.
  if (U_FAILURE(status)) return Result::noMatch;
  // find looks for the pattern anywhere in the handle, so "555" is found in "+15550100"; a rule
  // for the whole handle needs anchors.
  const bool found = matcher->find(status);
  // Both codes are failures too, so they are tested first; the line below would turn them into a
  // plain noMatch.
  if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW) return Result::limitReached;
  return U_SUCCESS(status) && found ? Result::match : Result::noMatch;
}

}  // namespace

// A search cut off by a limit counts as no match here; a caller that must tell the two apart uses
// evaluate.
bool FilterRule::matches(const std::optional<std::string>& handleOrNone,
                         const std::optional<std::string>& displayName) const {
  return evaluate(handleOrNone, displayName) == MatchResult::match;
}

// The display name counts only for a contains rule; the other kinds judge the handle alone. A
// missing handle is treated as an empty one.
FilterRule::MatchResult FilterRule::evaluate(const std::optional<std::string>& handleOrNone,
                                             const std::optional<std::string>& displayName) const {
  if (!enabled) return MatchResult::noMatch;
  const std::string handle = handleOrNone.value_or("");
  auto result = [](bool matched) { return matched ? MatchResult::match : MatchResult::noMatch; };
  switch (kind) {
    case Kind::handle:
      if (TextCharacters::horizontallyTrimmed(value).empty() || handle.empty()) return MatchResult::noMatch;
      // One Unicode form on both sides: a precomposed and a decomposed
      // spelling of one address are the same address.
      return result(HandleNormalizer::matches(UnicodeText::nfc(handle), UnicodeText::nfc(value)));
    case Kind::contains: {
      // Lowercasing can leave a sequence that has a composed form, so nfc comes last. The handle
      // and the name below go through the same steps in the same order, or equal texts could
      // differ in bytes.
      const std::string needle = UnicodeText::nfc(UnicodeText::lowercased(value));
      // An empty needle is found in every string, so the rule would match everything.
      if (needle.empty()) return MatchResult::noMatch;
      if (UnicodeText::nfc(UnicodeText::lowercased(handle)).find(needle) != std::string::npos)
        return MatchResult::match;
      return result(UnicodeText::nfc(UnicodeText::lowercased(displayName.value_or(""))).find(needle) !=
                    std::string::npos);
    }
    case Kind::shortcode: return result(isShortcode(handle));
    case Kind::pattern: return patternFinds(value, handle);
  }
  return MatchResult::noMatch;
}

// Only number characters are counted and other characters are passed over, so "72975" and
// "abc72975" both count 5 and qualify, while "7297" counts 4 and does not. An "@" rules the handle
// out as an address.
bool FilterRule::isShortcode(std::string_view handle) {
  if (handle.find('@') != std::string_view::npos) return false;
  size_t numbers = 0;
  for (const std::string& c : TextCharacters::split(handle)) {
    if (c == "+") return false;
    if (TextCharacters::isNumber(c)) ++numbers;
  }
  return (numbers == 5 || numbers == 6) && !handle.starts_with('+');
}

std::string FilterRule::kindRawValue(Kind kind) {
  switch (kind) {
    case Kind::handle: return "handle";
    case Kind::contains: return "contains";
    case Kind::shortcode: return "shortcode";
    case Kind::pattern: return "pattern";
  }
  return "";
}

std::optional<FilterRule::Kind> FilterRule::kindFromRawValue(std::string_view text) {
  // The names come from kindRawValue, so a kind can be read back only if it is listed in allKinds
  // and named there.
  for (Kind k : allKinds)
    if (kindRawValue(k) == text) return k;
  return std::nullopt;
}

std::string FilterRule::effectRawValue(Effect effect) {
  return effect == Effect::exclude ? "exclude" : "include";
}

// The comparison is exact, case included: "Exclude" gives no effect.
std::optional<FilterRule::Effect> FilterRule::effectFromRawValue(std::string_view text) {
  if (text == "exclude") return Effect::exclude;
  if (text == "include") return Effect::include;
  return std::nullopt;
}

Json JsonCodec<FilterRule>::encode(const FilterRule& rule, DateForm) {
  Json j = Json::object();
  j["id"] = rule.id;
  // Kind and effect are written as names, so reordering the enumerators does not change the
  // meaning of stored rules.
  j["kind"] = FilterRule::kindRawValue(rule.kind);
  j["value"] = rule.value;
  j["effect"] = FilterRule::effectRawValue(rule.effect);
  JsonWrite::optional(j, "note", rule.note);
  j["enabled"] = rule.enabled;
  return j;
}

FilterRule JsonCodec<FilterRule>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "a filter rule");
  FilterRule rule;
  rule.id = JsonRead::string(j, "id");
  const std::string kindText = JsonRead::string(j, "kind");
  const auto kind = FilterRule::kindFromRawValue(kindText);
  // An unknown kind or effect throws and does not fall back to a default, which would give the
  // rule another meaning than the one stored.
  if (!kind) throw JsonDecodeError("\"" + kindText + "\" is not a filter rule kind");
  rule.kind = *kind;
  rule.value = JsonRead::string(j, "value");
  const std::string effectText = JsonRead::string(j, "effect");
  const auto effect = FilterRule::effectFromRawValue(effectText);
  if (!effect) throw JsonDecodeError("\"" + effectText + "\" is not a filter rule effect");
  rule.effect = *effect;
  rule.note = JsonRead::optionalString(j, "note");
  rule.enabled = JsonRead::boolean(j, "enabled");
  return rule;
}

}  // namespace tessaly
