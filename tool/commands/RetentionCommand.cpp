// qxctl retention [--dest <dir> --owner <name>] [--json]
//
// The Messages "Keep messages" setting set against what the archive holds.
// The archive covers the live window only when the messages archived FROM
// the registered live source (the source that reads <home>/Library/
// Messages/chat.db, found through --registry) are at least as many as the
// live database holds; a count of the whole archive proves nothing about the
// live messages. So without a registry naming the live source, or when the
// live database cannot be read by this process, a shorter window is never
// advised. Never fails for want of data.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "FileSystem.h"
#include "PlatformPaths.h"
#include "analysis/ExistingVorpStore.h"
#include "analysis/LiveMessagesProbe.h"
#include "analysis/RetentionPolicy.h"
#include "analysis/RetentionReader.h"
#include "common/Iso8601.h"
#include "common/Path.h"
#include "common/PlatformWords.h"
#include "settings/SourceRegistry.h"
#include "store/ReadOnlyDatabase.h"
#include "tool/Command.h"
#include "tool/FrameHelpers.h"

namespace tessaly::qxctl {
namespace {

// "2024-03-01 09:15:00 +0000", always UTC.
std::string utcText(TimePoint t) {
  std::string iso = Iso8601::format(t);  // 2024-03-01T09:15:00Z
  if (iso.size() == 20 && iso[10] == 'T' && iso[19] == 'Z') return iso.substr(0, 10) + " " + iso.substr(11, 8) + " +0000";
  return iso;
}

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) != nullptr) return buffer;
  return path;
}

// Archived messages that name a registered source of the owner which reads
// the live database; absent when no such source is registered.
std::optional<int64_t> archivedFromLiveSource(const std::optional<std::string>& registryPath,
                                              const std::string& owner, VorpStore& store,
                                              const std::string& liveDatabase) {
  if (!registryPath) return std::nullopt;
  std::shared_ptr<SourceRegistry> registry;
  try {
    registry = SourceRegistry::load(*registryPath);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::string live = resolved(liveDatabase);
  std::optional<int64_t> best;
  for (const Source& s : registry->sources) {
    if (s.owner != owner) continue;
    if (s.format != SourceFormat::liveChatDB && s.format != SourceFormat::macosMessagesFolder) continue;
    if (resolved(s.databasePath()) != live) continue;
    try {
      const int64_t present = store.presence(s.id).present;
      if (!best || present > *best) best = present;
    } catch (const std::exception&) {
      // A count that cannot be read vouches for nothing.
    }
  }
  return best;
}

class RetentionCommand final : public Command {
 public:
  std::string_view name() const override { return "retention"; }

  int execute(Invocation& run) override {
    RetentionPolicy policy;
    policy.setting = RetentionReader::currentSetting(RetentionReader::domain);
    const std::string home = PlatformPaths::homeFolder();
    policy.liveAttachmentBytes = RetentionReader::liveAttachmentBytes(Path::join(home, "Library/Messages/Attachments"));

    const std::string liveDatabase = Path::join(home, "Library/Messages/chat.db");
    bool liveReadable = true;
    if (FileSystem::exists(liveDatabase)) {
      try {
        ReadOnlyDatabase database(liveDatabase);
        // A database this process may not read fails its first query.
        database.scalarInt("SELECT COUNT(*) FROM message");
        const auto [count, oldest] = LiveMessagesProbe::summarize(database);
        policy.liveMessages = count;
        policy.liveOldest = oldest;
      } catch (const std::exception&) {
        liveReadable = false;
      }
    }

    std::optional<int64_t> liveArchived;
    const auto dest = run.optionValue("--dest");
    const auto owner = run.optionValue("--owner");
    if (dest && owner) {
      try {
        if (const auto store = ExistingVorpStore::open(ownerArchivePath(*dest, *owner))) {
          policy.archivedMessages = store->messageCount(*owner);
          if (const auto range = store->coveredRange(*owner)) policy.archiveOldest = range->start;
          liveArchived = archivedFromLiveSource(run.optionValue("--registry"), *owner, *store, liveDatabase);
        }
      } catch (const std::exception&) {
        // An archive that cannot be read counts as holding nothing.
      }
    }
    policy.onlyInArchive = std::max<int64_t>(policy.archivedMessages - policy.liveMessages, 0);
    const bool covers = liveReadable && liveArchived && *liveArchived > 0 && *liveArchived >= policy.liveMessages;

    if (run.hasFlag("--json")) {
      run.printJson(toJson(policy));
      return 0;
    }
    std::string text = "KEEP MESSAGES: " + policy.setting.appleLabel() + "\n  read from " +
                       std::string(RetentionReader::domain) + " / " + std::string(RetentionReader::key) + "\n\n";
    if (liveReadable) {
      text += "  live database:  " + std::to_string(policy.liveMessages) + " messages";
      if (policy.liveOldest) text += ", oldest " + utcText(*policy.liveOldest);
    } else {
      text += "  live database:  not readable by this process";
    }
    text += "\n  this archive:   " + std::to_string(policy.archivedMessages) + " messages";
    if (policy.archiveOldest) text += ", oldest " + utcText(*policy.archiveOldest);
    text += PlatformWords::text("\n  attachments on this Mac: ") + policy.attachmentSizeDescription() + "\n\n" +
            PlatformWords::text(policy.headline()) + "\n" + PlatformWords::text(policy.adviceText(covers));
    run.print(text);
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> makeRetentionCommand() {
  return std::make_unique<RetentionCommand>();
}

}  // namespace tessaly::qxctl
