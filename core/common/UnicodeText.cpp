#include "common/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/ucnv.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tessaly::UnicodeText {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::unique_ptr<icu::BreakIterator> characterIterator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
  return it;
}

// The text in one of ICU's normalisation forms.
std::string normalized(const icu::Normalizer2* (*instance)(UErrorCode&), const std::string& form,
                       std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = instance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU " + form + " normaliser unavailable");
  icu::UnicodeString out = n->normalize(fromUtf8(text), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU " + form + " normalisation failed");
  return toUtf8(out);
}

}  // namespace

std::string nfc(std::string_view text) { return normalized(icu::Normalizer2::getNFCInstance, "NFC", text); }

std::string nfd(std::string_view text) { return normalized(icu::Normalizer2::getNFDInstance, "NFD", text); }

std::string lowercased(std::string_view text) {
  icu::UnicodeString s = fromUtf8(text);
  s.toLower(icu::Locale::getRoot());
  return toUtf8(s);
}

std::string uppercased(std::string_view text) {
  icu::UnicodeString s = fromUtf8(text);
  s.toUpper(icu::Locale::getRoot());
  return toUtf8(s);
}

std::string trimmed(std::string_view text) {
  const icu::UnicodeString s = fromUtf8(text);
  int32_t start = 0;
  int32_t end = s.length();
  while (start < end && u_isUWhiteSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
  while (end > start) {
    const int32_t prev = s.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(s.char32At(prev))) break;
    end = prev;
  }
  return toUtf8(s.tempSubStringBetween(start, end));
}

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

std::string graphemePrefix(std::string_view text, size_t count) {
  const icu::UnicodeString s = fromUtf8(text);
  auto it = characterIterator();
  it->setText(s);
  int32_t end = 0;
  for (size_t i = 0; i < count; ++i) {
    const int32_t p = it->next();
    if (p == icu::BreakIterator::DONE) break;
    end = p;
  }
  return toUtf8(s.tempSubStringBetween(0, end));
}

bool isValidUtf8(std::string_view text) {
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    // Runs of ASCII, which is most of any message, are passed over eight
    // bytes at a time: every text of a run is read here.
    while (length - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i == length) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool isInvisibleControl(char32_t codePoint) {
  switch (u_charType(static_cast<UChar32>(codePoint))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

std::string commentSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  return out;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  char escape[16];
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && isInvisibleControl(static_cast<char32_t>(c))) {
      const auto value = static_cast<unsigned>(c);
      if (c < 0x80)
        std::snprintf(escape, sizeof escape, "\\x%02x", value);
      else if (c <= 0xffff)
        std::snprintf(escape, sizeof escape, "\\u%04x", value);
      else
        std::snprintf(escape, sizeof escape, "\\U%08x", value);
      out += escape;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      // Visible characters as they are, and so are bytes that are not
      // UTF-8: they change no layout.
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

std::string fromUtf16(std::u16string_view text) {
  // toUTF8String writes U+FFFD for an unpaired surrogate.
  const icu::UnicodeString s(text.data(), static_cast<int32_t>(text.size()));
  return toUtf8(s);
}

std::string withReplacementCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

std::optional<std::string> fromCharset(std::string_view bytes, const std::string& charset) {
  // The name comes from outside (a file's declaration). ICU reads a name with
  // a path separator as a converter file to load, so only the characters of
  // character-set names are let through.
  if (charset.empty() || charset.size() > 64 ||
      !std::all_of(charset.begin(), charset.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == ':';
      }))
    return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(charset.c_str(), &status), ucnv_close);
  if (U_FAILURE(status) || !converter) return std::nullopt;
  std::u16string units(bytes.size() * 2 + 16, u'\0');
  status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()),
                                       bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  units.resize(static_cast<size_t>(length));
  return fromUtf16(units);
}

}  // namespace tessaly::UnicodeText
