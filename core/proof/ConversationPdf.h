#pragma once

#include <string>

#include "common/TimePoint.h"
#include "proof/ConversationExport.h"
#include "proof/ExportTimeZone.h"

namespace tessaly {

// The PDF form of a gathered conversation, for people: a title and header
// saying what the document is and what its seal proves, every message with
// its time, sender, text, attachments and sources, and a footer line
// "title  ·  page n of N" on every page. US Letter (612 × 792 points) with
// 72-point margins; laid out by Pango and drawn by cairo into memory.
//
// Message texts are set as plain text, never as markup. A visual line is
// never split or dropped at a page break: lines are placed whole, page by
// page, before anything is drawn, so every footer knows the page total.
namespace ConversationPdf {

inline constexpr int maxPages = 20000;

// Throws ExportError pdfFailed when cairo cannot make or finish the document.
// Text beyond `pageLimit` pages is not rendered.
std::string render(const ConversationExport& conversation, TimePoint exportedAt, const std::string& appVersion,
                   const ExportTimeZone& timeZone, int pageLimit = maxPages);

}  // namespace ConversationPdf
}  // namespace tessaly
