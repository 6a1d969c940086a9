#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// Reads the plain text of a message's attributedBody: a typedstream archive
// (format version 4) of an NSAttributedString or NSMutableAttributedString
// whose first field is the text as an NSString (or NSMutableString) with a
// length-prefixed UTF-8 body. Recent Messages versions often keep a message's
// text only there.
//
// The decoder reads only as far as that first string. The input comes from
// outside: every length is checked against the bytes that are left, nesting
// and reference numbers are bounded, and anything unexpected (another
// format, another object first, a cut-off or damaged archive, text that is
// not well-formed UTF-8) gives no text. It never reads past the end.
namespace AttributedBodyDecoder {

std::optional<std::string> text(const uint8_t* data, size_t size);
// The same text as a view into `data`, valid as long as `data` is.
std::optional<std::string_view> textView(const uint8_t* data, size_t size);

}  // namespace AttributedBodyDecoder
}  // namespace tessaly
