#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// Unicode operations on UTF-8 text, backed by ICU. Invalid UTF-8 is read with
// U+FFFD in place of each bad sequence.
namespace UnicodeText {

// Canonical composition (NFC).
std::string nfc(std::string_view text);

// Canonical decomposition (NFD), the form a Mac's older file system gives
// file names.
std::string nfd(std::string_view text);

// Full, locale-independent case mapping (root locale).
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Without leading and trailing white space and line breaks (Unicode
// White_Space property).
std::string trimmed(std::string_view text);

// True when every code point is white space or a line break (also for "").
bool isBlank(std::string_view text);

// The first `count` user-perceived characters; never splits a cluster or a
// UTF-8 sequence.
std::string graphemePrefix(std::string_view text, size_t count);

// True when the text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// True for a code point that shows nothing of its own yet can change how the
// text around it is shown or where its lines break: controls (category Cc),
// format characters (Cf: direction controls, zero-width characters, the byte
// order mark, ...) and the line and paragraph separators (Zl, Zp).
bool isInvisibleControl(char32_t codePoint);

// The text with every such character escaped, for showing text that
// another party wrote (a link code, what a store answered) as data: it can
// neither start a line of its own nor make a name display as another.
// Below U+0080 as "\xNN", up to U+FFFF as "\uNNNN", above as "\UNNNNNNNN";
// a backslash is doubled, so an escape in the result is always this one's.
// Bytes that are not UTF-8 stay as they are.
std::string printable(std::string_view text);

// The text with every control character (below 0x20, and 0x7F) shown as
// "?": text from a file or a server, printed on a line of its own or in a
// shell comment, can then neither end that line nor send the terminal an
// escape. Everything else stays as it is.
std::string commentSafe(std::string_view text);

// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string fromUtf16(std::u16string_view text);

// Bytes in the named character set (an IANA or ICU converter name such as
// "ISO-8859-1" or "windows-1252") as UTF-8; bytes the set cannot map become
// U+FFFD. Nothing when no converter knows the name, or the name holds
// anything but letters, digits, "-", "_" and ":".
std::optional<std::string> fromCharset(std::string_view bytes, const std::string& charset);

// The text with each ill-formed UTF-8 sequence replaced by U+FFFD (the same
// places ICU's conversions replace); well-formed text comes back unchanged.
std::string withReplacementCharacters(std::string_view text);

}  // namespace UnicodeText
}  // namespace tessaly
