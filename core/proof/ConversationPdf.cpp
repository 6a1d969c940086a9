#include "proof/ConversationPdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string_view>
#include <vector>

#include <unicode/utf8.h>

#include "common/PlatformWords.h"
#include "proof/ConversationExporter.h"
#include "proof/ExportError.h"
#include "proof/Sealer.h"

namespace tessaly::ConversationPdf {
namespace {

constexpr double kPageWidth = 612;
constexpr double kPageHeight = 792;
constexpr double kMargin = 72;
constexpr double kTextWidth = 468;
constexpr double kTextHeight = 648;
constexpr double kFooterTop = 738;

struct Colour {
  double r, g, b;
};
constexpr Colour kBlack{0, 0, 0};
constexpr Colour kDarkGray{1.0 / 3, 1.0 / 3, 1.0 / 3};

enum class Style { title, header, messageHeading, messageText, detail, blank, footer };

struct StyleSpec {
  const char* family;
  PangoWeight weight;
  double points;
  Colour colour;
};

StyleSpec styleSpec(Style style) {
  switch (style) {
    case Style::title: return {"Sans", PANGO_WEIGHT_BOLD, 16, kBlack};
    case Style::header: return {"Sans", PANGO_WEIGHT_NORMAL, 10, kDarkGray};
    case Style::messageHeading: return {"Sans", PANGO_WEIGHT_BOLD, 9, kDarkGray};
    case Style::messageText: return {"Sans", PANGO_WEIGHT_NORMAL, 10, kBlack};
    case Style::detail: return {"Sans", PANGO_WEIGHT_NORMAL, 10, kDarkGray};
    case Style::blank: return {"Sans", PANGO_WEIGHT_NORMAL, 10, kBlack};
    case Style::footer: return {"Sans", PANGO_WEIGHT_NORMAL, 8, kDarkGray};
  }
  return {"Sans", PANGO_WEIGHT_NORMAL, 10, kBlack};
}

// A format character of a field, drawn as a box where U+FFFC stands for it
// in the laid-out text.
struct Mark {
  size_t at;  // byte offset of the U+FFFC
  char32_t code;
};

struct StyledLine {
  std::string text;
  Style style;
  std::vector<Mark> marks;
};

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
struct FontDescriptionFree {
  void operator()(PangoFontDescription* p) const { pango_font_description_free(p); }
};
struct AttrListUnref {
  void operator()(PangoAttrList* p) const { pango_attr_list_unref(p); }
};
struct CairoDestroy {
  void operator()(cairo_t* p) const { cairo_destroy(p); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* p) const { cairo_surface_destroy(p); }
};
using Layout = std::unique_ptr<PangoLayout, GObjectUnref>;

// What a field's format character is drawn as: the box Pango draws for a
// character no font has, naming the character, in the line's own font.
struct MarkGlyph {
  PangoFont* font;
  char32_t code;
};

// The shape renderer of every layout: draws a MarkGlyph at the current
// point, the start of its place on the baseline.
void drawMark(cairo_t* cr, PangoAttrShape* shape, gboolean doPath, gpointer) {
  if (doPath) return;
  const auto* mark = static_cast<const MarkGlyph*>(shape->data);
  PangoGlyphString* glyphs = pango_glyph_string_new();
  pango_glyph_string_set_size(glyphs, 1);
  glyphs->glyphs[0].glyph = PANGO_GET_UNKNOWN_GLYPH(mark->code);
  glyphs->glyphs[0].geometry.width = shape->logical_rect.width;
  glyphs->glyphs[0].geometry.x_offset = 0;
  glyphs->glyphs[0].geometry.y_offset = 0;
  glyphs->glyphs[0].attr.is_cluster_start = 1;
  glyphs->log_clusters[0] = 0;
  pango_cairo_show_glyph_string(cr, mark->font, glyphs);
  pango_glyph_string_free(glyphs);
}

// Whether the code point is a noncharacter (U+FDD0..U+FDEF and the last two
// of every plane): cairo refuses text holding one and stops drawing for
// good, which would end the PDF at that line.
bool isNoncharacter(uint32_t code) {
  return (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
}

// Pango takes UTF-8 without NUL, and cairo none with a noncharacter: each
// is drawn as U+FFFD. The exporter hands over well-formed text.
std::string layoutText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (length >= 3 && i + length <= text.size()) {
      uint32_t code = lead & (length == 3 ? 0x0F : 0x07);
      for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      if (isNoncharacter(code)) {
        out += "\xEF\xBF\xBD";
        i += length;
        continue;
      }
    }
    const size_t take = std::min(length, text.size() - i);
    out.append(text.substr(i, take));
    i += take;
  }
  return out;
}

constexpr std::string_view kIsolateStart = "\xE2\x81\xA8";  // U+2068 FIRST STRONG ISOLATE
constexpr std::string_view kIsolateEnd = "\xE2\x81\xA9";    // U+2069 POP DIRECTIONAL ISOLATE
constexpr std::string_view kPlaceholder = "\xEF\xBF\xBC";  // U+FFFC

// The characters that show nothing yet change how a name reads: the
// zero-width space, word joiner and byte order mark, and the direction
// marks, embeddings, overrides and isolates. In a field each is drawn as a
// box naming it, and has no effect. The joiners (U+200C, U+200D) and the
// variation selectors are not among them: they cannot reorder a line, and
// emoji sequences and scripts such as Persian need them to read as written.
// A line break is shown too: a name that broke the line would draw lines of
// its own choosing among the header's.
bool isLineBreak(char32_t code) {
  return (code >= 0x0A && code <= 0x0D) || code == 0x85 || code == 0x2028 || code == 0x2029;
}

bool isShownFormatCharacter(char32_t code) {
  return code == 0x200B || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2060 && code <= 0x2069) || code == 0x061C || code == 0xFEFF || isLineBreak(code);
}

