#pragma once

#include <string_view>

namespace tessaly::qxctl {

// The one fixed help text of the tool: every subcommand's synopsis in a
// fixed order, with the paragraphs that explain the ones whose behaviour
// surprises. Printed (with a final line feed) for any command line the tool
// does not accept.
namespace UsageText {

// Without the final line feed, in this platform's words (PlatformWords).
std::string_view text();

}  // namespace UsageText
}  // namespace tessaly::qxctl
