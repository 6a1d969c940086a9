#include "proof/ConversationPdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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

std::vector<StyledLine> documentLines(const ConversationExport& c, TimePoint exportedAt, const std::string& appVersion,
                                      const ExportTimeZone& tz) {
  std::vector<StyledLine> lines;
  lines.reserve(16 + c.messages.size() * 4);
  lines.push_back({c.title, Style::title});

  lines.push_back({"Conversation key: " + c.conversationKey, Style::header});
  lines.push_back({"Archive owner: " + c.owner, Style::header});
  std::string participants;
  for (size_t i = 0; i < c.participants.size(); ++i) {
    const ExportParticipant& p = c.participants[i];
    if (i > 0) participants += ", ";
    participants += p.name == p.handle ? p.handle : p.name + " <" + p.handle + ">";
  }
  lines.push_back({"Participants: " + (c.participants.empty() ? std::string("(none besides the owner)") : participants),
                   Style::header});
  const std::optional<TimePoint> from = c.from();
  const std::optional<TimePoint> to = c.to();
  lines.push_back({"Date range (UTC): " + (from ? ConversationExporter::iso(*from) : std::string("?")) + " to " +
                       (to ? ConversationExporter::iso(*to) : std::string("?")),
                   Style::header});
  lines.push_back({"Messages: " + std::to_string(c.messages.size()), Style::header});
  lines.push_back(
      {"Exported: " + tz.localTimeText(exportedAt) + " (this Mac's clock, not a trusted timestamp)", Style::header});
  lines.push_back({"Penwold " + appVersion, Style::header});
  lines.push_back({"The seal file beside this export proves it has not changed since it was sealed, and when it was "
                   "sealed. It does not prove the messages were complete or true at that time.",
                   Style::header});
  lines.push_back({"", Style::blank});

  for (const ExportedMessage& m : c.messages) {
    lines.push_back({(m.date ? tz.localTimeText(*m.date) : std::string("(no date)")) + "  " + sender(m),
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
  return lines;
}

// One visual line placed on a page: which layout line, where its top lies in
// the text area, and where its baseline and left edge fall.
struct Placed {
  size_t layout;
  int lineIndex;
  double x;
  double baseline;  // from the top of the text area
};

cairo_status_t appendToBuffer(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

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
                   const ExportTimeZone& timeZone, int pageLimit) {
  loadFontConfiguration();
  std::string buffer;
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_pdf_surface_create_for_stream(appendToBuffer, &buffer, kPageWidth, kPageHeight));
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

  std::vector<std::unique_ptr<PangoFontDescription, FontDescriptionFree>> fonts;
  for (int s = 0; s <= static_cast<int>(Style::footer); ++s) {
    const StyleSpec sp = styleSpec(static_cast<Style>(s));
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, sp.family);
    pango_font_description_set_weight(font, sp.weight);
    pango_font_description_set_size(font, static_cast<gint>(sp.points * PANGO_SCALE));
    fonts.emplace_back(font);
  }

  const std::vector<StyledLine> lines = documentLines(conversation, exportedAt, appVersion, timeZone);

  // Lay every line out and place its visual lines page by page. A visual line
  // that does not fit below the last one starts the next page whole.
  std::vector<Layout> layouts;
  layouts.reserve(lines.size());
  std::vector<std::vector<Placed>> pages(1);
  double y = 0;
  bool full = false;
  for (size_t i = 0; i < lines.size() && !full; ++i) {
    Layout layout(pango_layout_new(context.get()));
    pango_layout_set_font_description(layout.get(), fonts[static_cast<size_t>(lines[i].style)].get());
    pango_layout_set_width(layout.get(), static_cast<int>(kTextWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    const std::string text = layoutText(lines[i].text);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));

    PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
    int lineIndex = 0;
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      const double height = static_cast<double>(logical.height) / PANGO_SCALE;
      if (y + height > kTextHeight && !pages.back().empty()) {
        if (static_cast<int>(pages.size()) >= pageLimit) {
          full = true;
          break;
        }
        pages.emplace_back();
        y = 0;
      }
      const double baseline = y + static_cast<double>(pango_layout_iter_get_baseline(iter) - logical.y) / PANGO_SCALE;
      pages.back().push_back(Placed{layouts.size(), lineIndex, static_cast<double>(logical.x) / PANGO_SCALE, baseline});
      y += height;
      ++lineIndex;
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    layouts.push_back(std::move(layout));
  }

  const std::string total = std::to_string(pages.size());
  for (size_t n = 0; n < pages.size(); ++n) {
    cairo_save(cr.get());
    for (const Placed& p : pages[n]) {
      const Style style = lines[p.layout].style;
      const Colour colour = styleSpec(style).colour;
      cairo_set_source_rgb(cr.get(), colour.r, colour.g, colour.b);
      cairo_move_to(cr.get(), kMargin + p.x, kMargin + p.baseline);
      pango_cairo_show_layout_line(cr.get(), pango_layout_get_line_readonly(layouts[p.layout].get(), p.lineIndex));
    }
    const std::string footerText =
        layoutText(conversation.title + "  \xC2\xB7  page " + std::to_string(n + 1) + " of " + total);
    Layout footer(pango_layout_new(context.get()));
    pango_layout_set_font_description(footer.get(), fonts[static_cast<size_t>(Style::footer)].get());
    pango_layout_set_text(footer.get(), footerText.data(), static_cast<int>(footerText.size()));
    const Colour colour = styleSpec(Style::footer).colour;
    cairo_set_source_rgb(cr.get(), colour.r, colour.g, colour.b);
    cairo_move_to(cr.get(), kMargin, kFooterTop);
    pango_cairo_show_layout(cr.get(), footer.get());
    cairo_restore(cr.get());
    cairo_show_page(cr.get());
  }

  cr.reset();
  cairo_surface_finish(surface.get());
  const cairo_status_t status = cairo_surface_status(surface.get());
  if (status != CAIRO_STATUS_SUCCESS) throw ExportError::pdfFailed(cairo_status_to_string(status));
  surface.reset();
  return buffer;
}

}  // namespace tessaly::ConversationPdf
