// qxctl retention [--registry <sources.json> --dest <dir> --owner <name>] [--json]
//
// The Messages "Keep messages" setting set against what the archive holds.
// The archive covers the live window only when it holds the live database
// as the deletion verdict asks of a folder (LiveWindowCoverage): every
// message with every text it holds and every attachment file as a verified
// object; counts prove nothing (the archive may hold as many other
// messages). A registered source of the owner must read the live database
// (found through --registry), or what arrives later would never be archived. Without all
// three options, or when the live database cannot be read in full, a shorter
// window is never advised, and the advice says why. Never fails for want of
// data.

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"
#include "analysis/ExistingVorpStore.h"
#include "analysis/LiveMessagesProbe.h"
#include "analysis/LiveWindowCoverage.h"
#include "analysis/RetentionPolicy.h"
#include "analysis/RetentionReader.h"
#include "common/Iso8601.h"
#include "ingest/SourceGuidReader.h"
#include "common/PlatformWords.h"
#include "records/LiveMessages.h"
#include "run/VorpEngine.h"
#include "settings/ArchiveLayout.h"
#include "settings/SourceRegistry.h"
#include "store/ReadOnlyDatabase.h"
#include "tool/Command.h"
#include "tool/FrameHelpers.h"
#include "tool/SourceHelpers.h"

