/*
 * Maps the reading screens' roles to Theme fonts and tints and to Symbols icons, holding no values
 * of its own apart from one opacity and one weight. A change in Theme therefore reaches these
 * screens unless it concerns those two.
 */
#include "app/theme/ReadingStyle.h"

#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"

namespace penwold::ReadingStyle {

QFont body() { return Theme::font(Theme::TextStyle::body); }
QFont callout() { return Theme::font(Theme::TextStyle::callout); }
QFont caption() { return Theme::font(Theme::TextStyle::caption); }
QFont caption2() { return Theme::font(Theme::TextStyle::caption2); }
QFont caption2Medium() { return Theme::font(Theme::TextStyle::caption2, QFont::Medium); }
QFont title3() { return Theme::font(Theme::TextStyle::title3); }
QFont monospacedCallout() { return Theme::monospacedFont(Theme::TextStyle::callout); }

QColor accent() { return Theme::color(Theme::Tint::accent); }
// The opacity multiplies the tint's own alpha: 0x2e is about 0.18, times 0.45 gives about 0.08, a
// very faint fill.
QColor quaternaryFill() { return Theme::color(Theme::Tint::quaternary, 0.45); }
QColor secondaryText() { return Theme::color(Theme::Tint::secondary); }
QColor errorText() { return Theme::color(Theme::Tint::red); }

QIcon symbol(const QString& name) { return Symbols::icon(name, Theme::Tint::secondary); }

}  // namespace penwold::ReadingStyle
