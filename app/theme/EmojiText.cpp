/*
 * Finds the emoji sequences of a text and marks them for the colour font, as HTML for labels or as
 * format ranges for text layouts. Both outputs start from runs(), so drawing and measuring agree
 * on where an emoji begins and ends. runs() decides on whole code points but reports UTF-16
 * offsets, the unit QString and QTextLayout count in.
 */
#include "app/theme/EmojiText.h"

#include <unicode/uchar.h>

#include <QLabel>
#include <QStringList>
#include <QTextCharFormat>

namespace penwold::EmojiText {
namespace {

constexpr char32_t kVariationEmoji = 0xFE0F;
constexpr char32_t kJoiner = 0x200D;
constexpr char32_t kKeycap = 0x20E3;

bool has(char32_t c, UProperty property) { return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0; }

// Characters that belong to the emoji before them.
bool extends(char32_t c) {
  // U+E0020 to U+E007F are the tag characters, which spell out flags such as Scotland's after a
  // black flag.
  return c == kVariationEmoji || c == kKeycap || (c >= 0xE0020 && c <= 0xE007F) || has(c, UCHAR_EMOJI_MODIFIER);
}

struct CodePoint {
  char32_t value;
  int start;   // UTF-16 offset
  int length;  // UTF-16 units
};

// Keeps the UTF-16 position of each code point: "a😀" gives a at 0 with length 1 and the emoji at 1
// with length 2. A lone surrogate becomes an entry of its own, so the entries cover the text
// without gaps.
std::vector<CodePoint> codePoints(const QString& text) {
  std::vector<CodePoint> out;
  for (int i = 0; i < text.size();) {
    const int length = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
    const char32_t value =
        length == 2 ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : static_cast<char32_t>(text.at(i).unicode());
    out.push_back({value, i, length});
    i += length;
  }
  return out;
}

}  // namespace

std::vector<std::pair<int, int>> runs(const QString& text) {
  const std::vector<CodePoint> points = codePoints(text);
  std::vector<std::pair<int, int>> out;
  for (size_t i = 0; i < points.size();) {
    const char32_t c = points[i].value;
    const bool next = i + 1 < points.size();
    // Digits, # and * also have the Emoji property, so that property alone is not enough: a plain
    // "1" stays text, while "1" followed by U+FE0F or U+20E3 starts an emoji.
    const bool startsEmoji =
        has(c, UCHAR_EMOJI_PRESENTATION) ||
        (has(c, UCHAR_EMOJI) && next && (points[i + 1].value == kVariationEmoji || points[i + 1].value == kKeycap));
    if (!startsEmoji) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    // Takes extenders and joined emoji in turn, so a joined character may bring its own modifiers.
    // Man, U+200D, woman is 2 + 1 + 2 = 5 units in one run. A joiner with no emoji after it ends
    // the run and stays outside.
    for (;;) {
      if (end < points.size() && extends(points[end].value)) {
        ++end;
      } else if (end + 1 < points.size() && points[end].value == kJoiner && has(points[end + 1].value, UCHAR_EMOJI)) {
        end += 2;
      } else {
        break;
      }
    }
    const int start = points[i].start;
    const int stop = points[end - 1].start + points[end - 1].length;
    // Merging also keeps a flag whole: its two regional indicators are found as separate emoji,
    // (0, 2) and (2, 2), and become (0, 4). Split over two spans they could not combine into one
    // flag.
    if (!out.empty() && out.back().first + out.back().second == start)
      out.back().second = stop - out.back().first;
    else
      out.emplace_back(start, stop - start);
    i = end;
  }
  return out;
}

QString richText(const QString& text) {
  const auto escaped = [](const QString& part) {
    // Escaping has to come before the line breaks are replaced, or the inserted <br> would itself
    // be escaped and shown as text.
    return part.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  };
  QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
  int at = 0;
  for (const auto& [start, length] : runs(text)) {
    html += escaped(text.mid(at, start - at));
    html += QStringLiteral("<span style=\"font-family:'") + QLatin1String(family) + QStringLiteral("'\">") +
            escaped(text.mid(start, length)) + QStringLiteral("</span>");
    at = start + length;
  }
  html += escaped(text.mid(at)) + QStringLiteral("</span>");
  return html;
}

void show(QLabel& label, const QString& text) {
  const bool emoji = !runs(text).empty();
  // The format is set on every call, because a reused label may have held the other kind and
  // automatic detection could read message text such as "<b>" as markup.
  label.setTextFormat(emoji ? Qt::RichText : Qt::PlainText);
  label.setText(emoji ? richText(text) : text);
}

QList<QTextLayout::FormatRange> formats(const QString& text) {
  QList<QTextLayout::FormatRange> out;
  QTextCharFormat emoji;
  // Only the family is set, so size and weight still come from the layout's own font.
  emoji.setFontFamilies(QStringList{QLatin1String(family)});
  for (const auto& [start, length] : runs(text)) out.append({start, length, emoji});
  return out;
}

}  // namespace penwold::EmojiText
