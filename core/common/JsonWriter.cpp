#include "common/JsonWriter.h"

#include <cstdio>

#include "common/UnicodeText.h"

namespace tessaly::JsonWriter {
namespace {

void writeString(std::string& out, const std::string& original, InvalidText invalid) {
  // The common case (valid text) is checked without a copy.
  std::string repaired;
  if (!UnicodeText::isValidUtf8(original)) {
    if (invalid == InvalidText::refuse) throw JsonEncodeError(invalidTextDescription(original));
    repaired = UnicodeText::withReplacementCharacters(original);
  }
  const std::string& s = repaired.empty() ? original : repaired;
  out.push_back('"');
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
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

std::string invalidTextDescription(const std::string& text) {
  std::string out = "the text \"";
  out += UnicodeText::withReplacementCharacters(text);
  out += "\" is not valid UTF-8 (shown with \uFFFD in place of the bad bytes), so it cannot be written as JSON";
  return out;
}

}  // namespace tessaly::JsonWriter
