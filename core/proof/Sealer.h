#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/TimePoint.h"
#include "proof/ConversationExport.h"
#include "proof/ExportFormat.h"
#include "proof/SealFile.h"
#include "store/VorpStore.h"

namespace tessaly {

// Seals exports: the seal file beside an export binds its bytes, what it
// holds and the owner's manifest head at that moment.
namespace Sealer {

// Shown wherever a seal is presented.
inline constexpr std::string_view honestyCopy =
    "The seal proves this file has not changed since it was sealed, and when it was sealed. It does not prove the "
    "messages were complete or true at that time.";

// The same for a seal without an anchor that checks out: the seal file is
// not signed, so it shows only that the file matches it.
inline constexpr std::string_view unanchoredCopy =
    "The file matches its seal. The seal is not signed: someone able to edit the file could have rewritten the seal "
    "to match it, and the time it gives is this computer's own clock. It does not prove the messages were complete "
    "or true at that time.";

// What a shown seal proves: honestyCopy for an anchor that checked out,
// unanchoredCopy otherwise.
std::string_view proofCopy(bool anchorVerified);

// Seals the export whose `bytes` were just written to `exportPath`: hashes
// those bytes (not a re-read of the file), writes the seal atomically at
// SealFile::path(exportPath) and returns it. A write failure passes through.
SealFile seal(const std::string& exportPath, std::string_view bytes, ExportFormat format,
              const ConversationExport& conversation, const std::optional<std::string>& manifestHead,
              const std::string& appVersion, TimePoint now);

// Readies `exportPath` for a new export, before its bytes are written there:
// refuses a file name that is not UTF-8 (ExportError unsealableName), which
// no seal can record in a form that reads back; removes what interrupted
// exports to this path left (temporary files of the export and of its seal);
// and removes the seal of an earlier export there, durably, so that an
// interruption between the export and its seal leaves an export without a
// seal, never one beside the seal of other bytes. A seal that cannot be
// removed throws PlatformError, and the export must not be written then.
void prepareExport(const std::string& exportPath);

// How a withheld head's reason ends when a new manifest would cover the
// export: qxctl's way to one. The app names its own.
inline constexpr std::string_view kNewManifestCoversThem = "; run qxctl manifest to cover them";

// The manifest head a seal may carry, decided over the archive as it is now.
struct CheckedHead {
  // The chain head of the owner's MANIFEST.json, only when the archive still
  // holds every message it covers, unchanged (verdict valid or extended),
  // and the export holds none the archive gained after them.
  std::optional<std::string> head;
  // Why an existing manifest gives no head: it cannot be read or checked,
  // is another owner's, the archive no longer matches it, or the export
  // holds messages it does not cover. Absent with a head, and when there is
  // no manifest at all.
  std::optional<std::string> withheld;
};

// Verifies the archive in `store` against the owner's MANIFEST.json under
// the archive root: a head binds an export to the chain a third party
// holds, so it is given only over an archive that matches that chain, and
// only for an export (`exported`, read from the same moment of the store)
// whose every message that chain covers. Walks the owner's messages once
// (twice for an archive that differs). Never throws: what fails is said in
// `withheld`.
CheckedHead checkedManifestHead(VorpStore& store, const std::string& destinationRoot, const std::string& owner,
                                const ConversationExport& exported);

}  // namespace Sealer
}  // namespace tessaly