// Builds a line from this program's own words and fields: texts that came
// from others (names, handles, file names, source ids). A field is isolated
// (U+2068 … U+2069), so right-to-left text in it cannot reorder the words
// and fields after it, and its format characters become boxes that act on
// nothing. A field of Latin-1 alone, without a line break, can reorder
// nothing and stays as it is.
class LineBuilder {
 public:
  explicit LineBuilder(Style style) { line_.style = style; }

  LineBuilder& words(std::string_view text) {
    line_.text += text;
    return *this;
  }

  LineBuilder& field(std::string_view raw) {
    const std::string text = layoutText(raw);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    bool latin1 = true;
    for (int32_t i = 0; i < length && latin1;) {
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      latin1 = c >= 0 && c < 0x100 && !isShownFormatCharacter(static_cast<char32_t>(c));
    }
    if (latin1) {
      line_.text += text;
      return *this;
    }
    line_.text += kIsolateStart;
    bool afterLineBreak = false;
    for (int32_t i = 0; i < length;) {
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      if (c >= 0 && isShownFormatCharacter(static_cast<char32_t>(c))) {
        // Every line break is drawn as the one mark of a line feed: the
        // two-row box of a character without a name of its own would read
        // as two lines in the page's text.
        // A run of them ("\r\n") is one mark, as it is one break.
        const bool lineBreak = isLineBreak(static_cast<char32_t>(c));
        if (lineBreak && afterLineBreak) continue;
        afterLineBreak = lineBreak;
        const char32_t code = lineBreak ? U'\n' : static_cast<char32_t>(c);
        line_.marks.push_back(Mark{line_.text.size(), code});
        line_.text += kPlaceholder;
      } else {
        afterLineBreak = false;
        line_.text.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
      }
    }
    line_.text += kIsolateEnd;
    return *this;
  }

  StyledLine take() { return std::move(line_); }

 private:
  StyledLine line_;
};

