#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/TimePoint.h"
#include "contacts/ContactResolver.h"
#include "proof/ConversationExporter.h"
#include "proof/ExportFormat.h"
#include "proof/ExportTimeZone.h"
#include "proof/OutputGuard.h"
#include "proof/PendingAnchorStore.h"
#include "proof/SealFile.h"

namespace tessaly {

// One conversation exported, sealed and anchored, the one way qxctl's export
// and the app's export sheet do it: the output guard and a look at the
// folder it goes into first, then the export from the owner's archive, its
// seal (with the owner's manifest head when the archive still matches that
// manifest and it covers every exported message), and the anchoring of the
// seal or its place in the retry queue. A failed anchoring is no failure:
// the seal stands without it.
namespace SealedExport {

// Anchors the seal at `sealPath` now, or queues it for a later retry and
// says why it was not anchored. Never throws; runs on the caller's thread.
using Anchoring =
    std::function<PendingAnchorStore::AnchorResult(const std::string& sealPath, const SealFile& seal)>;

struct Request {
  std::string destinationRoot;
  std::string owner;
  std::string conversationKey;
  ExportFormat format = ExportFormat::json;
  std::string exportPath;
  // What the output guard keeps the export and its seal off.
  OutputGuard::Archive guarded;
  // Names handles in the export; none leaves the handles as they are.
  std::shared_ptr<const ContactResolver> resolver;
  ExportTimeZone timeZone = ExportTimeZone::current();
  // The program that exports, named in the PDF and in the seal.
  std::string appVersion;
  std::function<TimePoint()> now = TimePoint::now;
  // Called once the export's bytes are in place, before they are sealed:
  // from then on a file that was at the path is gone.
  std::function<void()> whenWritten;
  // Hears how far the export has come, on the exporting thread (see
  // ConversationExporter::progress); none when nobody is shown it.
  std::function<void(const ConversationExporter::Progress&)> progress;
};

// How the anchoring went, when one was asked for.
struct AnchorOutcome {
  std::optional<std::string> problem;      // absent when the seal was anchored
  std::optional<std::string> notRecorded;  // why a failed anchoring could not be queued
};

struct Outcome {
  // The output guard's sentence, or why the export's folder cannot take
  // it; nothing was read or written then, and nothing below holds.
  std::optional<std::string> refusal;
  int64_t messages = 0;
  // The chats the export holds; more than one when chats of one name share
  // the conversation key.
  std::vector<ExportedChat> chats;
  // The other keys its chats have messages under (a group renamed after
  // some of its messages were archived); usually none.
  std::vector<OtherConversationKey> otherKeys;
  std::string sealPath;
  // The seal as it stands after the anchoring: with its anchor when the seal
  // server answered.
  SealFile seal;
  // Why the seal names no manifest head although the owner has a manifest
  // (the archive no longer matches it, the export holds messages archived
  // after it, ...); absent when it names one, or when there is no manifest.
  std::optional<std::string> manifestHeadWithheld;
  std::optional<AnchorOutcome> anchoring;  // absent when no anchoring was asked for

  bool isRefused() const { return refusal.has_value(); }
};

// Exports the conversation from the owner's archive, which is only looked
// at (an owner without one fails; none is made), seals it and, when
// `anchoring` is given, anchors the seal. Failures to read the archive, to
// write the export or its seal pass through as they are thrown (an earlier
// export at the path is then left as ConversationExporter::write leaves it).
Outcome write(const Request& request, const Anchoring& anchoring);

}  // namespace SealedExport
}  // namespace tessaly
