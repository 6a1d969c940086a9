// qxctl link-inspect --code <code|->
//
// What a link code would do, without applying it. Shows where it points and
// whether it carries credentials, never the credentials, the key or the
// recovery phrase themselves. The code is a credential: "-" reads it from
// standard input (not echoed on a terminal), so it never sits in the
// process list, where any other process could read it. Every field taken
// from the code is printed with its control characters escaped: a hostile
// code must not be able to write report lines of its own.

#include <string.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "backup/LinkCode.h"
#include "common/PlatformWords.h"
#include "tool/commands/KeyCommands.h"

namespace tessaly::qxctl {
namespace {

// Characters that change how the text around them is shown: the explicit
// direction embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069), which can make an owner hint display as another name, and
// the line and paragraph separators (U+2028, U+2029), which start a line of
// their own. Each is three UTF-8 bytes, E2 80 or E2 81 and one more.
bool isLayoutControl(std::string_view text, size_t i) {
  if (i + 2 >= text.size() || static_cast<unsigned char>(text[i]) != 0xe2) return false;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  const auto third = static_cast<unsigned char>(text[i + 2]);
  if (second == 0x80) return third >= 0xa8 && third <= 0xae;  // U+2028-U+202E
  if (second == 0x81) return third >= 0xa6 && third <= 0xa9;  // U+2066-U+2069
  return false;
}

// C0 controls, DEL and C1 controls (as UTF-8) become "\xNN" or "\u00NN", the
// layout controls above "\u20NN"; a backslash is doubled so that an escape
// in the output is always ours.
std::string printable(std::string_view text) {
  std::string out;
  char buffer[8];
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += buffer;
      ++i;
    } else if (isLayoutControl(text, i)) {
      const unsigned codePoint = 0x2000u + ((static_cast<unsigned char>(text[i + 1]) & 0x3fu) << 6) +
                                 (static_cast<unsigned char>(text[i + 2]) & 0x3fu);
      std::snprintf(buffer, sizeof buffer, "\\u%04x", codePoint);
      out += buffer;
      i += 2;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.push_back(static_cast<char>(c));
    }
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
