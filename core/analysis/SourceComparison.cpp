#include "analysis/SourceComparison.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "analysis/ObjectEvidence.h"
#include "common/Iso8601.h"

namespace tessaly {

SourceComparison SourceComparison::ofMessages(const OneSource& source, const SourceGuidReader::Contents& contents,
                                              ArchiveLookup& archive, OtherFolders& otherFolders,
                                              bool othersMayHoldIt) {
  SourceComparison c;
  // As VorpStore::presence counts: rows whose list names the source, and of
  // those the rows whose list holds no comma. (A folder registered more than
  // once is counted over all its ids by the caller.)
  VorpStore::SourcePresence presence;
  // The texts are compared in the same lookup or walk.
  ContentComparison::Places places(contents.messageGUIDs);
  // What a source list says of the source, for the list met last: rows
  // mostly come with the list of the row before, and a walk meets every row.
  struct Named {
    std::string list;
    bool listed = false;  // a list was met
    bool ours = false, another = false, alone = false;
  } last;
  const auto listOf = [&](const std::optional<std::string_view>& seenIn) -> const Named& {
    if (!seenIn) {
      static const Named none;
      return none;
    }
    if (!last.listed || last.list != *seenIn) {
      last.list.assign(seenIn->data(), seenIn->size());
      last.listed = true;
      last.ours = source.namedIn(seenIn);
      last.another = source.anotherNamedIn(seenIn);
      last.alone = seenIn->find(',') == std::string_view::npos;
    }
    return last;
  };
  // A guid the archive's table holds twice (a table this program never
  // writes) is met once: a second row must not stand in for a message of
  // the source that the archive lacks.
  std::vector<bool> met(contents.messageGUIDs.size(), false);
  // The versions of what the source holds beyond the archive's columns that
  // the archive keeps: deleting the source loses none of them.
  const ContentComparison::KeptVersions kept(archive, contents);
  const bool walked = archive.messagesWithTextsAmong(
      contents.messageGUIDs,
      [&](uint32_t place, int64_t rows, const std::optional<std::string_view>& seenIn,
          const std::optional<std::string_view>& text) {
        if (met[place]) return;
        met[place] = true;
        c.archived += rows;
        ContentComparison::compareText(places.of(place, rows), contents.messageTexts,
                                       text.value_or(std::string_view()), c.texts, contents.otherBodyTexts, &kept);
        // Rows that name this source alone are the store's unique count
        // already; a list naming others counts only for the folders among
        // them that are registered now, and only when they hold the row.
        const Named& list = listOf(seenIn);
        if (list.another) {
          const std::optional<uint32_t> named = othersMayHoldIt ? otherFolders.namedIn(*seenIn) : std::nullopt;
          if (named)
            c.pending.push_back(PendingRow{place, *named, rows});
          else
            c.heldByNoOtherFolder += rows;
        } else if (!list.ours) {
          c.namedByNoSource += rows;
        } else {
          c.namedByItAlone += rows;
          ++c.messagesNamedByItAlone;
        }
      },
      [&](const std::optional<std::string_view>& seenIn) {
        if (!source.registeredOnce()) return;
        const Named& list = listOf(seenIn);
        if (!list.ours) return;
        ++presence.present;
        if (list.alone) ++presence.uniqueToSource;
      },
      kept.sendings());
  if (walked && source.registeredOnce()) c.presence = presence;
  c.notInArchive = contents.messageRows() - c.archived;
  for (const auto& [places, kind] : {std::pair(&contents.undecodableBodies, MessageVersion::Kind::body),
                                     std::pair(&contents.subjects, MessageVersion::Kind::subject),
                                     std::pair(&contents.textsNotUtf8, MessageVersion::Kind::text),
                                     std::pair(&contents.details, MessageVersion::Kind::details),
                                     std::pair(&contents.chatLinks, MessageVersion::Kind::chats)})
    for (const uint32_t place : *places)
      if (!kept.keeps(place, kind)) c.textsNotTaken.push_back(place);
  c.undecodableBodies = kept.notKept(contents.undecodableBodies, MessageVersion::Kind::body);
  c.subjects = kept.notKept(contents.subjects, MessageVersion::Kind::subject);
  c.textsNotUtf8 = kept.notKept(contents.textsNotUtf8, MessageVersion::Kind::text);
  c.details = kept.notKept(contents.details, MessageVersion::Kind::details);
  c.chatLinks = kept.notKept(contents.chatLinks, MessageVersion::Kind::chats);
  if (!contents.contentNotKept.empty()) {
    std::set<std::string_view> withAttachments;
    for (const SourceGuidReader::Attachment& a : contents.attachments) withAttachments.insert(a.messageGUID);
    for (size_t at = 0; at < contents.contentNotKept.size(); ++at) {
      const uint32_t place = contents.contentNotKept[at];
      NotKept row;
      row.guid = contents.messageGUIDs[place];
      row.nothingElse = (place >= contents.messageTexts.size() || contents.messageTexts[place].empty()) &&
                        withAttachments.count(row.guid) == 0;
      if (at < contents.contentNotKeptDigests.size()) row.digest = contents.contentNotKeptDigests[at];
      if (at < contents.contentNotKeptKinds.size()) row.kind = contents.contentNotKeptKinds[at];
      row.archived = kept.keeps(place, MessageVersion::Kind::content);
      c.contentNotKept.push_back(std::move(row));
    }
  }
  c.countLost();
  for (const NotKept& row : c.contentNotKept) {
    if (row.archived || row.nothingElse || row.kind != SourceGuidReader::Contents::NotKept::appData) continue;
    if (const std::optional<VorpStore::SearchHit> about = archive.message(row.guid)) {
      const std::optional<std::string>& named = about->chatDisplayName && !about->chatDisplayName->empty()
                                                    ? about->chatDisplayName
                                                : about->chatIdentifier ? about->chatIdentifier
                                                                        : about->handle;
      c.appDataAbout = "in " + named.value_or("a conversation with no name") +
                       (about->date ? ", " + Iso8601::formatDay(*about->date) : std::string());
    }
    break;
  }
  return c;
}

void SourceComparison::countLost() {
  onlyContentNotKept = appDataNotKept = linkPreviewsNotKept = editHistoriesNotKept = 0;
  for (const NotKept& row : contentNotKept) {
    if (row.archived) continue;
    if (row.nothingElse)
      ++onlyContentNotKept;
    else if (row.kind == SourceGuidReader::Contents::NotKept::linkPreview)
      ++linkPreviewsNotKept;
    else if (row.kind == SourceGuidReader::Contents::NotKept::editHistory)
      ++editHistoriesNotKept;
    else
      ++appDataNotKept;
  }
}

void SourceComparison::addAttachments(const SourceGuidReader::Contents& contents, ArchiveLookup& archive,
                                      ContentComparison::ObjectEvidence& evidence) {
  ContentComparison::Attachments attachments = ContentComparison::attachments(archive, evidence, contents.attachments);
  attachmentsVerified = attachments.verified;
  files = std::move(attachments.files);
  held = std::move(attachments.held);
}

void SourceComparison::addChatMembers(const SourceGuidReader::Contents& contents, ArchiveLookup& archive,
                                      const std::string& owner) {
  chatMembersNotKept = ContentComparison::chatMembersNotKept(archive, owner, contents);
}

}  // namespace tessaly
