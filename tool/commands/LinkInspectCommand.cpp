// qxctl link-inspect --code <code|->
//
// What a link code would do, without applying it. Shows where it points and
// whether it carries credentials, never the credentials, the key or the
// recovery phrase themselves. The code is a credential: "-" reads it from
// standard input (not echoed on a terminal), so it never sits in the
// process list, where any other process could read it. Every field taken
// from the code is printed with its invisible characters escaped: a hostile
// code must not be able to write report lines of its own, nor make a name
// display as another.

#include <string.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "backup/LinkCode.h"
#include "common/PlatformWords.h"
#include "common/UnicodeText.h"
#include "tool/commands/KeyCommands.h"

namespace tessaly::qxctl {
namespace {

// The code point of the well-formed UTF-8 sequence at `i` and its length in
// bytes; nothing for a byte that starts no such sequence.
std::optional<std::pair<char32_t, size_t>> codePointAt(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0x80) return std::make_pair(char32_t{lead}, size_t{1});
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, c = lead & 0x1fu, least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, c = lead & 0x0fu, least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, c = lead & 0x07u, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0u) != 0x80u) return std::nullopt;
    c = (c << 6) | (next & 0x3fu);
  }
  if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return std::nullopt;
  return std::make_pair(c, length);
}

// Characters that show nothing yet change how the text around them is shown
// (controls, format characters such as direction overrides, zero-width
// characters and the byte order mark, line and paragraph separators) are
// escaped: each could make a field display as another name, or start a
// report line of its own. Below U+0080 as "\xNN", up to U+FFFF as "\uNNNN",
// above as "\UNNNNNNNN"; a backslash is doubled so that an escape in the
// output is always ours.
std::string printable(std::string_view text) {
  std::string out;
  char buffer[16];
  for (size_t i = 0; i < text.size();) {
    const auto at = codePointAt(text, i);
    if (!at) {
      out.push_back(text[i++]);  // not UTF-8: shown as it is, it changes no layout
      continue;
    }
    const auto [c, length] = *at;
    if (UnicodeText::isInvisibleControl(c)) {
      const unsigned value = static_cast<unsigned>(c);
      if (c < 0x80)
        std::snprintf(buffer, sizeof buffer, "\\x%02x", value);
      else if (c <= 0xffff)
        std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
      else
        std::snprintf(buffer, sizeof buffer, "\\U%08x", value);
      out += buffer;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

class LinkInspectCommand final : public Command {
 public:
  explicit LinkInspectCommand(SecretLineReader read) : read_(std::move(read)) {}

  std::string_view name() const override { return "link-inspect"; }

  int execute(Invocation& run) override {
    std::string code = run.requiredOption("--code");
    if (code == "-") {
      std::optional<std::string> line = read_("Link code: ");
      if (!line) throw std::runtime_error("no value for --code on standard input");
      code = std::move(*line);
    }
    const LinkCode::Payload payload = LinkCode::decode(code);
    explicit_bzero(code.data(), code.size());

    std::string report = "LINK CODE (valid)\n";
    report += "  format version : " + std::to_string(payload.version) + "\n";
    report += "  destination    : " + printable(payload.destinationKind) + "\n";
    if (payload.bucket) report += "  bucket         : " + printable(*payload.bucket) + "\n";
    if (payload.region) report += "  region         : " + printable(*payload.region) + "\n";
    if (payload.endpoint) report += "  endpoint       : " + printable(*payload.endpoint) + "\n";
    report += std::string("  credentials    : ") + (payload.accessKeyID ? "present (not shown)" : "none") + "\n";
    report += "  encryption key : present (not shown)\n";
    report += "  archive        : " + (payload.ownerHint ? printable(*payload.ownerHint) : "not specified") + "\n";
    report += "\n";
    report += "Joining would configure that destination, restore that key, and\n";
    report += PlatformWords::text("archive this Mac into ") +
              (payload.ownerHint ? "the \"" + printable(*payload.ownerHint) + "\" archive"
                                 : std::string("an archive you choose")) +
              ".";
    run.print(report);
    return 0;
  }

 private:
  SecretLineReader read_;
};

}  // namespace

std::unique_ptr<Command> makeLinkInspectCommand(SecretLineReader read) {
  return std::make_unique<LinkInspectCommand>(std::move(read));
}

}  // namespace tessaly::qxctl
