/*
 * Turns a search hit into the strings and yes-or-no choices that a message bubble needs. The
 * functions keep no state. The choice between stored text and the "Attachment" label rests on
 * cleaned(), so painting, measuring and the spoken summary can agree on what counts as empty.
 */
#include "app/screens/browse/MessageBubbleText.h"

#include <QStringList>

#include "app/common/ReadingFormat.h"
#include "common/UnicodeText.h"

namespace penwold::MessageBubbleText {

QString cleaned(const std::optional<std::string>& text) {
  if (!text) return {};
  std::string without;
  without.reserve(text->size());
  const std::string_view fffc = "\xEF\xBF\xBC";
  std::string_view rest = *text;
  // Copies the stretches between the markers and skips each marker whole. A marker followed by "
  // Hi" leaves " Hi", which trimming turns into "Hi"; a text of markers alone becomes empty.
  for (size_t at; (at = rest.find(fffc)) != std::string_view::npos;) {
    without.append(rest.substr(0, at));
    rest.remove_prefix(at + fffc.size());
  }
  without.append(rest);
  return QString::fromStdString(tessaly::UnicodeText::trimmed(without));
}

bool showsStoredText(const tessaly::VorpStore::SearchHit& hit) {
  return !cleaned(hit.text).isEmpty();
}

// A message with neither text nor attachments still gets a bubble, so it does not vanish from the
// thread.
bool showsTextBubble(const tessaly::VorpStore::SearchHit& hit, size_t attachmentCount) {
  return showsStoredText(hit) || attachmentCount == 0;
}

QString accessibilityLabel(const tessaly::VorpStore::SearchHit& hit) {
  return hit.isFromMe ? QStringLiteral("You said") : QStringLiteral("They said");
}

QString accessibilitySummary(const tessaly::VorpStore::SearchHit& hit,
                             const std::vector<tessaly::VorpStore::AttachmentRef>& attachments) {
  // Absent parts are left out, so no stray separators appear. A text "Hi" with 2 attachments, no
  // date and 3 sources gives "Hi. 2 attachments. corroborated in 3 sources".
  QStringList parts;
  const QString text = cleaned(hit.text);
  if (!text.isEmpty()) parts << text;
  if (attachments.size() == 1) {
    QString one = QStringLiteral("1 attachment");
    if (attachments.front().originalFilename)
      one += QStringLiteral(": ") + QString::fromStdString(*attachments.front().originalFilename);
    parts << one;
  } else if (attachments.size() >= 2) {
    parts << QString::number(attachments.size()) + QStringLiteral(" attachments");
  }
  if (hit.date) parts << ReadingFormat::dateAndTime(*hit.date);
  if (hit.seenIn.size() >= 2) parts << QStringLiteral("corroborated in %1 sources").arg(hit.seenIn.size());
  if (parts.isEmpty()) return QStringLiteral("Empty message");
  return parts.join(QStringLiteral(". "));
}

QString tooltip(const tessaly::VorpStore::SearchHit& hit) {
  return hit.date ? ReadingFormat::dateAndTime(*hit.date) : QString();
}

QString detailTime(const tessaly::VorpStore::SearchHit& hit) {
  return hit.date ? ReadingFormat::timeOfDay(*hit.date) : QString();
}

bool isCorroborated(const tessaly::VorpStore::SearchHit& hit) {
  return hit.seenIn.size() >= 2;
}

QString corroborationTooltip(const tessaly::VorpStore::SearchHit& hit) {
  QStringList ids;
  for (const auto& id : hit.seenIn) ids << QString::fromStdString(id);
  // The count is filled in before the ids are appended, so a "%1" inside an id is left as it is.
  return QStringLiteral("Found in %1 sources: ").arg(hit.seenIn.size()) + ids.join(QStringLiteral(", "));
}

QString separator(const std::optional<tessaly::TimePoint>& date) {
  return date ? ReadingFormat::weekdayDate(*date) : QString();
}

}  // namespace penwold::MessageBubbleText
