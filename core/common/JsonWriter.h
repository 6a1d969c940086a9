#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/Json.h"

namespace tessaly {

// A value the writer will not put into a document: a text (a key or a string
// value) that is not valid UTF-8. Written raw it would make the whole file
// unreadable for every JSON reader, this system's own included.
class JsonEncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes JSON the way the settings files and the tool's --json output look:
// keys of every object in ascending order, "/" escaped as "\/", control
// characters escaped, non-ASCII text literal UTF-8. The output is always
// valid UTF-8.
namespace JsonWriter {

// What happens to a text that is not valid UTF-8.
enum class InvalidText {
  refuse,  // throw JsonEncodeError before anything is returned (files)
  replace  // each bad sequence becomes U+FFFD (printed output)
};

// Indented by two blanks, one member or element per line, " : " between a
// key and its value. No trailing newline.
std::string pretty(const Json& value, InvalidText invalid = InvalidText::refuse);

// One line, no blanks.
std::string compact(const Json& value, InvalidText invalid = InvalidText::refuse);

// Escapes one text for hand-built canonical JSON (exports, seals, anchor
// requests): only '"', '\', CR, TAB, LF and the other controls below U+0020
// (as \u00xx, lower-case) change; "/", DEL and non-ASCII stay literal. The
// caller adds the surrounding quotation marks.
std::string canonicalEscape(std::string_view text);

// The sentence of a refused text: names the text, with U+FFFD standing in
// for the bytes that are not UTF-8.
std::string invalidTextDescription(const std::string& text);

}  // namespace JsonWriter
}  // namespace tessaly
