#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "store/VorpStore.h"

namespace penwold {

// The texts of a message bubble and a day header. No widgets.
namespace MessageBubbleText {

// The text without U+FFFC, trimmed of white space and line breaks; it decides
// whether the message has text (the bubble shows the stored text).
QString cleaned(const std::optional<std::string>& text);

// The text bubble is shown when there is cleaned text, or when there are no
// attachments at all.
bool showsTextBubble(const tessaly::VorpStore::SearchHit& hit, size_t attachmentCount);
// Whether the text bubble holds the stored text (else the "Attachment" label).
bool showsStoredText(const tessaly::VorpStore::SearchHit& hit);

// "You said" / "They said".
QString accessibilityLabel(const tessaly::VorpStore::SearchHit& hit);
QString accessibilitySummary(const tessaly::VorpStore::SearchHit& hit,
                             const std::vector<tessaly::VorpStore::AttachmentRef>& attachments);

// The column's tooltip: the date and time, empty when undated.
QString tooltip(const tessaly::VorpStore::SearchHit& hit);

// The detail line: the time of day (empty when undated) and, for two or more
// sources, the count and its tooltip.
QString detailTime(const tessaly::VorpStore::SearchHit& hit);
bool isCorroborated(const tessaly::VorpStore::SearchHit& hit);
QString corroborationTooltip(const tessaly::VorpStore::SearchHit& hit);

// The day header's text; empty (and no header) when undated.
QString separator(const std::optional<tessaly::TimePoint>& date);

}  // namespace MessageBubbleText
}  // namespace penwold
