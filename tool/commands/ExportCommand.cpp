// qxctl export --dest <dir> --owner <name> --conversation <key>
//              --format json|csv|pdf --out <path> [--no-anchor]
//
// Exports one conversation, seals it and anchors the seal at the seal server,
// or queues the anchoring in pending-anchors.json for a later retry. A failed
// anchoring is no failure of the command: the seal stands without it. A
// failed anchoring that could not be queued is (exit 1), since nothing would
// ever retry it. A build that names no seal server says that no anchor will
// be added, and promises no retry.

#include "tool/commands/ExportCommand.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"
#include "common/TimePoint.h"
#include "common/UnicodeText.h"
#include "contacts/ContactDirectory.h"
#include "contacts/ContactOverrides.h"
#include "contacts/LayeredContactResolver.h"
#include "proof/AppVersion.h"
#include "proof/OutputGuard.h"
#include "proof/PendingAnchorStore.h"
#include "proof/SealAnchorClient.h"
#include "proof/SealedExport.h"
#include "proof/SealVerifier.h"
#include "proof/Sealer.h"
#include "settings/ArchiveLayout.h"
#include "tool/Command.h"
#include "tool/FrameHelpers.h"

namespace tessaly::qxctl {
namespace {

// What the app's export sheet and Health say of a build without a seal
// server.
constexpr std::string_view kNoSealServer =
    "this build names no seal server, so the seal has no anchor and none will be added";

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
    const std::string archive = ArchiveLayout(root).storePath(owner);
    if (!FileSystem::exists(archive)) {
      run.printError(noArchiveDescription(owner, archive));
      return 1;
    }

    SealedExport::Request request;
    request.destinationRoot = root;
    request.owner = owner;
    request.conversationKey = key;
    request.format = *format;
    request.exportPath = out;
    request.guarded = OutputGuard::Archive{root, {owner}, {}};
    // Names come only from what the archive holds: the tool never reads the
    // address book.
    request.resolver = std::make_shared<LayeredContactResolver>(ContactOverrides{}, ContactDirectory{},
                                                                ContactsAuthorization::notRequested);
    request.timeZone = ExportTimeZone::current();
    request.appVersion = AppVersion::string();
    // An export this command wrote has its seal beside it, naming its bytes;
    // any other file there (one saved over an export, as a viewer saves its
    // notes into a PDF) is replaced only with a word about it.
    std::optional<std::string> anotherFile;
    if (FileSystem::exists(out)) {
      if (!FileSystem::exists(SealFile::path(out))) {
        anotherFile = "no seal beside it";
      } else {
        try {
          if (SealVerifier::verify(out, std::nullopt, std::nullopt).verdict.asMismatch())
            anotherFile = "the seal beside it is of other bytes";
        } catch (const std::exception&) {
          anotherFile = "the seal beside it cannot be read";
        }
      }
    }
    request.whenWritten = [&] {
      if (anotherFile)
        run.warn("WARNING: replaced " + out + ", a file that was already there and that this command had not "
                 "written (" + *anotherFile + ")");
    };

    // The queue of anchorings to retry, in the settings folder.
    std::optional<PendingAnchorStore> queue;
    if (!run.hasFlag("--no-anchor")) queue.emplace(PlatformPaths::settingsFolder(), TimePoint::now);
    const SealedExport::Outcome exported =
        SealedExport::write(request, queue ? anchoring(*queue) : SealedExport::Anchoring());
    if (exported.refusal) {
      run.printError(*exported.refusal);
      return 1;
    }

    const SealFile& seal = exported.seal;
    std::string head = "none (run `qxctl manifest` first to include one)";
    if (seal.manifestHead)
      head = *seal.manifestHead;
    else if (exported.manifestHeadWithheld)
      head = "none (" + *exported.manifestHeadWithheld + ")";
    run.print("Exported " + std::to_string(exported.messages) + " message(s) to " + out +
              "\n  sha256:       " + seal.exportSha256 + "\n  seal:         " + exported.sealPath +
              "\n  manifestHead: " + head);
    if (exported.chats.size() > 1)
      run.print("  chats:        " + exportedChatsText(exported.chats, [](std::string_view identifier) {
                  return UnicodeText::printable(identifier);
                }));
    if (!exported.otherKeys.empty())
      run.print("  other keys:   " + otherKeysText(exported.otherKeys, [](std::string_view key) {
                  return UnicodeText::printable(key);
                }));
    std::optional<std::string> notRecorded;
    if (!exported.anchoring) {
      run.print("  anchor:       skipped (--no-anchor)");
    } else {
      notRecorded = printAnchoring(run, seal, *exported.anchoring, queue->path(), namesSealServer());
    }
    run.print("\n" + std::string(Sealer::proofCopy(seal.anchor && seal.anchor->verifiedLocally)));
    if (!notRecorded) return 0;
    // The export and its seal stand; only the later retry is lost, which the
    // user must hear about rather than trust a queue that holds nothing.
    run.printError(*notRecorded);
    return 1;
  }

 private:
  // At the seal server this build names, or into `queue`. Anchors on a
  // worker while this thread waits without a limit of its own: the client's
  // time limit ends a hanging request. The result comes back once, through
  // the future, after the worker is done with it.
  SealedExport::Anchoring anchoring(const PendingAnchorStore& queue) const {
    return [this, &queue](const std::string& sealPath, const SealFile& seal) {
      const SealAnchorClient client(anchoring_.baseURL, nullptr, anchoring_.publicKey, TimePoint::now,
                                    anchoring_.timeoutSeconds);
      std::future<PendingAnchorStore::AnchorResult> pending =
          std::async(std::launch::async, [&] { return queue.anchorOrDefer(sealPath, seal, client); });
      return pending.get();
    };
  }

  // Whether an anchor could ever be added: the build names a seal server
  // and a key its receipts are checked against. As the app, a build that
  // does not promises no retry.
  bool namesSealServer() const {
    const SealAnchorClient client(anchoring_.baseURL, nullptr, anchoring_.publicKey, TimePoint::now,
                                  anchoring_.timeoutSeconds);
    return !client.baseURL().empty() && client.checksReceipts();
  }

  // Prints the anchor line; returns the error when a failed anchoring could
  // not be queued.
  static std::optional<std::string> printAnchoring(Invocation& run, const SealFile& seal,
                                                   const SealedExport::AnchorOutcome& anchoring,
                                                   const std::string& queue, bool sealServerNamed) {
    if (!anchoring.problem) {
      run.print("  anchor:       ANCHORED " + seal.anchor->receivedAt + " id " + seal.anchor->id);
      return std::nullopt;
    }
    // Nothing will ever retry it, so no retry is promised, and none is lost
    // when the record could not be kept.
    if (!sealServerNamed) {
      run.print("  anchor:       not anchored: " + std::string(kNoSealServer));
      return std::nullopt;
    }
    const std::string& problem = *anchoring.problem;
    if (!anchoring.notRecorded) {
      run.print("  anchor:       not anchored (" + problem + "); recorded in " + queue + " for retry");
      return std::nullopt;
    }
    run.print("  anchor:       not anchored (" + problem + "); NOT recorded for retry");
    return "the anchor was not recorded in " + queue + " for retry: " + *anchoring.notRecorded +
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