// The sender as the heading names it.
void appendSender(LineBuilder& line, const ExportedMessage& m) {
  if (m.isFromMe) {
    line.words("Me");
  } else if (m.senderName == m.senderHandle) {
    line.field(m.senderHandle);
  } else {
    line.field(m.senderName).words(" <").field(m.senderHandle).words(">");
  }
}

// The document's lines, made one block at a time so that a long
// conversation never has all of its lines in memory: block 0 is the title
// and header, block k the (k-1)th message.
class DocumentLines {
 public:
  DocumentLines(const ConversationExport& c, TimePoint exportedAt, const std::string& appVersion,
                const ExportTimeZone& tz)
      : c_(c), exportedAt_(exportedAt), appVersion_(appVersion), tz_(tz) {}

  size_t blockCount() const { return 1 + c_.messages.size(); }

  void block(size_t index, std::vector<StyledLine>& lines) const {
    lines.clear();
    if (index == 0)
      header(lines);
    else
      message(c_.messages[index - 1], lines);
  }

 private:
  void header(std::vector<StyledLine>& lines) const {
    lines.push_back(LineBuilder(Style::title).field(c_.title).take());
    lines.push_back(LineBuilder(Style::header).words("Conversation key: ").field(c_.conversationKey).take());
    lines.push_back(LineBuilder(Style::header).words("Archive owner: ").field(c_.owner).take());
    LineBuilder participants(Style::header);
    participants.words("Participants: ");
    if (c_.participants.empty()) participants.words("(none besides the owner)");
    for (size_t i = 0; i < c_.participants.size(); ++i) {
      const ExportParticipant& p = c_.participants[i];
      if (i > 0) participants.words(", ");
      if (p.name == p.handle)
        participants.field(p.handle);
      else
        participants.field(p.name).words(" <").field(p.handle).words(">");
    }
    lines.push_back(participants.take());
    const std::optional<TimePoint> from = c_.from();
    const std::optional<TimePoint> to = c_.to();
    lines.push_back({"Date range (UTC): " + (from ? ConversationExporter::iso(*from) : std::string("?")) + " to " +
                         (to ? ConversationExporter::iso(*to) : std::string("?")),
                     Style::header, {}});
    lines.push_back({"Messages: " + std::to_string(c_.messages.size()), Style::header, {}});
    if (const std::vector<ExportedChat> chats = c_.chats(); chats.size() > 1)
      lines.push_back(countedLine(kChatsLabel, chats));
    if (!c_.otherKeys.empty()) lines.push_back(countedLine(kOtherKeysLabel, otherKeyCounts(c_.otherKeys)));
    lines.push_back({"Exported: " + tz_.localTimeText(exportedAt_) +
                         PlatformWords::text(" (this Mac's clock, not a trusted timestamp)"),
                     Style::header, {}});
    lines.push_back(LineBuilder(Style::header).words("Penwold ").field(appVersion_).take());
    // The PDF is written before its seal and cannot know whether an anchor
    // will check out: it says what a seal without one proves.
    lines.push_back({std::string(Sealer::unanchoredCopy), Style::header, {}});
    lines.push_back({"", Style::blank, {}});
  }

  // "<label>chat1 (103 messages), chat2 (1 message)", each name a field.
  static StyledLine countedLine(std::string_view label, const std::vector<ExportedChat>& counted) {
    LineBuilder line(Style::header);
    line.words(label);
    for (size_t i = 0; i < counted.size(); ++i) {
      if (i > 0) line.words(", ");
      line.field(counted[i].identifier).words(" (" + exportedMessageCountText(counted[i].messageCount) + ")");
    }
    return line.take();
  }

