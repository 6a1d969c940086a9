#include "analysis/LiveWindowCoverage.h"

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <exception>
#include <map>
#include <string_view>
#include <unordered_set>

#include "analysis/ArchiveLookup.h"
#include "analysis/ContentComparison.h"
#include "analysis/ExistingVorpStore.h"
#include "analysis/ObjectEvidence.h"
#include "analysis/UnverifiedCauses.h"
#include "common/CountedWords.h"
#include "ingest/SourceKind.h"
#include "platform/FileSystem.h"

namespace tessaly {
namespace {

using std::to_string;

void add(std::vector<std::string>& into, int64_t n, const char* one, const char* many) {
  if (n >= 1) into.push_back(CountedWords::of(n, one, many));
}

}  // namespace

bool LiveWindowCoverage::covers() const {
  return missing + keptOut + textsDiffering + bodiesNotKept + undecodableBodies + subjects + textsNotUtf8 + details +
             chatMembersNotKept + chatLinks + contentNotKept + linkPreviewsNotKept + filesUnverified + filesDiffering +
             filesNowhere + filesNotRead + filesKeptOut + objectsDamaged + objectsUnreadable ==
         0;
}

std::vector<std::string> LiveWindowCoverage::shortfalls() const {
  std::vector<std::string> out;
  add(out, keptOut, " message is kept out by your filter rules", " messages are kept out by your filter rules");
  add(out, textsDiffering, " message differs from its archived text", " messages differ from their archived text");
  add(out, bodiesNotKept, " message holds a text the archive does not keep",
      " messages hold a text the archive does not keep");
  add(out, undecodableBodies,
      " message holds a formatted body this version cannot read, so the archive does not keep its text",
      " messages hold a formatted body this version cannot read, so the archive does not keep their text");
  add(out, subjects, " subject line is not kept", " subject lines are not kept");
  add(out, textsNotUtf8, " message holds a text that is not UTF-8, which the archive keeps only repaired",
      " messages hold a text that is not UTF-8, which the archive keeps only repaired");
  add(out, details,
      " message holds a group's name, the message a reply or tapback is on, a member added or removed or a send "
      "effect, which the archive does not keep",
      " messages hold a group's name, the message a reply or tapback is on, a member added or removed or a send "
      "effect, which the archive does not keep");
  add(out, chatMembersNotKept, " chat holds the list of its members, which the archive does not keep",
      " chats hold the list of their members, which the archive does not keep");
  add(out, chatLinks,
      " message is in more than one chat, or in its chat only in Recently Deleted, which the archive does not keep",
      " messages are in more than one chat, or in their chat only in Recently Deleted, which the archive does not "
      "keep");
  add(out, linkPreviewsNotKept, " message holds a link preview that the archive does not keep",
      " messages hold a link preview that the archive does not keep");
  add(out, contentNotKept, " message holds app data or an edit history that the archive does not keep",
      " messages hold app data or an edit history that the archive does not keep");
  add(out, filesUnverified,
      " attachment file has no verified copy in the archive \u2014 run an ingest with --attachments",
      " attachment files have no verified copy in the archive \u2014 run an ingest with --attachments");
  add(out, filesDiffering, " attachment file differs from the archive's copy",
      " attachment files differ from the archive's copies");
  add(out, objectsDamaged,
      " attachment object in the archive holds other bytes than recorded \u2014 run an ingest with --attachments "
      "--full-verify, which repairs damaged objects from the sources' files",
      " attachment objects in the archive hold other bytes than recorded \u2014 run an ingest with --attachments "
      "--full-verify, which repairs damaged objects from the sources' files");
  add(out, objectsUnreadable,
      " attachment object in the archive could not be read now \u2014 if the archive is on a drive, check that it "
      "is connected",
      " attachment objects in the archive could not be read now \u2014 if the archive is on a drive, check that "
      "it is connected");
  add(out, filesKeptOut,
      " attachment file belongs to a message your filter rules keep out, which no ingest stores while the rules stand",
      " attachment files belong to messages your filter rules keep out, which no ingest stores while the rules "
      "stand");
  if (filesNowhere >= 1)
    out.push_back(CountedWords::of(filesNowhere, " attachment file is not on this computer and the archive has no copy",
                                   " attachment files are not on this computer and the archive has no copy") +
                  " \u2014 " + UnverifiedCauses::downloadRemedy(filesNowhere, false));
  add(out, filesNotRead,
      " attachment is kept where no ingest reads it (a folder, or a place outside Messages), so the archive has no "
      "copy",
      " attachments are kept where no ingest reads them (a folder, or a place outside Messages), so the archive has "
      "no copy");
  return out;
}

LiveWindowCoverage LiveWindowCoverage::compare(const SourceGuidReader::Contents& contents,
                                               const std::vector<Source>& live, VorpStore& store,
                                               const AttachmentStore& objects,
                                               const std::optional<CoverageReport>& lastRun, int64_t archivedMessages,
                                               const std::string& owner) {
  LiveWindowCoverage out;
  ArchiveLookup lookup(store);
  // The messages and their texts, in one lookup, as the deletion verdict
  // compares a folder's.
  const std::vector<std::string>& guids = contents.messageGUIDs;
  ContentComparison::Places places(guids);
  ContentComparison::Texts texts;
  std::vector<bool> archived(guids.size(), false);
  int64_t archivedInLive = 0;
  // What the archive keeps as versions the live database's trimming loses
  // nowhere.
  const ContentComparison::KeptVersions kept(lookup, contents);
  lookup.messagesWithTextsAmong(
      guids,
      [&](uint32_t place, int64_t rows, const std::optional<std::string_view>&,
          const std::optional<std::string_view>& text) {
        const std::span<const uint32_t> all = places.of(place, rows);
        if (archived[all.front()]) return;  // a guid the archive's table holds twice
        for (const uint32_t at : all) archived[at] = true;
        ++archivedInLive;
        ContentComparison::compareText(all, contents.messageTexts, text.value_or(std::string_view()), texts,
                                       contents.otherBodyTexts, &kept);
      },
      {}, kept.sendings());
  out.onlyInArchive = std::max<int64_t>(archivedMessages - archivedInLive, 0);
  out.textsDiffering = texts.differing;
  out.bodiesNotKept = texts.bodiesNotKept;
  out.undecodableBodies = kept.notKept(contents.undecodableBodies, MessageVersion::Kind::body);
  out.subjects = kept.notKept(contents.subjects, MessageVersion::Kind::subject);
  out.textsNotUtf8 = kept.notKept(contents.textsNotUtf8, MessageVersion::Kind::text);
  out.details = kept.notKept(contents.details, MessageVersion::Kind::details);
  out.chatMembersNotKept = ContentComparison::chatMembersNotKept(lookup, owner, contents);
  out.chatLinks = kept.notKept(contents.chatLinks, MessageVersion::Kind::chats);
  // Of what the archive does not keep, a link preview is named apart: it is
  // what most such messages hold.
  for (size_t at = 0; at < contents.contentNotKept.size(); ++at) {
    if (kept.keeps(contents.contentNotKept[at], MessageVersion::Kind::content)) continue;
    (at < contents.contentNotKeptKinds.size() &&
             contents.contentNotKeptKinds[at] == SourceGuidReader::Contents::NotKept::linkPreview
         ? out.linkPreviewsNotKept
         : out.contentNotKept) += 1;
  }

  // What the filter rules kept out of the sources that read the live
  // database, as the archive recorded it. Every computer's record counts: a
  // message one of them kept out is not archived either way, and the advice
  // holds back on it just the same.
  std::unordered_set<std::string> keptOut;
  for (const auto& [machine, records] : store.everySourceProgress())
    for (const Source& source : live)
      if (records.count(source.id) != 0)
        for (std::string& guid : store.keptOutOf(machine, source.id)) keptOut.insert(std::move(guid));
  out.missing = contents.messagesWithoutGUID;
  for (size_t place = 0; place < guids.size(); ++place) {
    if (archived[place]) continue;
    (keptOut.count(guids[place]) != 0 ? out.keptOut : out.missing) += 1;
  }
  if (live.empty()) return out;

  // Every attachment file the live database's folder holds must be a
  // verified object's bytes, as the deletion verdict asks of a folder's.
  std::map<std::string, VorpStore::AwaitedState> awaited;
  try {
    for (const VorpStore::AwaitedAttachment& a : store.awaitedAttachments()) awaited.emplace(a.guid, a.state);
  } catch (const std::exception&) {
    // An archive that cannot tell names none.
  }
  ContentComparison::ObjectEvidence evidence(objects, lastRun, awaited);
  std::vector<ContentComparison::AttachmentFile> files =
      ContentComparison::attachments(lookup, evidence, contents.attachments).files;
  // An attachment the archive has no row for has no object either.
  std::vector<std::string> attachmentGUIDs;
  for (const SourceGuidReader::Attachment& a : contents.attachments) attachmentGUIDs.push_back(a.guid);
  std::unordered_set<std::string> rowed;
  lookup.attachmentsAmong(attachmentGUIDs, [&](std::string_view guid, int64_t, const std::optional<std::string_view>&) {
    rowed.emplace(guid);
  });
  for (const SourceGuidReader::Attachment& a : contents.attachments) {
    if (!a.filename || rowed.count(a.guid) != 0) continue;
    // No ingest stores the files of a message the rules keep out.
    if (keptOut.count(a.messageGUID) != 0) {
      ++out.filesKeptOut;
      continue;
    }
    files.push_back(ContentComparison::AttachmentFile{*a.filename, std::nullopt, std::nullopt,
                                                        a.transferFinished == false, std::nullopt});
  }
  const ContentComparison::FilesHeld held = ContentComparison::filesHeld(live.front(), files);
  // The objects those files are held by, hashed now, as before a folder is
  // called safe: a file judged held against an object that no longer hashes
  // to its name has no sound copy in the archive. Nothing is repaired here
  // (no whole files are given): this is advice, and writes nothing.
  const ContentComparison::ObjectsHashed hashed = ContentComparison::hashObjects(evidence, {}, files, {});
  out.objectsDamaged = hashed.damaged;
  out.objectsUnreadable = hashed.unreadable;
  out.filesUnverified = held.unverified;
  out.filesDiffering = held.differing;
  out.filesNowhere = held.absent;
  out.filesNotRead = held.refused;
  return out;
}

std::vector<Source> LiveWindowCoverage::liveSources(const std::vector<Source>& registered, const std::string& owner,
                                                    const std::string& liveDatabase) {
  const auto resolved = [](const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
  };
  const std::string live = resolved(liveDatabase);
  std::vector<Source> out;
  for (const Source& s : registered) {
    if (s.owner != owner) continue;
    // Only a source read from the file its databasePath names can be
    // reading the live database.
    if (SourceKinds::of(s.format).messages != MessagesDatabase::atDatabasePath) continue;
    if (resolved(s.databasePath()) == live) out.push_back(s);
  }
  return out;
}

bool LiveWindowCoverage::archiveKeeps(const std::vector<Source>& registered, const std::string& owner,
                                      const std::string& liveDatabase, const std::string& storePath,
                                      const AttachmentStore& objects, const std::optional<CoverageReport>& lastRun) {
  try {
    const std::vector<Source> live = liveSources(registered, owner, liveDatabase);
    if (live.empty() || !FileSystem::exists(liveDatabase)) return false;
    const std::shared_ptr<VorpStore> store = ExistingVorpStore::open(storePath);
    if (!store) return false;
    const int64_t archived = store->messageCount(owner);
    if (archived <= 0) return false;
    return compare(SourceGuidReader::readDatabase(liveDatabase), live, *store, objects, lastRun, archived, owner)
        .covers();
  } catch (const std::exception&) {
    // What cannot be read keeps nothing.
    return false;
  }
}

}  // namespace tessaly
