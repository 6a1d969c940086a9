#include "tool/Invocation.h"

#include "common/JsonWriter.h"
#include "common/PlatformWords.h"

namespace tessaly::qxctl {

std::string Invocation::requiredOption(std::string_view name) const {
  std::optional<std::string> value = optionValue(name);
  if (!value) printUsage();
  return std::move(*value);
}

const std::string& Invocation::positional() const {
  if (commandLine_.size() < 3) printUsage();
  return commandLine_.elements()[2];
}

void Invocation::printUsage() const {
  throw UsageRequest{};
}

void Invocation::print(std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\n');
  console_.writeOut(bytes);
}

void Invocation::printJson(const Json& value, JsonStyle style) {
  // A text that is not UTF-8 is shown with U+FFFD rather than dropping the
  // document: one odd folder name must not hide every other entry.
  constexpr auto replace = JsonWriter::InvalidText::replace;
  print(style == JsonStyle::pretty ? JsonWriter::pretty(value, replace) : JsonWriter::compact(value, replace));
}

void Invocation::printError(std::string_view description) {
  // The core's sentences name the places to fix a problem; this platform's
  // words name the ones that exist here.
  std::string line = "ERROR: ";
  line += PlatformWords::text(description);
  line.push_back('\n');
  console_.writeErr(line);
}

void Invocation::warn(std::string_view line) {
  std::string bytes = PlatformWords::text(line);
  bytes.push_back('\n');
  console_.writeErr(bytes);
}

void Invocation::writeErrLine(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  console_.writeErr(bytes);
}

void Invocation::recordStart(std::string_view line) {
  console_.writeStart(line);
}

}  // namespace tessaly::qxctl