  void message(const ExportedMessage& m, std::vector<StyledLine>& lines) const {
    LineBuilder heading(Style::messageHeading);
    heading.words((m.date ? tz_.localTimeText(*m.date) : std::string("(no date)")) + "  ");
    appendSender(heading, m);
    lines.push_back(heading.take());
    if (m.text && !m.text->empty()) lines.push_back({*m.text, Style::messageText, {}});
    for (const ExportedAttachment& a : m.attachments) {
      LineBuilder line(Style::detail);
      line.words("  [attachment] ");
      if (a.filename)
        line.field(*a.filename);
      else
        line.words("(no filename)");
      line.words(a.sha256 ? "  sha256 " + *a.sha256 : std::string("  (bytes not in vorp)"));
      lines.push_back(line.take());
    }
    if (!m.sources.empty()) {
      LineBuilder line(Style::detail);
      line.words("  sources: ");
      for (size_t i = 0; i < m.sources.size(); ++i) {
        if (i > 0) line.words(", ");
        line.field(m.sources[i]);
      }
      lines.push_back(line.take());
    }
    lines.push_back({"", Style::blank, {}});
  }

  const ConversationExport& c_;
  TimePoint exportedAt_;
  const std::string& appVersion_;
  const ExportTimeZone& tz_;
};

// Sets lines with Pango: one font per style and one attribute list for every
// layout. Long tokens (digests, links, base64) break between characters
// without a drawn hyphen: a hyphen that is not in the message would make a
// digest copied from the page wrong.
class Typesetter {
 public:
  explicit Typesetter(PangoContext* context) : context_(context), attributes_(pango_attr_list_new()) {
    for (int s = 0; s <= static_cast<int>(Style::footer); ++s) {
      const StyleSpec sp = styleSpec(static_cast<Style>(s));
      PangoFontDescription* font = pango_font_description_new();
      pango_font_description_set_family(font, sp.family);
      pango_font_description_set_weight(font, sp.weight);
      pango_font_description_set_size(font, static_cast<gint>(sp.points * PANGO_SCALE));
      fonts_.emplace_back(font);
    }
    pango_attr_list_insert(attributes_.get(), pango_attr_insert_hyphens_new(FALSE));
    shared_.resize(fonts_.size());
    metrics_.resize(fonts_.size());
    markFonts_.resize(fonts_.size());
    pango_cairo_context_set_shape_renderer(context_, drawMark, nullptr, nullptr);
  }

  // A layout of one line of text; wrapped at the text width unless it is
  // the footer, which is drawn as one line. `marks` are the line's boxes.
  Layout layout(const std::string& text, Style style, const std::vector<Mark>& marks = {}) const {
    Layout layout(pango_layout_new(context_));
    pango_layout_set_font_description(layout.get(), fonts_[static_cast<size_t>(style)].get());
    // A message is set in its own direction; every other line is this
    // program's left-to-right words, whatever script a field holds.
    if (style != Style::messageText) pango_layout_set_auto_dir(layout.get(), FALSE);
    if (style != Style::footer) {
      pango_layout_set_width(layout.get(), static_cast<int>(kTextWidth * PANGO_SCALE));
      pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    setText(layout.get(), text, style, marks);
    return layout;
  }

  // The style's one layout, holding `text` until the next call.
  PangoLayout* reused(const std::string& text, Style style, const std::vector<Mark>& marks = {}) const {
    Layout& kept = shared_[static_cast<size_t>(style)];
    if (!kept) kept = layout("", style);
    setText(kept.get(), text, style, marks);
    return kept.get();
  }

  // The height of `text` when it surely takes exactly one visual line in
  // the style's own font: every character printable Latin-1 that the font
  // itself draws, and their widths together well inside the text width.
  // Absent when only a layout can tell. Counting pages this way spares most
  // lines one of their two layouts.
  std::optional<double> oneLineHeight(const std::string& text, Style style) const {
    const Metrics& m = metrics(style);
    if (text.empty()) return m.emptyHeight;
    double width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned code = static_cast<unsigned char>(text[i]);
      if (code >= 0x80) {
        if ((code != 0xC2 && code != 0xC3) || i + 1 >= text.size()) return std::nullopt;
        const auto next = static_cast<unsigned char>(text[++i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        code = ((code & 0x1F) << 6) | (next & 0x3F);
      }
      if (m.widths[code] <= 0) return std::nullopt;
      width += m.widths[code];
    }
    if (width + kWidthSlack > kTextWidth) return std::nullopt;
    return m.height;
  }

 private:
  // Leaves room for kerning and rounding.
  static constexpr double kWidthSlack = 12;

  struct Metrics {
    bool measured = false;
    double height = 0;
    double emptyHeight = 0;
    double widths[0x100] = {};  // 0: not measured alone (control, C1, soft hyphen)
  };

  static double lineHeight(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), nullptr, &logical);
    return static_cast<double>(logical.height) / PANGO_SCALE;
  }

