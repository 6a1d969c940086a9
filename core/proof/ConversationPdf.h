#pragma once

#include <cstdint>
#include <functional>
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
// Message texts are set as plain text, never as markup, and exactly: a long
// word breaks between characters without a drawn hyphen. A visual line is
// never split or dropped at a page break, and every message is rendered,
// however long the conversation. Memory grows with the document's bytes,
// not with its lines: pages are counted in a first pass and drawn in a
// second, each laying out one message at a time.
namespace ConversationPdf {

// Throws ExportError pdfFailed when cairo cannot make or finish the document.
// `messagesDone`, when given, is told after each message of each pass:
// false while pages are counted, true while they are drawn, and how many
// messages that pass has gone through.
std::string render(const ConversationExport& conversation, TimePoint exportedAt, const std::string& appVersion,
                   const ExportTimeZone& timeZone,
                   const std::function<void(bool drawing, int64_t messages)>& messagesDone = {});

}  // namespace ConversationPdf
}  // namespace tessaly
