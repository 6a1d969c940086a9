/*
 * Reads a program and its arguments back out of unit file text: execStart finds the raw value and
 * words splits it into unescaped words. The split is strict, so one unexpected character rejects
 * the whole value instead of giving a partial list.
 */
#include "platform/SystemdExecLine.h"

namespace tessaly::SystemdExecLine {

std::optional<std::vector<std::string>> words(std::string_view value) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i >= value.size()) break;
    if (value[i] != '"') return std::nullopt;
    ++i;
    // True from the second word on: a lone "$" is kept in the program's word but rejects the value
    // in an argument.
    const bool substitutes = !out.empty();
    std::string word;
    bool closed = false;
    while (i < value.size()) {
      const char c = value[i];
      if (c == '"') {
        closed = true;
        ++i;
        break;
      }
      if (c == '\\') {
        if (i + 1 >= value.size() || (value[i + 1] != '\\' && value[i + 1] != '"')) return std::nullopt;
        word += value[i + 1];
        i += 2;
      } else if (c == '%' || (c == '$' && substitutes)) {
        if (i + 1 >= value.size() || value[i + 1] != c) return std::nullopt;
        word += c;
        i += 2;
      } else {
        word += c;
        ++i;
      }
    }
    if (!closed) return std::nullopt;
    // Words are apart: a quote that closes one is followed by a blank or the end.
    if (i < value.size() && value[i] != ' ' && value[i] != '\t') return std::nullopt;
    out.push_back(std::move(word));
  }
  // A blank value gives an empty list, not none.
  return out;
}

std::optional<std::string_view> execStart(std::string_view unitText) {
  constexpr std::string_view key = "ExecStart=";
  size_t start = 0;
  while (start < unitText.size()) {
    size_t end = unitText.find('\n', start);
    if (end == std::string_view::npos) end = unitText.size();
    const std::string_view line = unitText.substr(start, end - start);
    if (line.starts_with(key)) return line.substr(key.size());
    // On a last line without a newline this passes the text's size, which ends the loop.
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace tessaly::SystemdExecLine