  const Metrics& metrics(Style style) const {
    Metrics& m = metrics_[static_cast<size_t>(style)];
    if (m.measured) return m;
    m.measured = true;
    const Layout empty = layout("", style);
    m.emptyHeight = lineHeight(empty.get());
    const Layout probe = layout("x", style);
    m.height = lineHeight(probe.get());
    for (unsigned code = 0x20; code < 0x100; ++code) {
      if ((code >= 0x7F && code < 0xA0) || code == 0xAD) continue;
      std::string text;
      if (code < 0x80) {
        text.push_back(static_cast<char>(code));
      } else {
        text.push_back(static_cast<char>(0xC0 | (code >> 6)));
        text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      }
      const Layout one = layout(text, style);
      // Only a glyph of the style's own font keeps the line height.
      if (pango_layout_get_line_count(one.get()) != 1 || lineHeight(one.get()) != m.height ||
          pango_layout_get_unknown_glyphs_count(one.get()) != 0)
        continue;
      PangoRectangle logical;
      pango_layout_get_extents(one.get(), nullptr, &logical);
      m.widths[code] = static_cast<double>(logical.width) / PANGO_SCALE;
    }
    return m;
  }

  void setText(PangoLayout* layout, const std::string& text, Style style, const std::vector<Mark>& marks) const {
    const std::string clean = layoutText(text);
    pango_layout_set_text(layout, clean.data(), static_cast<int>(clean.size()));
    if (marks.empty()) {
      pango_layout_set_attributes(layout, attributes_.get());
      return;
    }
    // Each mark takes the width of its box, and the shape renderer draws it.
    std::unique_ptr<PangoAttrList, AttrListUnref> attributes(pango_attr_list_copy(attributes_.get()));
    for (const Mark& mark : marks) {
      const MarkGlyph& glyph = markGlyph(style, mark.code);
      PangoRectangle ink;
      PangoRectangle logical;
      pango_font_get_glyph_extents(glyph.font, PANGO_GET_UNKNOWN_GLYPH(glyph.code), &ink, &logical);
      PangoAttribute* shape =
          pango_attr_shape_new_with_data(&ink, &logical, const_cast<MarkGlyph*>(&glyph), nullptr, nullptr);
      shape->start_index = static_cast<guint>(mark.at);
      shape->end_index = static_cast<guint>(mark.at + kPlaceholder.size());
      pango_attr_list_insert(attributes.get(), shape);
    }
    pango_layout_set_attributes(layout, attributes.get());
  }

  // The style's font and a character, kept for the life of the rendering:
  // the shape attributes of every layout point at them.
  const MarkGlyph& markGlyph(Style style, char32_t code) const {
    auto& font = markFonts_[static_cast<size_t>(style)];
    if (!font) font.reset(pango_context_load_font(context_, fonts_[static_cast<size_t>(style)].get()));
    return markGlyphs_.try_emplace({static_cast<int>(style), code}, MarkGlyph{font.get(), code}).first->second;
  }

  PangoContext* context_;
  std::vector<std::unique_ptr<PangoFontDescription, FontDescriptionFree>> fonts_;
  std::unique_ptr<PangoAttrList, AttrListUnref> attributes_;
  mutable std::vector<Layout> shared_;
  mutable std::vector<Metrics> metrics_;
  mutable std::vector<std::unique_ptr<PangoFont, GObjectUnref>> markFonts_;
  mutable std::map<std::pair<int, char32_t>, MarkGlyph> markGlyphs_;
};

