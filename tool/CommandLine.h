#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::qxctl {

// The process's arguments exactly as given: element 0 the program path,
// element 1 the subcommand word, then options. Options are read by hand and
// deliberately simply: there is no "--name=value" form, no short form and no
// end-of-options marker, and every search covers the whole list from element
// 0 (so the program path and the subcommand word take part in it).
class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> elements) : elements_(std::move(elements)) {}

  const std::vector<std::string>& elements() const { return elements_; }
  size_t size() const { return elements_.size(); }

  // The element after the first element equal to `name`, even when that
  // element itself begins with "--". Absent when no element equals the name
  // or the first match is the last element. Later occurrences are never
  // looked at.
  std::optional<std::string> optionValue(std::string_view name) const;

  // True when any element equals `name`, including one standing in the place
  // of another option's value.
  bool hasFlag(std::string_view name) const;

  // optionValue read by parseInteger; absent when the option is absent or its
  // value is not a whole number.
  std::optional<int64_t> intOptionValue(std::string_view name) const;

  // A signed 64-bit decimal: one optional "+" or "-", then one or more ASCII
  // digits and nothing else. Anything else (empty, a lone sign, blanks, other
  // characters, a value outside the 64-bit range) gives no value.
  static std::optional<int64_t> parseInteger(std::string_view text);

 private:
  std::vector<std::string> elements_;
};

}  // namespace tessaly::qxctl
