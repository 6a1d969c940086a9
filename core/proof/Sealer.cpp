#include "proof/Sealer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <set>

#include "platform/FileSystem.h"
#include "common/Path.h"
#include "common/PlatformError.h"
#include "common/UnicodeText.h"
#include "proof/ConversationExporter.h"
#include "proof/ExportError.h"
#include "proof/VorpManifest.h"

namespace tessaly::Sealer {

SealFile seal(const std::string& exportPath, std::string_view bytes, ExportFormat format,
              const ConversationExport& conversation, const std::optional<std::string>& manifestHead,
              const std::string& appVersion, TimePoint now) {
  SealFile s;
  s.file = Path::lastComponent(exportPath);
  s.exportSha256 = ConversationExporter::sha256Hex(bytes);
  s.format = format;
  s.messageCount = static_cast<int64_t>(conversation.messages.size());
  if (const auto from = conversation.from()) s.rangeFrom = ConversationExporter::iso(*from);
  if (const auto to = conversation.to()) s.rangeTo = ConversationExporter::iso(*to);
  s.manifestHead = manifestHead;
  s.sealedAt = ConversationExporter::iso(now);
  s.appVersion = appVersion;
  s.write(SealFile::path(exportPath));
  return s;
}

void prepareExport(const std::string& exportPath) {
  const std::string name = Path::lastComponent(exportPath);
  if (!UnicodeText::isValidUtf8(name)) throw ExportError::unsealableName(name);
  const std::string sealPath = SealFile::path(exportPath);
  FileSystem::removeLeftoverTemporaries(exportPath);
  FileSystem::removeLeftoverTemporaries(sealPath);
  if (::unlink(sealPath.c_str()) != 0) {
    const int error = errno;
    if (error == ENOENT) return;
    // A read-only file system refuses the removal before it looks for the
    // file: with no seal there, what failed is writing in the folder.
    struct stat st {};
    if (::lstat(sealPath.c_str(), &st) != 0 && errno == ENOENT)
      throw PlatformError("could not write " + exportPath, error);
    throw PlatformError("could not remove the earlier seal " + sealPath + " before replacing its export", error);
  }
  // On the disk before the export is replaced: otherwise a power cut could
  // bring back the old seal beside the new export.
  FileSystem::syncFolder(Path::parent(sealPath));
}

std::string_view proofCopy(bool anchorVerified) { return anchorVerified ? honestyCopy : unanchoredCopy; }

CheckedHead checkedManifestHead(VorpStore& store, const std::string& destinationRoot, const std::string& owner,
                                const ConversationExport& exported) {
  using Verdict = VorpManifest::VerificationResult::Verdict;
  CheckedHead checked;
  try {
    const std::optional<VorpManifest::File> manifest = VorpManifest::read(VorpManifest::path(destinationRoot, owner));
    if (!manifest) return checked;
    if (std::optional<std::string> other = VorpManifest::ownerMismatch(*manifest, owner)) {
      checked.withheld = std::move(other);
      return checked;
    }
    // The archive's messages past the manifest's last are in no chain a
    // third party holds: an export holding one of them is not bound by the
    // head. Matched by the guid as the export writes it.
    std::set<std::string, std::less<>> exportedGuids;
    for (const ExportedMessage& m : exported.messages) exportedGuids.insert(m.guid);
    int64_t exportedUncovered = 0;
    const VorpManifest::VerificationResult result =
        VorpManifest::verify(store, *manifest, [&](std::string_view guid) {
          const bool held = UnicodeText::isValidUtf8(guid)
                                ? exportedGuids.find(guid) != exportedGuids.end()
                                : exportedGuids.count(UnicodeText::withReplacementCharacters(guid)) > 0;
          if (held) ++exportedUncovered;
        });
    const std::string covered = std::to_string(result.manifestCount);
    switch (result.verdict) {
      case Verdict::valid: checked.head = manifest->chainHead; break;
      case Verdict::extended:
        if (exportedUncovered == 0)
          checked.head = manifest->chainHead;
        else
          checked.withheld = "the export holds " + std::to_string(exportedUncovered) +
                             " message(s) archived since its manifest was made" + std::string(kNewManifestCoversThem);
        break;
      case Verdict::broken:
        checked.withheld = "the archive has changed since its manifest was made";
        if (result.divergence)
          *checked.withheld += ": first difference at position " + std::to_string(result.divergence->position);
        break;
      case Verdict::truncated:
        // Where the missing messages were is known only when every message
        // still present was compared with the manifest.
        checked.withheld =
            (result.messagesUncompared == 0
                 ? std::string("messages were removed from the end of the archive since its manifest was made")
                 : std::string("messages were removed from the archive since its manifest was made, and the ones "
                               "still present could not be compared with it (it holds no digest for them)")) +
            ": it holds " + std::to_string(result.vorpCount) + ", the manifest covers " + covered;
        break;
      case Verdict::unsupported:
        checked.withheld = "its manifest is of format version " + std::to_string(manifest->formatVersion) +
                           ", which this build cannot check";
        break;
    }
  } catch (const std::exception& e) {
    checked.head.reset();
    checked.withheld = std::string("its manifest could not be checked: ") + e.what();
  }
  return checked;
}

}  // namespace tessaly::Sealer
