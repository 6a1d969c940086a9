/*
 * Turns S3 XML answers into plain structs by running expat over the text and collecting what the
 * wanted elements hold. Each XML reader makes a fresh delegate on its own stack and passes it to
 * run() with three callbacks; expat hands the delegate back as the user pointer, so no state
 * outlives a call. The callbacks share one rhythm: a start tag clears the text buffer, character
 * data is appended to it, and the end tag interprets what has gathered. Date parsing stands apart
 * from expat and works by position on the text of one element.
 */
#include "backup/S3ListParser.h"

#include <expat.h>

#include <charconv>
#include <cstring>

#include "common/Iso8601.h"

namespace tessaly::S3ListParser {
namespace {

// The npos test must come before the subtraction: text that is empty or all whitespace has no
// first character to count from, and gives an empty string.
std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

// Gives 0 for anything that is not wholly a number in int64_t range, so "12a", an empty text and
// an overflowing value all read as 0. The leading "+" is removed by hand because std::from_chars
// does not accept one.
int64_t decimal(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return value;
}

struct ListDelegate {
  Page page;
  std::string current;
  std::optional<std::string> key;
  int64_t size = 0;
  std::optional<TimePoint> modified;
  bool inContents = false;
};

void XMLCALL listStart(void* user, const XML_Char* name, const XML_Char**) {
  auto* d = static_cast<ListDelegate*>(user);
  d->current.clear();
  if (std::strcmp(name, "Contents") == 0) {
    d->inContents = true;
    // The fields are reset for each entry, so an object that lacks a Size or LastModified does not
    // inherit the previous object's.
    d->key.reset();
    d->size = 0;
    d->modified.reset();
  }
}

void XMLCALL listText(void* user, const XML_Char* text, int length) {
  // Appends rather than assigns because expat may deliver one element's text in several calls, for
  // instance around an entity such as &amp; or where a slice ends.
  static_cast<ListDelegate*>(user)->current.append(text, static_cast<size_t>(length));
}

void XMLCALL listEnd(void* user, const XML_Char* name) {
  auto* d = static_cast<ListDelegate*>(user);
  const std::string text = trimmed(d->current);
  const std::string_view element = name;
  if (element == "Key" && d->inContents) {
    d->key = text;
  } else if (element == "Size" && d->inContents) {
    d->size = decimal(text);
  } else if (element == "LastModified" && d->inContents) {
    d->modified = parseInternetDate(text);
  } else if (element == "Contents") {
    // The entry is stored only when its end tag arrives, since the fields may come in any order.
    // An entry cut off midway, or one without a Key, is therefore not listed.
    if (d->key) d->page.objects.push_back(RemoteObject{*d->key, d->size, d->modified});
    d->inContents = false;
  } else if (element == "IsTruncated") {
    d->page.isTruncated = text == "true";
  } else if (element == "NextContinuationToken") {
    d->page.nextContinuationToken = text;
  }
  d->current.clear();
}

// depth is raised on a start tag and lowered only after the end tag has been handled, so inside
// uploadsEnd it is the level of the element being closed: 1 for the root, 2 for an Upload, 3 for
// that upload's Key. wanted only views the caller's key and is valid just for the duration of the
// parse.
struct UploadsDelegate {
  std::string_view wanted;
  int depth = 0;
  bool isListing = false;
  bool inUpload = false;
  UploadsPage page;
  std::optional<std::string> key;
  std::optional<std::string> uploadID;
  std::optional<TimePoint> initiated;
  std::string current;
};

void XMLCALL uploadsStart(void* user, const XML_Char* name, const XML_Char**) {
  auto* d = static_cast<UploadsDelegate*>(user);
  ++d->depth;
  // Decided once, at the root. Under any other root the end handler records nothing, but it still
  // lowers depth so that the levels stay right.
  if (d->depth == 1) d->isListing = std::strcmp(name, "ListMultipartUploadsResult") == 0;
  if (d->depth == 2 && std::strcmp(name, "Upload") == 0) {
    d->inUpload = true;
    d->key.reset();
    d->uploadID.reset();
    d->initiated.reset();
  }
  d->current.clear();
}

void XMLCALL uploadsText(void* user, const XML_Char* text, int length) {
  static_cast<UploadsDelegate*>(user)->current.append(text, static_cast<size_t>(length));
}

void XMLCALL uploadsEnd(void* user, const XML_Char* name) {
  auto* d = static_cast<UploadsDelegate*>(user);
  const std::string_view element = name;
  if (d->isListing) {
    // Only the listing's own children and each upload's: an owner's or
    // initiator's nested fields are not the upload's.
    if (d->depth == 3 && d->inUpload) {
      // The key is taken untrimmed because it is compared byte for byte with the wanted one, and
      // whitespace can be part of an object key. The id and the date are trimmed.
      if (element == "Key") d->key = d->current;
      if (element == "UploadId") d->uploadID = trimmed(d->current);
      if (element == "Initiated") d->initiated = parseInternetDate(trimmed(d->current));
    } else if (d->depth == 2) {
      if (element == "Upload") {
        if (d->key && *d->key == d->wanted && d->uploadID && !d->uploadID->empty())
          d->page.uploads.push_back(Upload{.key = *d->key, .uploadID = *d->uploadID, .initiated = d->initiated});
        d->inUpload = false;
      } else if (element == "IsTruncated") {
        d->page.isTruncated = trimmed(d->current) == "true";
      } else if (element == "NextKeyMarker") {
        d->page.nextKeyMarker = d->current;
      } else if (element == "NextUploadIdMarker") {
        d->page.nextUploadIDMarker = trimmed(d->current);
      }
    }
  }
  d->current.clear();
  --d->depth;
}

// Holds the first match only: once value is set, later elements of the same name leave it as it
// is. Text is gathered only from the matching start tag onwards, and includes the text of any
// children.
struct SingleValueDelegate {
  std::string element;
  std::optional<std::string> value;
  std::string current;
  bool capturing = false;
};

void XMLCALL singleStart(void* user, const XML_Char* name, const XML_Char**) {
  auto* d = static_cast<SingleValueDelegate*>(user);
  if (d->element == name) {
    d->capturing = true;
    d->current.clear();
  }
}

void XMLCALL singleText(void* user, const XML_Char* text, int length) {
  auto* d = static_cast<SingleValueDelegate*>(user);
  if (d->capturing) d->current.append(text, static_cast<size_t>(length));
}

void XMLCALL singleEnd(void* user, const XML_Char* name) {
  auto* d = static_cast<SingleValueDelegate*>(user);
  if (d->element == name && !d->value) {
    d->value = trimmed(d->current);
    d->capturing = false;
  }
}

struct ErrorDelegate {
  int depth = 0;
  bool isError = false;
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::string current;
};

void XMLCALL errorStart(void* user, const XML_Char* name, const XML_Char**) {
  auto* d = static_cast<ErrorDelegate*>(user);
  if (++d->depth == 1) d->isError = std::strcmp(name, "Error") == 0;
  d->current.clear();
}

void XMLCALL errorText(void* user, const XML_Char* text, int length) {
  static_cast<ErrorDelegate*>(user)->current.append(text, static_cast<size_t>(length));
}

void XMLCALL errorEnd(void* user, const XML_Char* name) {
  auto* d = static_cast<ErrorDelegate*>(user);
  // Only the root's own children: a nested element of the same name is not
  // the store's word.
  if (d->depth == 2 && d->isError) {
    if (std::strcmp(name, "Code") == 0 && !d->code) d->code = trimmed(d->current);
    if (std::strcmp(name, "Message") == 0 && !d->message) d->message = trimmed(d->current);
  }
  d->current.clear();
  --d->depth;
}

// Feeds the whole text to a fresh parser; its verdict is not consulted.
void run(std::string_view xml, void* user, XML_StartElementHandler start, XML_EndElementHandler end,
         XML_CharacterDataHandler text) {
  // A null parser means it could not be allocated; the delegate then keeps its initial state, and
  // the caller sees the same as for a document with nothing in it.
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return;
  XML_SetUserData(parser, user);
  XML_SetElementHandler(parser, start, end);
  XML_SetCharacterDataHandler(parser, text);
  // expat takes an int length; feed large answers in slices.
  constexpr size_t slice = 1 << 20;
  size_t offset = 0;
  // The body runs at least once, so an empty text is still handed over as a final, empty slice,
  // which expat rejects without calling a handler. A text of 2.5 MiB goes in as slices of 1, 1 and
  // 0.5 MiB, and only the third carries the final flag.
  do {
    const size_t n = std::min(slice, xml.size() - offset);
    const bool last = offset + n >= xml.size();
    if (XML_Parse(parser, xml.data() + offset, static_cast<int>(n), last ? 1 : 0) == XML_STATUS_ERROR) break;
    offset += n;
  } while (offset < xml.size());
  XML_ParserFree(parser);
}

// Reads exactly count ASCII digits from position at. value is overwritten even when a later
// character fails, so it means something only after a true result.
bool digitsAt(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

Page parsePage(std::string_view xml) {
  ListDelegate delegate;
  run(xml, &delegate, listStart, listEnd, listText);
  // A member of a local object is not moved implicitly on return; without std::move the whole
  // object list would be copied.
  return std::move(delegate.page);
}

std::optional<UploadsPage> parseUploadsPage(std::string_view xml, std::string_view key) {
  UploadsDelegate delegate;
  delegate.wanted = key;
  run(xml, &delegate, uploadsStart, uploadsEnd, uploadsText);
  // Separates "not an upload listing" from a listing with no uploads of this key, which gives a
  // page whose uploads are empty.
  if (!delegate.isListing) return std::nullopt;
  return std::move(delegate.page);
}

std::optional<ErrorDocument> parseError(std::string_view xml) {
  ErrorDelegate delegate;
  run(xml, &delegate, errorStart, errorEnd, errorText);
  // An Error root without a usable code counts as no error document, whereas a missing Message
  // only becomes an empty string.
  if (!delegate.isError || !delegate.code || delegate.code->empty()) return std::nullopt;
  return ErrorDocument{*delegate.code, delegate.message.value_or("")};
}

std::optional<std::string> singleValue(std::string_view element, std::string_view xml) {
  SingleValueDelegate delegate;
  delegate.element = std::string(element);
  run(xml, &delegate, singleStart, singleEnd, singleText);
  return delegate.value;
}

std::optional<TimePoint> parseInternetDate(std::string_view text) {
  // yyyy-MM-ddTHH:mm:ss[.fff…](Z|±hh:mm)
  int year, month, day, hour, minute, second;
  // The shortest accepted form, "2024-05-01T12:00:00Z", has 20 characters. Testing the size before
  // the separators makes each fixed index valid, text[19] below included.
  if (!digitsAt(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digitsAt(text, 5, 2, month) ||
      text[7] != '-' || !digitsAt(text, 8, 2, day) || text[10] != 'T' || !digitsAt(text, 11, 2, hour) ||
      text[13] != ':' || !digitsAt(text, 14, 2, minute) || text[16] != ':' || !digitsAt(text, 17, 2, second)) {
    return std::nullopt;
  }
  size_t at = 19;
  double fraction = 0;
  if (text[at] == '.') {
    double scale = 0.1;
    ++at;
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Each digit counts for a tenth of the one before: ".25" adds 2 × 0.1 and then 5 × 0.01. A
      // point with no digit after it is refused.
      fraction += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  int offsetSeconds = 0;
  // "Z" must be the last character and leaves the offset at 0. In the other branch the length is
  // compared first, which keeps the reads at at + 1 to at + 5 inside the text.
  if (at < text.size() && text[at] == 'Z' && at + 1 == text.size()) {
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    int oh, om;
    if (!digitsAt(text, at + 1, 2, oh) || !digitsAt(text, at + 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offsetSeconds = (oh * 3600 + om * 60) * (text[at] == '+' ? 1 : -1);
  } else {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const Iso8601::CivilDate date{year, month, day};
  const int64_t days = Iso8601::daysFromCivil(date);
  // Catches days the month does not have by converting there and back: 30 February 2023 lands on 2
  // March, and 2 is not 30.
  if (Iso8601::civilFromDays(days).day != day) return std::nullopt;
  // The offset is subtracted because local time is UTC plus the offset: 12:00:00+02:00 has an
  // offset of 7200 seconds and becomes 10:00:00 UTC.
  const double seconds = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds);
  return TimePoint::fromSeconds(seconds + fraction);
}

}  // namespace tessaly::S3ListParser