namespace tessaly::qxctl {
namespace {

// "2024-03-01 09:15:00 +0000", always UTC.
std::string utcText(TimePoint t) {
  std::string iso = Iso8601::format(t);  // 2024-03-01T09:15:00Z
  if (iso.size() == 20 && iso[10] == 'T' && iso[19] == 'Z') return iso.substr(0, 10) + " " + iso.substr(11, 8) + " +0000";
  return iso;
}

const char* const kHold = "Do not change this setting yet. ";

// The live database as read for the counts, and how it compares with the
// archive, or why it could not be read or compared.
struct LiveRead {
  std::optional<SourceGuidReader::Contents> contents;
  std::optional<LiveWindowCoverage> compared;
  std::optional<std::string> readProblem;     // the live database's
  std::optional<std::string> archiveProblem;  // the archive's
  std::optional<std::string> archiveMissing;  // the archive folder that is not there now
};

// The registered sources of the owner that read the live database, or the
// sentence that says why none can be named.
struct LiveSources {
  std::vector<Source> sources;
  std::optional<std::string> whyNot;
};

LiveSources liveSourcesOf(Invocation& run, const std::string& liveDatabase) {
  const auto registryPath = run.optionValue("--registry");
  const auto dest = run.optionValue("--dest");
  const auto owner = run.optionValue("--owner");
  if (!registryPath || !dest || !owner)
    return {{},
            "Whether the archive holds every message of the live database is checked only with the source list "
            "and the archive: run qxctl retention --registry <sources.json> --dest <dir> --owner <name>."};
  std::vector<Source> live;
  try {
    live = LiveWindowCoverage::liveSources(SourceRegistry::load(*registryPath)->sources, *owner, liveDatabase);
  } catch (const std::exception& e) {
    return {{}, "The source list " + *registryPath + " could not be read (" + e.what() + ")."};
  }
  if (live.empty())
    return {{}, "No source of " + *owner + " in " + *registryPath +
                    " reads the live database, so nothing archives what arrives there."};
  return {std::move(live), std::nullopt};
}

// The advice once the live database could be set against the archive: the
// archive behind by what a scan brings in, and whatever else it does not
// hold said, or the advice the policy gives when it covers all.
std::string coveredAdvice(const RetentionPolicy& policy, const LiveWindowCoverage& coverage) {
  std::string text;
  if (coverage.missing >= 1) text = PlatformWords::text(policy.adviceText(false, coverage.missing));
  const std::vector<std::string> shortfalls = coverage.shortfalls();
  if (!shortfalls.empty()) {
    std::string joined;
    for (const std::string& part : shortfalls) joined += (joined.empty() ? "" : "; ") + part;
    text += (text.empty() ? std::string(kHold) : std::string(" ")) +
            "The archive does not hold all that the live database holds: " + joined + ".";
  }
  if (!text.empty()) return text;
  return PlatformWords::text(policy.adviceText(coverage.covers() && policy.archivedMessages > 0, 0));
}

// How the live database compares with the archive: the advice, or the
// sentence that says why they could not be compared.
std::string compareWithArchive(const RetentionPolicy& policy, const LiveSources& live, const LiveRead& liveRead) {
  if (live.whyNot) return kHold + *live.whyNot;
  const auto unreadable = [](const std::string& why) {
    return kHold + ("The live database could not be read in full (" + why +
                    "), so it cannot be compared with the archive.");
  };
  if (liveRead.readProblem) return unreadable(*liveRead.readProblem);
  if (liveRead.archiveProblem) return kHold + ("The archive could not be read (" + *liveRead.archiveProblem + ").");
  if (liveRead.compared) return coveredAdvice(policy, *liveRead.compared);
  if (liveRead.archiveMissing)
    return kHold + ("The archive folder " + *liveRead.archiveMissing +
                    " is not there \u2014 the drive that holds it may be unplugged, so the live database cannot be "
                    "compared with it.");
  // No archive: it holds none of the live database.
  if (liveRead.contents) return PlatformWords::text(policy.adviceText(false, liveRead.contents->messageRows()));
  try {
    return PlatformWords::text(policy.adviceText(false, SourceGuidReader::read(live.sources.front()).messageRows()));
  } catch (const std::exception& e) {
    return unreadable(e.what());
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
    LiveRead liveRead;
    if (FileSystem::exists(liveDatabase)) {
      // The counts come from the read that is compared with the archive, so
      // they are of the same rows, those still in the database's log
      // included.
      const auto summarize = [&policy](ReadOnlyDatabase& database) {
        // A database this process may not read fails its first query.
        database.scalarInt("SELECT COUNT(*) FROM message");
        const auto [count, oldest] = LiveMessagesProbe::summarize(database);
        policy.liveMessages = count;
        policy.liveOldest = oldest;
      };
      try {
        liveRead.contents = SourceGuidReader::readDatabaseWith(liveDatabase, summarize);
      } catch (const std::exception& e) {
        liveRead.readProblem = e.what();
      }
      if (!liveRead.contents) {
        // Not readable in full: the counts as far as they can be read.
        policy.liveMessages = 0;
        policy.liveOldest.reset();
        try {
          SourceGuidReader::withDatabase(liveDatabase, summarize);
        } catch (const std::exception&) {
          liveReadable = false;
        }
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
    if (dest && owner && !store) {
      const auto registryPath = run.optionValue("--registry");
      const std::shared_ptr<SourceRegistry> registry = registryPath ? tryLoadRegistry(*registryPath) : nullptr;
      liveRead.archiveMissing = missingArchiveFolder(*dest, registry ? *registry : SourceRegistry("", {}), *owner);
    }
    const LiveSources live = liveReadable ? liveSourcesOf(run, liveDatabase) : LiveSources{};
    // What the archive holds beyond the live database, counted message by
    // message as the advice is: the archive may hold as many other messages
    // as the live database holds ones it lacks. The difference of the two
    // counts stands only where they cannot be compared.
    policy.onlyInArchive = std::max<int64_t>(policy.archivedMessages - policy.liveMessages, 0);
    if (store && liveRead.contents) {
      try {
        const AttachmentStore objects(ArchiveLayout(*dest).attachmentsFolder(*owner, /*allowEmpty=*/true));
        liveRead.compared = LiveWindowCoverage::compare(*liveRead.contents, live.sources, *store, objects,
                                                        VorpEngine::readStatus(ArchiveLayout(*dest).statusPath()),
                                                        policy.archivedMessages, *owner);
      } catch (const std::exception& e) {
        liveRead.archiveProblem = e.what();
      }
      if (liveRead.compared) policy.onlyInArchive = liveRead.compared->onlyInArchive;
    }
    if (run.hasFlag("--json")) {
      run.printJson(toJson(policy));
      return 0;
    }
    const std::string advice =
        liveReadable ? compareWithArchive(policy, live, liveRead)
                     : kHold + std::string("The live database could not be read by this process, so it cannot be "
                                           "compared with the archive.");
    // The archive keeps what Messages deletes only where it holds all that
    // the live database holds and a registered source reads what arrives.
    const bool archiveKeepsThem = liveReadable && !live.whyNot && liveRead.compared &&
                                  liveRead.compared->covers() && policy.archivedMessages > 0;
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
            PlatformWords::text(policy.headline(archiveKeepsThem)) + "\n" + advice;
    run.print(text);
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> makeRetentionCommand() {
  return std::make_unique<RetentionCommand>();
}

}  // namespace tessaly::qxctl
