#pragma once

#include <QList>
#include <QString>
#include <QTextLayout>

#include <utility>
#include <vector>

class QLabel;

namespace penwold {

// Emoji in message text, drawn from the colour emoji font. The text font
// (DejaVu Sans) has monochrome drawings of some emoji (😀 among them), which
// would win over any fallback; so the emoji of a text are found here and set
// in the colour font explicitly, by the drawing and the measuring alike.
namespace EmojiText {

inline constexpr const char* family = "Noto Color Emoji";

// Each emoji sequence as (start, length) in UTF-16 units, in order, with
// adjacent ones merged: a character shown as an emoji by default, or one
// asked for as an emoji (U+FE0F), with its modifiers, keycap, tags and the
// characters joined to it by U+200D.
std::vector<std::pair<int, int>> runs(const QString& text);

// The text as rich text for a label: escaped, line breaks and spaces kept,
// each emoji run in the colour font.
QString richText(const QString& text);

// Puts message text in a label: as rich text with its emoji in the colour
// font, or as plain text when it has none.
void show(QLabel& label, const QString& text);

// The same runs as layout formats, for measuring with QTextLayout.
QList<QTextLayout::FormatRange> formats(const QString& text);

}  // namespace EmojiText
}  // namespace penwold
