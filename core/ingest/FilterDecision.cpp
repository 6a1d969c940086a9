/*
 * Puts a filter decision into words for the user, and converts its reason to and from a fixed
 * name.
 */
#include "ingest/FilterDecision.h"

namespace tessaly {

std::string FilterDecision::explanation() const {
  switch (reason) {
    case Reason::noRuleApplied: return "Archiving (no filter applies)";
    case Reason::includedByRule: return "Archiving (on your include list)";
    case Reason::notOnIncludeList:
      return "Not archiving new messages \u2014 you have an include-only list and this conversation is not on it. "
             "Anything already archived is still here.";
    case Reason::excludedByRule:
      return "Not archiving new messages \u2014 excluded by " + ruleDescription() +
             ". Anything already archived is still here.";
  }
  // Reached only when the value is none of the four enumerators, since each case returns.
  return "";
}

std::string FilterDecision::ruleDescription() const {
  if (!matchedRule) return "a rule";
  return FilterRule::kindRawValue(matchedRule->kind) + " \"" + matchedRule->value + "\"";
}

std::string FilterDecision::reasonRawValue(Reason reason) {
  switch (reason) {
    case Reason::noRuleApplied: return "noRuleApplied";
    case Reason::excludedByRule: return "excludedByRule";
    case Reason::includedByRule: return "includedByRule";
    case Reason::notOnIncludeList: return "notOnIncludeList";
  }
  return "";
}

std::optional<FilterDecision::Reason> FilterDecision::reasonFromRawValue(std::string_view text) {
  // Compares the text with what reasonRawValue writes, so each spelling is kept in one place. A
  // new reason must be added to this list as well, or its name would read back as absent.
  for (Reason r : {Reason::noRuleApplied, Reason::excludedByRule, Reason::includedByRule, Reason::notOnIncludeList})
    if (reasonRawValue(r) == text) return r;
  return std::nullopt;
}

}  // namespace tessaly
