#pragma once

#include <QString>

#include <string>

namespace penwold {

// A text of these screens as this platform shows it: the platform's words
// for places only macOS has, with a sentence that began with a capital
// letter still beginning with one ("macOS hides…" must not become "the
// system hides…" at the start of a subtitle or after a full stop).
QString shownText(const std::string& text);

}  // namespace penwold
