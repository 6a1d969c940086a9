#include "tool/Invocation.h"

#include "common/JsonWriter.h"
#include "common/UnicodeText.h"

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
  std::string text = style == JsonStyle::pretty ? JsonWriter::pretty(value) : JsonWriter::compact(value);
  if (!UnicodeText::isValidUtf8(text)) text = value.is_array() ? "[]" : "{}";
  print(text);
}

void Invocation::printError(std::string_view description) {
  std::string line = "ERROR: ";
  line += description;
  line.push_back('\n');
  console_.writeErr(line);
}

void Invocation::warn(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  console_.writeErr(bytes);
}

}  // namespace tessaly::qxctl
