// qxctl retention [--registry <sources.json> --dest <dir> --owner <name>] [--json]
//
// The Messages "Keep messages" setting set against what the archive holds.
// The archive covers the live window only when every message of the live
// database is in the owner's archive, compared guid by guid: counts prove
// nothing (the archive may hold as many other messages), and a registered
// source of the owner must read the live database (found through
// --registry), or what arrives later would never be archived. Without all
// three options, or when the live database cannot be read in full, a shorter
// window is never advised, and the advice says why. Never fails for want of
// data.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"
#include "analysis/ArchiveLookup.h"
#include "analysis/ExistingVorpStore.h"
#include "analysis/LiveMessagesProbe.h"
#include "analysis/RetentionPolicy.h"
#include "analysis/RetentionReader.h"
#include "common/Iso8601.h"
#include "ingest/SourceGuidReader.h"
#include "ingest/SourceKind.h"
#include "common/PlatformWords.h"
#include "records/LiveMessages.h"
#include "settings/ArchiveLayout.h"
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

const char* const kHold = "Do not change this setting yet. ";

// The registered sources of the owner that read the live database. Throws
// when the source list cannot be loaded.
std::vector<Source> liveSources(const std::string& registryPath, const std::string& owner,
                                const std::string& liveDatabase) {
  const std::shared_ptr<SourceRegistry> registry = SourceRegistry::load(registryPath);
  const std::string live = resolved(liveDatabase);
  std::vector<Source> out;
  for (const Source& s : registry->sources) {
    if (s.owner != owner) continue;
    // Only a source read from the file its databasePath names can be
    // reading the live database.
    if (SourceKinds::of(s.format).messages != MessagesDatabase::atDatabasePath) continue;
    if (resolved(s.databasePath()) == live) out.push_back(s);
  }
  return out;
}

// The live database's messages set against the archive's, guid by guid.
struct LiveAgainstArchive {
  int64_t missing = 0;        // live message rows the archive lacks
  int64_t onlyInArchive = 0;  // archived messages the live database does not hold
};

// Throws VorpError when the archive cannot be read.
LiveAgainstArchive liveAgainstArchive(const SourceGuidReader::Contents& contents, VorpStore& store,
                                      int64_t archivedMessages) {
  int64_t liveRowsArchived = 0;
  int64_t archivedInLive = 0;
  ArchiveLookup(store).messagesAmong(contents.messageGUIDs,
                                     [&](std::string_view, int64_t rows, const std::optional<std::string_view>&) {
                                       liveRowsArchived += rows;
                                       archivedInLive += 1;
                                     });
  return {contents.messagesWithoutGUID + static_cast<int64_t>(contents.messageGUIDs.size()) - liveRowsArchived,
          std::max<int64_t>(archivedMessages - archivedInLive, 0)};
}

// The live database as read for the headline, when it was: its messages
// against the archive, or why it could not be read or compared.
struct LiveRead {
  std::optional<LiveAgainstArchive> compared;
  std::optional<std::string> readProblem;     // the live database's
  std::optional<std::string> archiveProblem;  // the archive's
};

// How the live database compares with the archive: the number of its
// messages the archive lacks, or the sentence that says why they could not
// be compared.
struct Comparison {
  std::optional<int64_t> missing;
  std::string whyNot;
};

