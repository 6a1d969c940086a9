// qxctl link-inspect --code <code>
//
// What a link code would do, without applying it. Shows where it points and
// whether it carries credentials, never the credentials, the key or the
// recovery phrase themselves.

#include <string>

#include "backup/LinkCode.h"
#include "common/PlatformWords.h"
#include "tool/commands/KeyCommands.h"

namespace tessaly::qxctl {
namespace {

class LinkInspectCommand final : public Command {
 public:
  std::string_view name() const override { return "link-inspect"; }

  int execute(Invocation& run) override {
    const std::string code = run.requiredOption("--code");
    const LinkCode::Payload payload = LinkCode::decode(code);

    std::string report = "LINK CODE (valid)\n";
    report += "  format version : " + std::to_string(payload.version) + "\n";
    report += "  destination    : " + payload.destinationKind + "\n";
    if (payload.bucket) report += "  bucket         : " + *payload.bucket + "\n";
    if (payload.region) report += "  region         : " + *payload.region + "\n";
    if (payload.endpoint) report += "  endpoint       : " + *payload.endpoint + "\n";
    report += std::string("  credentials    : ") + (payload.accessKeyID ? "present (not shown)" : "none") + "\n";
    report += "  encryption key : present (not shown)\n";
    report += "  archive        : " + payload.ownerHint.value_or("not specified") + "\n";
    report += "\n";
    report += "Joining would configure that destination, restore that key, and\n";
    report +=
        PlatformWords::text("archive this Mac into ") +
        (payload.ownerHint ? "the \"" + *payload.ownerHint + "\" archive" : std::string("an archive you choose")) +
        " .";
    run.print(report);
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> makeLinkInspectCommand() {
  return std::make_unique<LinkInspectCommand>();
}

}  // namespace tessaly::qxctl
