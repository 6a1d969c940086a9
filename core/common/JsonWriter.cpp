#include "common/JsonWriter.h"

#include <cstdio>
#include <string_view>

#include "common/UnicodeText.h"

namespace tessaly::JsonWriter {
namespace {

// The one escaper behind both forms. The settings form also escapes "/" and
// writes BS and FF as \b and \f; the canonical form leaves "/" literal and
// writes every control as \u00xx except CR, TAB and LF.
void appendEscaped(std::string& out, std::string_view text, bool settingsForm) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (settingsForm && c == '/') {
          out += "\\/";
        } else if (settingsForm && c == '\b') {
          out += "\\b";
        } else if (settingsForm && c == '\f') {
          out += "\\f";
        } else if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
}

void writeString(std::string& out, const std::string& original, InvalidText invalid) {
  // The common case (valid text) is checked without a copy.
  std::string repaired;
  if (!UnicodeText::isValidUtf8(original)) {
    if (invalid == InvalidText::refuse) throw JsonEncodeError(invalidTextDescription(original));
    repaired = UnicodeText::withReplacementCharacters(original);
  }
  const std::string& s = repaired.empty() ? original : repaired;
  out.push_back('"');
  appendEscaped(out, s, true);
  out.push_back('"');
}

void write(std::string& out, const Json& v, bool pretty, int depth, InvalidText invalid) {
  auto newline = [&](int d) {
    if (!pretty) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(d) * 2, ' ');
  };
  switch (v.type()) {
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        writeString(out, it.key(), invalid);
        out += pretty ? " : " : ":";
        write(out, it.value(), pretty, depth + 1, invalid);
      }
      newline(depth);
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Json& e : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write(out, e, pretty, depth + 1, invalid);
      }
      newline(depth);
      out.push_back(']');
      return;
    }
    case Json::value_t::string:
      writeString(out, v.get_ref<const std::string&>(), invalid);
      return;
    default:
      // Numbers, booleans and null: nlohmann writes integers exactly and
      // doubles in their shortest round-trip form.
      out += v.dump();
  }
}

}  // namespace

std::string pretty(const Json& value, InvalidText invalid) {
  std::string out;
  write(out, value, true, 0, invalid);
  return out;
}

std::string compact(const Json& value, InvalidText invalid) {
  std::string out;
  write(out, value, false, 0, invalid);
  return out;
}

std::string canonicalEscape(std::string_view text) {
  std::string out;
  // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so working
  // byte by byte is the same as working code point by code point here.
  out.reserve(text.size() + 8);
  appendEscaped(out, text, false);
  return out;
}

std::string invalidTextDescription(const std::string& text) {
  std::string out = "the text \"";
  out += UnicodeText::withReplacementCharacters(text);
  out += "\" is not valid UTF-8 (shown with \uFFFD in place of the bad bytes), so it cannot be written as JSON";
  return out;
}

}  // namespace tessaly::JsonWriter
