// qxctl link-inspect --code <code|->
//
// What a link code would do, without applying it. Shows where it points and
// whether it carries credentials, never the credentials, the key or the
// recovery phrase themselves. The code is a credential: "-" reads it from
// standard input (not echoed on a terminal), so it never sits in the
// process list, where any other process could read it; a code typed on the
// command line is warned about. Every field taken from the code is printed
// with its invisible characters escaped: a hostile code must not be able
// to write report lines of its own, nor make a name display as another.

#include <optional>
#include <string>
#include <utility>

#include "backup/LinkCode.h"
#include "common/PlatformWords.h"
#include "common/UnicodeText.h"
#include "tool/commands/KeyCommands.h"

namespace tessaly::qxctl {
namespace {

using UnicodeText::printable;

class LinkInspectCommand final : public Command {
 public:
  explicit LinkInspectCommand(SecretLineReader read) : read_(std::move(read)) {}

  std::string_view name() const override { return "link-inspect"; }

  int execute(Invocation& run) override {
    SecretText code{run.requiredOption("--code")};
    resolveSecretOption(run, read_, "--code", "Link code: ", code.text);
    const LinkCode::Payload payload = LinkCode::decode(*code.text);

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
