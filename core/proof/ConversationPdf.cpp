#include "proof/ConversationPdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "proof/ConversationExporter.h"
#include "proof/ExportError.h"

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

struct StyledLine {
  std::string text;
  Style style;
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

// Pango takes UTF-8 without NUL; the exporter hands over well-formed text.
std::string layoutText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  return out;
}

std::string sender(const ExportedMessage& m) {
  if (m.isFromMe) return "Me";
  if (m.senderName == m.senderHandle) return m.senderHandle;
  return m.senderName + " <" + m.senderHandle + ">";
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
    lines.push_back({c_.title, Style::title});
    lines.push_back({"Conversation key: " + c_.conversationKey, Style::header});
    lines.push_back({"Archive owner: " + c_.owner, Style::header});
    std::string participants;
    for (size_t i = 0; i < c_.participants.size(); ++i) {
      const ExportParticipant& p = c_.participants[i];
      if (i > 0) participants += ", ";
      participants += p.name == p.handle ? p.handle : p.name + " <" + p.handle + ">";
    }
    lines.push_back(
        {"Participants: " + (c_.participants.empty() ? std::string("(none besides the owner)") : participants),
         Style::header});
    const std::optional<TimePoint> from = c_.from();
    const std::optional<TimePoint> to = c_.to();
    lines.push_back({"Date range (UTC): " + (from ? ConversationExporter::iso(*from) : std::string("?")) + " to " +
                         (to ? ConversationExporter::iso(*to) : std::string("?")),
                     Style::header});
    lines.push_back({"Messages: " + std::to_string(c_.messages.size()), Style::header});
    lines.push_back({"Exported: " + tz_.localTimeText(exportedAt_) + " (this Mac's clock, not a trusted timestamp)",
                     Style::header});
    lines.push_back({"Penwold " + appVersion_, Style::header});
    lines.push_back({"The seal file beside this export proves it has not changed since it was sealed, and when it "
                     "was sealed. It does not prove the messages were complete or true at that time.",
                     Style::header});
    lines.push_back({"", Style::blank});
  }

  void message(const ExportedMessage& m, std::vector<StyledLine>& lines) const {
    lines.push_back({(m.date ? tz_.localTimeText(*m.date) : std::string("(no date)")) + "  " + sender(m),
                     Style::messageHeading});
    if (m.text && !m.text->empty()) lines.push_back({*m.text, Style::messageText});
    for (const ExportedAttachment& a : m.attachments) {
      lines.push_back({"  [attachment] " + a.filename.value_or("(no filename)") +
                           (a.sha256 ? "  sha256 " + *a.sha256 : std::string("  (bytes not in vorp)")),
                       Style::detail});
    }
    if (!m.sources.empty()) {
      std::string sources;
      for (size_t i = 0; i < m.sources.size(); ++i) {
        if (i > 0) sources += ", ";
        sources += m.sources[i];
      }
      lines.push_back({"  sources: " + sources, Style::detail});
    }
    lines.push_back({"", Style::blank});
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
  }

  // A layout of one line of text; wrapped at the text width unless it is
  // the footer, which is drawn as one line.
  Layout layout(const std::string& text, Style style) const {
    Layout layout(pango_layout_new(context_));
    pango_layout_set_font_description(layout.get(), fonts_[static_cast<size_t>(style)].get());
    pango_layout_set_attributes(layout.get(), attributes_.get());
    if (style != Style::footer) {
      pango_layout_set_width(layout.get(), static_cast<int>(kTextWidth * PANGO_SCALE));
      pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    const std::string clean = layoutText(text);
    pango_layout_set_text(layout.get(), clean.data(), static_cast<int>(clean.size()));
    return layout;
  }

 private:
  PangoContext* context_;
  std::vector<std::unique_ptr<PangoFontDescription, FontDescriptionFree>> fonts_;
  std::unique_ptr<PangoAttrList, AttrListUnref> attributes_;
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

// Lays out the document block by block and hands every visual line, in
// order, to `visit`. Only one block's lines and layouts are alive at a time.
template <typename Visit>
void walk(const DocumentLines& document, const Typesetter& typesetter, Visit&& visit) {
  std::vector<StyledLine> lines;
  for (size_t b = 0; b < document.blockCount(); ++b) {
    document.block(b, lines);
    for (const StyledLine& styled : lines) {
      const Layout layout = typesetter.layout(styled.text, styled.style);
      PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
      do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        visit(VisualLine{styled.style, pango_layout_iter_get_line_readonly(iter),
                         static_cast<double>(logical.x) / PANGO_SCALE,
                         static_cast<double>(logical.height) / PANGO_SCALE,
                         static_cast<double>(pango_layout_iter_get_baseline(iter) - logical.y) / PANGO_SCALE});
      } while (pango_layout_iter_next_line(iter));
      pango_layout_iter_free(iter);
    }
  }
}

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

}  // namespace

std::string render(const ConversationExport& conversation, TimePoint exportedAt, const std::string& appVersion,
                   const ExportTimeZone& timeZone) {
  loadFontConfiguration();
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

  const Typesetter typesetter(context.get());
  const DocumentLines document(conversation, exportedAt, appVersion, timeZone);

  // Every footer names the page total, so a first pass only counts pages and
  // the second lays the same lines out again and draws them, page by page.
  // Laying out twice costs time; keeping the layouts would cost memory in
  // proportion to the conversation.
  Pages counting;
  walk(document, typesetter, [&](const VisualLine& line) { counting.place(line.height); });
  const std::string total = std::to_string(counting.count());

  int64_t page = 1;
  auto finishPage = [&] {
    const Layout footer = typesetter.layout(
        conversation.title + "  \xC2\xB7  page " + std::to_string(page) + " of " + total, Style::footer);
    const Colour colour = styleSpec(Style::footer).colour;
    cairo_set_source_rgb(cr.get(), colour.r, colour.g, colour.b);
    cairo_move_to(cr.get(), kMargin, kFooterTop);
    pango_cairo_show_layout(cr.get(), footer.get());
    cairo_show_page(cr.get());
  };
  Pages pages;
  walk(document, typesetter, [&](const VisualLine& line) {
    const double top = pages.place(line.height);
    if (pages.turned()) {
      finishPage();
      ++page;
    }
    const Colour colour = styleSpec(line.style).colour;
    cairo_set_source_rgb(cr.get(), colour.r, colour.g, colour.b);
    cairo_move_to(cr.get(), kMargin + line.x, kMargin + top + line.ascent);
    pango_cairo_show_layout_line(cr.get(), line.line);
  });
  finishPage();

  cr.reset();
  cairo_surface_finish(surface.get());
  const cairo_status_t status = cairo_surface_status(surface.get());
  if (status != CAIRO_STATUS_SUCCESS) throw ExportError::pdfFailed(cairo_status_to_string(status));
  surface.reset();
  return output.take();
}

}  // namespace tessaly::ConversationPdf
