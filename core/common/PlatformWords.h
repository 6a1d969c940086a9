#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

// The one table of words for places and things only macOS has, used by the
// app and qxctl alike. The texts of the screens and commands are kept as
// they stand; where one sends the user somewhere that does not exist on
// Linux (System Settings panes, Finder, the Keychain, launchctl, an app
// bundle) or says "Mac" for the computer this program runs on, what reaches
// the user is the right-hand side from here. "Mac" stays where it names the
// Mac a copied Messages folder came from; file formats, keys and
// identifiers never pass through here.
namespace PlatformWords {

using Table = std::vector<std::pair<std::string, std::string>>;

// Whole texts that need more than a change of words: the text as the
// screens and commands know it, and what this platform shows instead.
const Table& wholeTexts();

// Words and passages inside longer texts, applied in this order (longer
// phrases first, so that a shorter one never cuts into a longer one).
const Table& phrases();

// The text as this platform shows it: the whole-text entry when there is
// one, else the text with every phrase replaced; a text that began with a
// capital letter still does. Texts that name no macOS place come back
// unchanged.
std::string text(std::string_view macText);

}  // namespace PlatformWords
}  // namespace tessaly
