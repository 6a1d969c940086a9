#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// Escapes one text for hand-built canonical JSON (exports, seals, anchor
// requests): only '"', '\', CR, TAB, LF and the other controls below U+0020
// (as \u00xx, lower-case) change; "/", DEL and non-ASCII stay literal. The
// caller adds the surrounding quotation marks.
std::string escapeJSONString(std::string_view text);

}  // namespace tessaly
