/*
 * Turns an upload's checkpoint into JSON and back, and is strict on the way in: a malformed part
 * number or a negative byte count throws JsonDecodeError instead of yielding a state to resume
 * from.
 */
#include "backup/ResumeState.h"

#include <charconv>
#include <limits>

namespace tessaly {
namespace {

int partNumber(const std::string& text) {
  int n = 0;
  const char* end = text.data() + text.size();
  // Parsing stops at the first character that is not a digit, so "12x" gives 12 and only p shows
  // the rest, while "07" gives 7 and would share a map entry with "7".
  const auto [p, ec] = std::from_chars(text.data(), end, n);
  // Plain decimal only: no sign, no leading zero, nothing after the digits.
  if (text.empty() || ec != std::errc() || p != end || n < 1 || text[0] == '0')
    throw JsonDecodeError("\"completedParts\" has a key that is not a part number: " + text);
  return n;
}

}  // namespace

Json JsonCodec<ResumeState>::encode(const ResumeState& state, DateForm) {
  Json j = Json::object();
  JsonWrite::optional(j, "uploadID", state.uploadID);
  Json parts = Json::object();
  // JSON member names are text, so part 10 is stored under "10".
  for (const auto& [number, tag] : state.completedParts) parts[std::to_string(number)] = tag;
  j["completedParts"] = std::move(parts);
  j["uploadedBytes"] = state.uploadedBytes;
  j["complete"] = state.complete;
  return j;
}

ResumeState JsonCodec<ResumeState>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "a resume state");
  ResumeState state;
  state.uploadID = JsonRead::optionalString(j, "uploadID");
  const Json& parts = JsonRead::object(JsonRead::require(j, "completedParts"), "\"completedParts\"");
  for (const auto& [key, tag] : parts.items())
    state.completedParts[partNumber(key)] = JsonRead::asString(tag, "a part tag");
  state.uploadedBytes = JsonRead::int64(j, "uploadedBytes");
  if (state.uploadedBytes < 0) throw JsonDecodeError("\"uploadedBytes\" is negative");
  state.complete = JsonRead::boolean(j, "complete");
  return state;
}

}  // namespace tessaly
