// qxctl export --dest <dir> --owner <name> --conversation <key>
//              --format json|csv|pdf --out <path> [--no-anchor]
//
// Exports one conversation, seals it and anchors the seal at the seal server,
// or queues the anchoring in pending-anchors.json for a later retry. A failed
// anchoring is no failure of the command: the seal stands without it. A
// failed anchoring that could not be queued is (exit 1), since nothing would
// ever retry it.

#include "tool/commands/ExportCommand.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"
#include "common/Path.h"
#include "common/TimePoint.h"
#include "common/UnicodeText.h"
#include "contacts/ContactDirectory.h"
#include "contacts/ContactOverrides.h"
#include "contacts/LayeredContactResolver.h"
#include "proof/AppVersion.h"
#include "proof/ConversationExporter.h"
#include "proof/OutputGuard.h"
#include "proof/PendingAnchorStore.h"
#include "proof/SealAnchorClient.h"
#include "proof/Sealer.h"
#include "store/VorpStore.h"
#include "tool/Command.h"
#include "tool/FrameHelpers.h"

namespace tessaly::qxctl {
namespace {

class ExportCommand final : public Command {
 public:
  explicit ExportCommand(ExportAnchoring anchoring) : anchoring_(std::move(anchoring)) {}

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
    // The export and its seal go where the user says, but never over the
    // archive, its status or manifest, a source list or anything else this
    // system stores.
    if (const std::optional<std::string> refused =
            OutputGuard::exportRefusal(out, OutputGuard::Archive{root, {owner}, {}})) {
      run.printError(*refused);
      return 1;
    }
    // An export this command wrote has its seal beside it; any other file
    // there is replaced only with a word about it.
    const bool replacesAnotherFile = FileSystem::exists(out) && !FileSystem::exists(SealFile::path(out));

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
    if (replacesAnotherFile)
      run.warn("WARNING: replaced " + out + ", a file that was already there and that this command had not written "
               "(no seal beside it)");
    const std::optional<std::string> head = Sealer::manifestHead(root, owner);
    const SealFile seal = Sealer::seal(out, written.bytes, *format, written.exported, head, version, TimePoint::now());

    const std::string sealPath = SealFile::path(out);

    run.print("Exported " + std::to_string(written.exported.messages.size()) + " message(s) to " + out +
              "\n  sha256:       " + seal.exportSha256 + "\n  seal:         " + sealPath +
              "\n  manifestHead: " + seal.manifestHead.value_or("none (run `qxctl manifest` first to include one)"));
    std::optional<std::string> notRecorded;
    if (run.hasFlag("--no-anchor")) {
      run.print("  anchor:       skipped (--no-anchor)");
    } else {
      notRecorded = anchor(run, sealPath, seal);
    }
    run.print("\n" + std::string(Sealer::honestyCopy));
    if (!notRecorded) return 0;
    // The export and its seal stand; only the later retry is lost, which the
    // user must hear about rather than trust a queue that holds nothing.
    run.printError(*notRecorded);
    return 1;
  }

 private:
  // Anchors on a worker while this thread waits without a limit of its own:
  // the client's time limit ends a hanging request. The result comes back
  // once, through the future, after the worker is done with it. Prints the
  // anchor line; returns the error when a failed anchoring could not be
  // queued.
  std::optional<std::string> anchor(Invocation& run, const std::string& sealPath, const SealFile& seal) const {
    const PendingAnchorStore store(PlatformPaths::settingsFolder(), TimePoint::now);
    const SealAnchorClient client(anchoring_.baseURL, nullptr, anchoring_.publicKey, TimePoint::now,
                                  anchoring_.timeoutSeconds);
    std::future<PendingAnchorStore::AnchorResult> pending =
        std::async(std::launch::async, [&] { return store.anchorOrDefer(sealPath, seal, client); });
    const PendingAnchorStore::AnchorResult result = pending.get();
    if (result.seal.anchor) {
      run.print("  anchor:       ANCHORED " + result.seal.anchor->receivedAt + " id " + result.seal.anchor->id);
      return std::nullopt;
    }
    const std::string problem = result.problem.value_or("unknown");
    if (!result.notRecorded) {
      run.print("  anchor:       not anchored (" + problem + "); recorded in " + store.path() + " for retry");
      return std::nullopt;
    }
    run.print("  anchor:       not anchored (" + problem + "); NOT recorded for retry");
    return "the anchor was not recorded in " + store.path() + " for retry: " + *result.notRecorded +
           "; the export and its seal are kept";
  }

  ExportAnchoring anchoring_;
};

}  // namespace

std::unique_ptr<Command> makeExportCommand(ExportAnchoring anchoring) {
  return std::make_unique<ExportCommand>(std::move(anchoring));
}

std::unique_ptr<Command> makeExportCommand() {
  return makeExportCommand(ExportAnchoring{});
}

}  // namespace tessaly::qxctl