Comparison compareWithArchive(Invocation& run, const std::string& liveDatabase, VorpStore* store,
                              const LiveRead& liveRead) {
  const auto registryPath = run.optionValue("--registry");
  const auto dest = run.optionValue("--dest");
  const auto owner = run.optionValue("--owner");
  if (!registryPath || !dest || !owner)
    return {std::nullopt,
            "Whether the archive holds every message of the live database is checked only with the source list "
            "and the archive: run qxctl retention --registry <sources.json> --dest <dir> --owner <name>."};
  std::vector<Source> live;
  try {
    live = liveSources(*registryPath, *owner, liveDatabase);
  } catch (const std::exception& e) {
    return {std::nullopt, "The source list " + *registryPath + " could not be read (" + e.what() + ")."};
  }
  if (live.empty())
    return {std::nullopt, "No source of " + *owner + " in " + *registryPath +
                              " reads the live database, so nothing archives what arrives there."};
  const auto unreadable = [](const std::string& why) {
    return Comparison{std::nullopt, "The live database could not be read in full (" + why +
                                        "), so it cannot be compared with the archive."};
  };
  // Read already, for the headline.
  if (liveRead.readProblem) return unreadable(*liveRead.readProblem);
  if (liveRead.archiveProblem)
    return {std::nullopt, "The archive could not be read (" + *liveRead.archiveProblem + ")."};
  if (liveRead.compared) return {liveRead.compared->missing, {}};
  SourceGuidReader::Contents contents;
  try {
    contents = SourceGuidReader::read(live.front());
  } catch (const std::exception& e) {
    return unreadable(e.what());
  }
  if (store == nullptr) return {contents.messageRows(), {}};
  try {
    return {liveAgainstArchive(contents, *store, 0).missing, {}};
  } catch (const std::exception& e) {
    return {std::nullopt, "The archive could not be read (" + std::string(e.what()) + ")."};
  }
}

class RetentionCommand final : public Command {
 public:
  std::string_view name() const override { return "retention"; }

  int execute(Invocation& run) override {
    RetentionPolicy policy;
    policy.setting = RetentionReader::currentSetting(RetentionReader::domain);
    const std::string home = PlatformPaths::homeFolder();
    policy.liveAttachmentBytes = RetentionReader::liveAttachmentBytes(LiveMessages::attachments(home));

    const std::string liveDatabase = LiveMessages::database(home);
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

    const auto dest = run.optionValue("--dest");
    const auto owner = run.optionValue("--owner");
    std::shared_ptr<VorpStore> store;
    if (dest && owner) {
      try {
        if ((store = ExistingVorpStore::open(ArchiveLayout(*dest).storePath(*owner)))) {
          policy.archivedMessages = store->messageCount(*owner);
          if (const auto range = store->coveredRange(*owner)) policy.archiveOldest = range->start;
        }
      } catch (const std::exception&) {
        // An archive that cannot be read counts as holding nothing.
        store = nullptr;
      }
    }
    // What the archive holds beyond the live database, counted message by
    // message as the advice is: the archive may hold as many other messages
    // as the live database holds ones it lacks. The difference of the two
    // counts stands only where they cannot be compared.
    policy.onlyInArchive = std::max<int64_t>(policy.archivedMessages - policy.liveMessages, 0);
    LiveRead liveRead;
    if (store && liveReadable && FileSystem::exists(liveDatabase)) {
      std::optional<SourceGuidReader::Contents> contents;
      try {
        contents = SourceGuidReader::readDatabase(liveDatabase);
      } catch (const std::exception& e) {
        liveRead.readProblem = e.what();
      }
      try {
        if (contents) liveRead.compared = liveAgainstArchive(*contents, *store, policy.archivedMessages);
      } catch (const std::exception& e) {
        liveRead.archiveProblem = e.what();
      }
      if (liveRead.compared) policy.onlyInArchive = liveRead.compared->onlyInArchive;
    }
    if (run.hasFlag("--json")) {
      run.printJson(toJson(policy));
      return 0;
    }
    Comparison comparison;
    if (liveReadable)
      comparison = compareWithArchive(run, liveDatabase, store.get(), liveRead);
    else
      comparison.whyNot = "The live database could not be read by this process, so it cannot be compared with the "
                          "archive.";
    const bool covers = comparison.missing && *comparison.missing == 0 && policy.archivedMessages > 0;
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
            PlatformWords::text(policy.headline()) + "\n" +
            (comparison.missing ? PlatformWords::text(policy.adviceText(covers, comparison.missing))
                                : kHold + comparison.whyNot);
    run.print(text);
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> makeRetentionCommand() {
  return std::make_unique<RetentionCommand>();
}

}  // namespace tessaly::qxctl
