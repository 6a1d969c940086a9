// qxctl export --dest <dir> --owner <name> --conversation <key>
//              --format json|csv|pdf --out <path> [--no-anchor]
//
// Exports one conversation and seals it. This build does not anchor seals at
// the seal server yet: every export is sealed as with --no-anchor.

#include <memory>
#include <optional>
#include <string>

#include "FileSystem.h"
#include "PlatformPaths.h"
#include "common/Path.h"
#include "common/TimePoint.h"
#include "common/UnicodeText.h"
#include "proof/AppVersion.h"
#include "proof/ConversationExporter.h"
#include "proof/Sealer.h"
#include "store/ContactDirectory.h"
#include "store/ContactOverrides.h"
#include "store/LayeredContactResolver.h"
#include "store/VorpStore.h"
#include "tool/Command.h"
#include "tool/FrameHelpers.h"

namespace tessaly::qxctl {
namespace {

class ExportCommand final : public Command {
 public:
  std::string_view name() const override { return "export"; }

  int execute(Invocation& run) override {
    const std::string root = run.requiredOption("--dest");
    const std::string owner = run.requiredOption("--owner");
    const std::string key = run.requiredOption("--conversation");
    const std::optional<ExportFormat> format =
        ExportFormats::fromRawValue(UnicodeText::lowercased(run.requiredOption("--format")));
    if (!format) run.printUsage();
    const std::string out = PlatformPaths::expandTilde(run.requiredOption("--out"));

    // Opening a missing store would create an empty one.
    const std::string archive = ownerArchivePath(root, owner);
    if (!FileSystem::exists(archive)) {
      run.printError(noArchiveDescription(owner, archive));
      return 1;
    }
    auto store = std::make_shared<VorpStore>(archive, VorpStore::OpenMode::inspect);
    // Names come only from what the archive holds: the tool never reads the
    // address book.
    auto resolver = std::make_shared<LayeredContactResolver>(ContactOverrides{}, ContactDirectory{},
                                                             ContactsAuthorization::notRequested);
    ConversationExporter exporter(store, owner, Path::join(Path::parent(archive), "attachments"), resolver,
                                  ExportTimeZone::current());
    exporter.pageSize = 2000;

    const std::string version = AppVersion::string();
    const ConversationExporter::Written written = exporter.write(key, *format, out, TimePoint::now(), version);
    const std::optional<std::string> head = Sealer::manifestHead(root, owner);
    const SealFile seal = Sealer::seal(out, written.bytes, *format, written.exported, head, version, TimePoint::now());

    run.print("Exported " + std::to_string(written.exported.messages.size()) + " message(s) to " + out +
              "\n  sha256:       " + seal.exportSha256 + "\n  seal:         " + SealFile::path(out) +
              "\n  manifestHead: " + seal.manifestHead.value_or("none (run `qxctl manifest` first to include one)") +
              "\n  anchor:       skipped (--no-anchor)\n\n" + std::string(Sealer::honestyCopy));
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> makeExportCommand() {
  return std::make_unique<ExportCommand>();
}

}  // namespace tessaly::qxctl
