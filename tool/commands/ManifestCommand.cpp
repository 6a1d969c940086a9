// qxctl manifest --dest <dir> --owner <name> [--verify] [--json]
//
// Writes the hash chain over the owner's messages, or with --verify walks the
// archive against it and says whether anything changed, and where first.

#include <memory>
#include <optional>
#include <string>

#include "platform/FileSystem.h"
#include "common/Iso8601.h"
#include "common/Json.h"
#include "common/UnicodeText.h"
#include "proof/ManifestHistory.h"
#include "proof/VorpManifest.h"
#include "settings/ArchiveLayout.h"
#include "store/VorpStore.h"
#include "tool/Command.h"
#include "tool/FrameHelpers.h"

namespace tessaly::qxctl {
namespace {

using Verdict = VorpManifest::VerificationResult::Verdict;

// "2024-03-05 14:07:09 +0000": how the verdict line writes generatedAt.
std::string generatedAtText(TimePoint t) {
  std::string text = Iso8601::format(t);
  text[10] = ' ';
  text.pop_back();
  return text + " +0000";
}

std::string verdictLines(const VorpManifest::VerificationResult& r, const VorpManifest::File& manifest) {
  const std::string mc = std::to_string(r.manifestCount);
  const std::string vc = std::to_string(r.vorpCount);
  switch (r.verdict) {
    case Verdict::valid:
      return "INTACT \xE2\x80\x94 all " + std::to_string(r.messagesChecked) + " messages hash to the " +
             "manifest generated " + generatedAtText(manifest.generatedAt) + ".";
    case Verdict::extended:
      // The newer messages are outside the chain: nothing here vouches for
      // them, nor says how they came.
      return "INTACT \xE2\x80\x94 every one of the " + mc + " messages the " + "manifest covers is unchanged.\n" +
             std::to_string(r.vorpCount - r.manifestCount) + " message(s) have been " +
             "archived since. This manifest does not cover them and says nothing about them.";
    case Verdict::truncated: {
      const std::string head =
          "TRUNCATED \xE2\x80\x94 the archive holds " + vc + " messages but " + "the manifest covers " + mc + ".\n";
      if (r.messagesUncompared == 0)
        return head + "Everything still present matches, so message(s) were removed from the END of the archive.";
      // Messages compared with nothing vouch for nothing: neither that they
      // are unchanged nor where the missing ones were.
      return head +
             (r.messagesUncompared == r.vorpCount ? std::string("The")
                                                  : std::to_string(r.messagesUncompared) + " of the") +
             " messages still present could not be compared with the manifest: it holds no digest for them. " +
             "Whether they are unchanged, and where message(s) were removed, is not known.";
    }
    case Verdict::broken: {
      std::string text = "BROKEN \xE2\x80\x94 the archive has changed since the manifest was made.";
      if (r.divergence) {
        text += "\n  first divergence at position " + std::to_string(r.divergence->position);
        if (!r.divergence->guid.empty()) text += ", message guid " + r.divergence->guid;
        // What was expected is read from the file.
        text += "\n  expected " + UnicodeText::commentSafe(r.divergence->expectedHash);
        text += "\n  actual   " + r.divergence->actualHash;
      }
      text += "\n  manifest covers " + mc + " messages; " + "the vorp now holds " + vc + ".";
      return text;
    }
    case Verdict::unsupported:
      return "CANNOT CHECK \xE2\x80\x94 " + r.reason.value_or("unknown reason");
  }
  return {};
}

// Which manifest the verdict is about: a manifest cut back by hand or an
// older one put back gives a verdict as good as the real one's, and only
// its date and head tell them apart. The head is text from the file.
std::string checkedLine(const VorpManifest::File& manifest) {
  return "  checked against the manifest generated " + generatedAtText(manifest.generatedAt) + ", chain head " +
         (manifest.chainHead.empty() ? std::string("(none: it covers no messages)")
                                     : UnicodeText::commentSafe(manifest.chainHead));
}

Json resultJson(const VorpManifest::VerificationResult& r, const VorpManifest::File& manifest) {
  Json j = Json::object();
  j["chainHead"] = manifest.chainHead;
  j["generatedAt"] = Iso8601::format(manifest.generatedAt);
  if (r.divergence) {
    Json d = Json::object();
    d["position"] = r.divergence->position;
    d["guid"] = r.divergence->guid;
    d["expectedHash"] = r.divergence->expectedHash;
    d["actualHash"] = r.divergence->actualHash;
    j["divergence"] = d;
  } else {
    j["divergence"] = nullptr;
  }
  j["manifestCount"] = r.manifestCount;
  j["messagesChecked"] = r.messagesChecked;
  j["reason"] = r.reason ? Json(*r.reason) : Json(nullptr);
  j["verdict"] = VorpManifest::rawValue(r.verdict);
  j["vorpCount"] = r.vorpCount;
  return j;
}

class ManifestCommand final : public Command {
 public:
  std::string_view name() const override { return "manifest"; }

