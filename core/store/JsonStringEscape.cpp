#include "store/JsonStringEscape.h"

#include <cstdio>

namespace tessaly {

std::string escapeJSONString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so working
  // byte by byte is the same as working code point by code point here.
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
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
  return out;
}

}  // namespace tessaly