// One visual line as the walk hands it over: its style, the Pango line, its
// height and the distance from its top to its baseline, in points.
struct VisualLine {
  Style style;
  PangoLayoutLine* line;
  double x;
  double height;
  double ascent;
};

// Every line of the document, in order, made one block at a time: only one
// block's lines are alive at a time.
template <typename Visit>
void forEachLine(const DocumentLines& document, Visit&& visit,
                 const std::function<void(int64_t messages)>& afterMessage = {}) {
  std::vector<StyledLine> lines;
  for (size_t b = 0; b < document.blockCount(); ++b) {
    document.block(b, lines);
    for (const StyledLine& styled : lines) visit(styled);
    if (b > 0 && afterMessage) afterMessage(static_cast<int64_t>(b));
  }
}

// The visual lines of one laid-out line, in order; with `upTo` only that
// many first ones.
template <typename Visit>
void forEachVisualLine(PangoLayout* layout, Style style, Visit&& visit, int upTo = -1) {
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  int visited = 0;
  do {
    if (upTo >= 0 && visited++ >= upTo) break;
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    visit(VisualLine{style, pango_layout_iter_get_line_readonly(iter), static_cast<double>(logical.x) / PANGO_SCALE,
                     static_cast<double>(logical.height) / PANGO_SCALE,
                     static_cast<double>(pango_layout_iter_get_baseline(iter) - logical.y) / PANGO_SCALE});
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
}

// Whether text built by LineBuilder ends inside a field.
bool insideField(std::string_view text) {
  size_t opened = 0;
  for (size_t at = text.find(kIsolateStart); at != std::string_view::npos; at = text.find(kIsolateStart, at + 1))
    ++opened;
  size_t closed = 0;
  for (size_t at = text.find(kIsolateEnd); at != std::string_view::npos; at = text.find(kIsolateEnd, at + 1))
    ++closed;
  return opened > closed;
}

// Bytes of text laid out at a time. Pango's work on one paragraph grows
// with the square of its length (a pasted blob, a word of a million
// characters, thousands of short lines in one message), so a long text is
// laid out in pieces of about this size.
constexpr size_t kPieceBytes = 4096;

// The visual lines of one line of the document, as forEachVisualLine gives
// them for its whole text. A long text is laid out a piece at a time: every
// visual line of a piece but its last is kept, and the next piece starts
// where that last line started, so a line never ends at a cut the text does
// not have. Line breaking is greedy: what precedes the last line of a piece
// does not depend on the text after it.
template <typename Visit>
void forEachVisualLineInPieces(const Typesetter& typesetter, const StyledLine& line, Visit&& visit) {
  if (line.text.size() <= kPieceBytes) {
    forEachVisualLine(typesetter.reused(line.text, line.style, line.marks), line.style, visit);
    return;
  }
  // A line built from fields holds no unmatched isolate but its own, and
  // a piece that starts inside a field opens it again.
  const bool fields = line.style != Style::messageText;
  const std::string text = fields ? line.text : layoutText(line.text);
  std::vector<Mark> marks;
  size_t start = 0;
  for (;;) {
    size_t end = std::min(text.size(), start + kPieceBytes);
    while (end > start + 1 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    std::string piece;
    if (fields && insideField(std::string_view(text).substr(0, start))) piece = kIsolateStart;
    const int prefix = static_cast<int>(piece.size());
    piece.append(text, start, end - start);
    marks.clear();
    for (const Mark& mark : line.marks)
      if (mark.at >= start && mark.at < end) marks.push_back(Mark{mark.at - start + static_cast<size_t>(prefix), mark.code});
    PangoLayout* layout = typesetter.reused(piece, line.style, marks);
    const int lines = pango_layout_get_line_count(layout);
    const int next = end < text.size() && lines > 1
                         ? pango_layout_get_line_readonly(layout, lines - 1)->start_index - prefix
                         : 0;
    if (next <= 0) {
      // The last piece, or one that made a single line: all of it.
      forEachVisualLine(layout, line.style, visit);
      if (end >= text.size()) return;
      start = end;
      continue;
    }
    forEachVisualLine(layout, line.style, visit, lines - 1);
    start += static_cast<size_t>(next);
  }
}

// Thrown when a line that the page count took for one line of known height
// lays out otherwise: the pages are then counted again from real layouts.
struct CountWentWrong {};

// Where visual lines go: down the text area, and to the top of the next
// page when a line does not fit below the last one. A line is never split,
// and a page holds at least one line.
class Pages {
 public:
  // The top of the line in the text area; starts a new page first when the
  // line does not fit.
  double place(double height) {
    if (y_ + height > kTextHeight && !empty_) {
      ++count_;
      y_ = 0;
      turned_ = true;
    } else {
      turned_ = false;
    }
    const double top = y_;
    y_ += height;
    empty_ = false;
    return top;
  }
  // Whether the last place() began a new page.
  bool turned() const { return turned_; }
  int64_t count() const { return count_; }

 private:
  double y_ = 0;
  bool empty_ = true;
  bool turned_ = false;
  int64_t count_ = 1;
};

// The document's bytes as cairo writes them, kept in chunks so that growing
// never holds two copies of everything written so far.
class Output {
 public:
  static cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<Output*>(closure);
    if (self->chunks_.empty() || self->chunks_.back().size() + length > kChunk) {
      self->chunks_.emplace_back();
      self->chunks_.back().reserve(std::max<size_t>(kChunk, length));
    }
    self->chunks_.back().append(reinterpret_cast<const char*>(data), length);
    self->size_ += length;
    return CAIRO_STATUS_SUCCESS;
  }

  // The whole document; each chunk is let go once it is copied.
  std::string take() {
    std::string out;
    out.reserve(size_);
    for (std::string& chunk : chunks_) {
      out += chunk;
      std::string().swap(chunk);
    }
    chunks_.clear();
    return out;
  }

 private:
  static constexpr size_t kChunk = size_t{4} << 20;
  std::vector<std::string> chunks_;
  size_t size_ = 0;
};

[[noreturn]] void fail(const char* reason) { throw ExportError::pdfFailed(reason); }

// fontconfig loads its configuration once and keeps it for the life of the
// process. Loading it here, before Pango does so on a thread of its own,
// lets sanitizer builds exempt that one allocation from leak reports.
void loadFontConfiguration() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    FcInit();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
  });
}