  int execute(Invocation& run) override {
    const std::string root = run.requiredOption("--dest");
    const std::string owner = run.requiredOption("--owner");

    const std::string archive = ArchiveLayout(root).storePath(owner);
    if (!FileSystem::exists(archive)) {
      run.printError(noArchiveDescription(owner, archive));
      return 1;
    }
    VorpStore store(archive, VorpStore::OpenMode::inspect);
    const std::string manifestPath = VorpManifest::path(root, owner);

    if (!run.hasFlag("--verify")) {
      // Owners whose folder names meet ("a/b" and "a_b") share one folder:
      // a manifest written there for one would stand over the other's, or
      // vouch for the other's messages.
      if (const std::optional<std::string> refused = VorpManifest::writeRefusal(store, archive, manifestPath, owner)) {
        run.printError(*refused);
        return 1;
      }
      // A manifest the archive no longer matches is the only record of what
      // it held before the change: it is kept, and the user told, rather
      // than blessed over without a word.
      std::optional<std::string> kept;
      try {
        kept = ManifestHistory::keepUnmatched(store, root, owner, TimePoint::now());
      } catch (const std::exception& e) {
        run.printError(std::string("could not keep the earlier manifest, so it was not replaced: ") + e.what());
        return 1;
      }
      const VorpManifest::File manifest = VorpManifest::generate(store, owner, TimePoint::now(),
                                                                 VorpManifest::defaultCheckpointInterval);
      VorpManifest::write(manifest, manifestPath);
      run.print("Manifest written to " + manifestPath + "\n  algorithm:   " + manifest.algorithm + " (format v" +
                std::to_string(manifest.formatVersion) + ")\n  messages:    " +
                std::to_string(manifest.messageCount) + "\n  attachments: " +
                std::to_string(manifest.vorpAttachmentCount) + " (rows; bytes are verified " +
                "separately by `qxctl verify`)\n  chain head:  " + manifest.chainHead + "\n\n" + manifest.caveat +
                "\nTo prove WHEN this archive existed, give the chain head above to a third party at a known time. "
                "This tool cannot establish that by itself." +
                (kept ? "\n\nNote: " + *kept + "." : std::string()));
      return 0;
    }

    const std::optional<VorpManifest::File> manifest = VorpManifest::read(manifestPath);
    if (!manifest) {
      run.printError("no manifest at " + manifestPath + " \xE2\x80\x94 nothing to verify. " +
                     "Run `qxctl manifest --dest " + root + " --owner " + owner + "` first.");
      return 1;
    }
    // Owners whose folder names meet share one file: a manifest of the other
    // owner vouches for nothing of this one.
    if (std::optional<std::string> other = VorpManifest::ownerMismatch(*manifest, owner)) {
      run.printError(*other);
      return 1;
    }
    const VorpManifest::VerificationResult result = VorpManifest::verify(store, *manifest);
    if (run.hasFlag("--json")) {
      run.printJson(resultJson(result, *manifest));
    } else {
      // This build's own caveat: what the file says of itself is not shown
      // as the verifier's word.
      run.print(verdictLines(result, *manifest) + "\n" + checkedLine(*manifest) + "\n\n" +
                std::string(VorpManifest::standardCaveat));
    }
    return result.isIntact() ? 0 : 1;
  }
};

}  // namespace

std::unique_ptr<Command> makeManifestCommand() {
  return std::make_unique<ManifestCommand>();
}

}  // namespace tessaly::qxctl
