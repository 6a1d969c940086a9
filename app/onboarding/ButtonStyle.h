#pragma once

class QPushButton;

namespace penwold {

// How these screens draw their buttons beyond Qt's defaults.
namespace ButtonStyle {

// The prominent (primary) button: filled with the accent colour, white
// text, greyed while disabled.
void prominent(QPushButton& button);

}  // namespace ButtonStyle
}  // namespace penwold