std::string renderOnce(const ConversationExport& conversation, TimePoint exportedAt, const std::string& appVersion,
                       const ExportTimeZone& timeZone, bool countQuickly,
                       const std::function<void(bool, int64_t)>& messagesDone) {
  std::function<void(int64_t)> counted;
  std::function<void(int64_t)> drawn;
  if (messagesDone) {
    counted = [&messagesDone](int64_t messages) { messagesDone(false, messages); };
    drawn = [&messagesDone](int64_t messages) { messagesDone(true, messages); };
  }
  Output output;
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_pdf_surface_create_for_stream(Output::append, &output, kPageWidth, kPageHeight));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) fail("no PDF context");
  // No document information: without a creation date the same export
  // renders to the same bytes.
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, "");
  std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) fail("no PDF context");

  // A font map of this rendering's own: the process-wide default keeps
  // fontconfig patterns alive until exit.
  std::unique_ptr<PangoFontMap, GObjectUnref> fontMap(pango_cairo_font_map_new());
  std::unique_ptr<PangoContext, GObjectUnref> context(pango_font_map_create_context(fontMap.get()));
  pango_cairo_update_context(cr.get(), context.get());
  // Points are the surface's units; at 72 dpi a 10-point font is 10 units.
  pango_cairo_context_set_resolution(context.get(), 72);
  // Glyphs where the font puts them, not rounded to whole points: even
  // spacing, and cairo writes a run of text without a correction per glyph.
  pango_context_set_round_glyph_positions(context.get(), FALSE);

  const Typesetter typesetter(context.get());
  const DocumentLines document(conversation, exportedAt, appVersion, timeZone);

  // Every footer names the page total, so a first pass counts pages and the
  // second lays the lines out and draws them, page by page. Keeping the
  // layouts for the second pass would cost memory in proportion to the
  // conversation; the count lays out only the lines it cannot measure.
  Pages counting;
  forEachLine(document, [&](const StyledLine& line) {
    if (countQuickly) {
      if (const std::optional<double> height = typesetter.oneLineHeight(line.text, line.style)) {
        counting.place(*height);
        return;
      }
    }
    forEachVisualLineInPieces(typesetter, line, [&](const VisualLine& visual) { counting.place(visual.height); });
  }, counted);
  const std::string total = std::to_string(counting.count());

  int64_t page = 1;
  auto finishPage = [&] {
    const StyledLine line = LineBuilder(Style::footer)
                                .field(conversation.title)
                                .words("  \xC2\xB7  page " + std::to_string(page) + " of " + total)
                                .take();
    const Layout footer = typesetter.layout(line.text, line.style, line.marks);
    const Colour colour = styleSpec(Style::footer).colour;
    cairo_set_source_rgb(cr.get(), colour.r, colour.g, colour.b);
    cairo_move_to(cr.get(), kMargin, kFooterTop);
    pango_cairo_show_layout(cr.get(), footer.get());
    cairo_show_page(cr.get());
  };
  // A drawing context in error draws nothing more, though the surface stays
  // sound: what is drawn after it would be missing from a PDF that looks
  // whole. The export fails instead.
  const auto drawingHolds = [&](int64_t message) {
    const cairo_status_t status = cairo_status(cr.get());
    if (status == CAIRO_STATUS_SUCCESS) return;
    throw ExportError::pdfFailed("drawing stopped at message " + std::to_string(message) + " of " +
                                 std::to_string(conversation.messages.size()) + " (" +
                                 cairo_status_to_string(status) +
                                 "), so the file would have lacked what follows; nothing was written");
  };
  const std::function<void(int64_t)> afterDrawn = [&](int64_t messages) {
    drawingHolds(messages);
    if (drawn) drawn(messages);
  };
  Pages pages;
  forEachLine(document, [&](const StyledLine& line) {
    const std::optional<double> counted =
        countQuickly ? typesetter.oneLineHeight(line.text, line.style) : std::nullopt;
    int visualLines = 0;
    forEachVisualLineInPieces(typesetter, line, [&](const VisualLine& visual) {
      if (counted && (++visualLines > 1 || visual.height != *counted)) throw CountWentWrong{};
      const double top = pages.place(visual.height);
      if (pages.turned()) {
        finishPage();
        ++page;
      }
      const Colour colour = styleSpec(visual.style).colour;
      cairo_set_source_rgb(cr.get(), colour.r, colour.g, colour.b);
      cairo_move_to(cr.get(), kMargin + visual.x, kMargin + top + visual.ascent);
      pango_cairo_show_layout_line(cr.get(), visual.line);
    });
  }, afterDrawn);
  finishPage();
  drawingHolds(static_cast<int64_t>(conversation.messages.size()));

  cr.reset();
  cairo_surface_finish(surface.get());
  const cairo_status_t status = cairo_surface_status(surface.get());
  if (status != CAIRO_STATUS_SUCCESS) throw ExportError::pdfFailed(cairo_status_to_string(status));
  surface.reset();
  return output.take();
}

}  // namespace

std::string render(const ConversationExport& conversation, TimePoint exportedAt, const std::string& appVersion,
                   const ExportTimeZone& timeZone, const std::function<void(bool drawing, int64_t messages)>& messagesDone) {
  loadFontConfiguration();
  try {
    return renderOnce(conversation, exportedAt, appVersion, timeZone, true, messagesDone);
  } catch (const CountWentWrong&) {
    return renderOnce(conversation, exportedAt, appVersion, timeZone, false, messagesDone);
  }
}

}  // namespace tessaly::ConversationPdf
