#include "analysis/MessageChecks.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/CountedWords.h"


namespace tessaly::MessageChecks {
namespace {

using std::to_string;
const auto countedAs = CountedWords::of;

}  // namespace

void counts(const SourceComparison& c, int64_t attachmentRows, const UnverifiedCauses& causes, bool readElsewhere,
            SourceDeletionReport& r) {
  std::vector<std::string>& reasons = r.reasons;
  r.verdict = DeletionVerdict::safeToDelete;
  if (r.messagesInSource == 0) {
    r.verdict = DeletionVerdict::unknown;
    reasons.push_back("zero messages were read from this source \u2014 nothing to compare");
  }
  if (c.notInArchive >= 1) {
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(to_string(c.notInArchive) + " of " + to_string(r.messagesInSource) +
                      " messages are NOT present in the vorp");
  }
  if (r.messagesUniqueToSource >= 1) {
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(to_string(r.messagesUniqueToSource) +
                      " messages exist ONLY in this source \u2014 deleting it destroys them");
  }
  // What the folder no longer holds is not lost with it. Where this computer
  // alone read the id, the vorp's being their only copy is said and keeps
  // the folder; where another computer read a folder of that id too, such
  // messages may be that folder's, not this one's, and never keep it.
  if (c.archivedAloneOnly >= 1 && !readElsewhere) {
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(countedAs(c.archivedAloneOnly,
                                " message archived from this source alone is no longer in it, so the vorp holds its "
                                "only copy",
                                " messages archived from this source alone are no longer in it, so the vorp holds "
                                "their only copy"));
  }
  if (c.namedByNoSource >= 1) {
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(to_string(c.namedByNoSource) +
                      " messages of this source are in the vorp without any source named for them, so no other "
                      "source corroborates them");
  }
  bool attachmentReasonGiven = false;
  if (r.attachmentsUniqueToSource >= 1 && r.attachmentsHashVerified < r.attachmentsUniqueToSource) {
    r.verdict = DeletionVerdict::notSafe;
    attachmentReasonGiven = true;
    reasons.push_back(to_string(r.attachmentsUniqueToSource - r.attachmentsHashVerified) +
                      " attachments exist only here and their bytes are NOT hash-verified in the vorp");
  }
  // Verified bytes count for the source only when they were read from it:
  // a folder no run has read vouches for none of its files.
  const int64_t verified = std::min(c.attachmentsVerified, r.attachmentsHashVerified);
  if (r.attachmentsInSource >= 1 && verified < r.attachmentsInSource) {
    r.verdict = DeletionVerdict::notSafe;
    attachmentReasonGiven = true;
    reasons.push_back("only " + to_string(verified) + " of " + to_string(r.attachmentsInSource) +
                      " attachments are hash-verified in the vorp's object store \u2014 " +
                      causes.advice(r.attachmentsInSource - verified));
  }
  // Every archived attachment row of the source must have its bytes too,
  // including rows of attachments the source no longer lists.
  if (!attachmentReasonGiven && r.attachmentsHashVerified < attachmentRows) {
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(to_string(attachmentRows - r.attachmentsHashVerified) + " of " + to_string(attachmentRows) +
                      " archived attachments of this source are NOT hash-verified in the vorp's object store "
                      "\u2014 " + causes.advice(attachmentRows - r.attachmentsHashVerified));
  }
}

void texts(const SourceComparison& c, SourceDeletionReport& r) {
  // Each counts only what the vorp does not hold yet, not even as a version
  // of the message (it changed after it was archived, or the vorp was made
  // before it kept such content): a whole read brings it in, and the vorp
  // keeps it whatever the folder does later.
  const auto remedy = [](int64_t n) {
    return std::string(" \u2014 run qxctl ingest --full, which keeps ") + (n == 1 ? "it" : "them");
  };
  const auto add = [&r, &remedy](int64_t n, const char* one, const char* many) {
    if (n < 1) return;
    r.verdict = DeletionVerdict::notSafe;
    r.reasons.push_back(countedAs(n, one, many) + remedy(n));
  };
  add(c.texts.differing - c.texts.differingAsOtherMessages, " message here differs from its archived text",
      " messages here differ from their archived text");
  // Another message under an archived message's guid: no read brings it in.
  if (c.texts.differingAsOtherMessages >= 1) {
    r.verdict = DeletionVerdict::notSafe;
    r.reasons.push_back(countedAs(c.texts.differingAsOtherMessages, " message here differs from its archived text",
                                  " messages here differ from their archived text"));
  }
  add(c.texts.bodiesNotKept, " message here holds a text the vorp does not hold yet",
      " messages here hold a text the vorp does not hold yet");
  add(c.undecodableBodies,
      " message here holds a formatted body this version cannot read, which the vorp does not hold yet",
      " messages here hold a formatted body this version cannot read, which the vorp does not hold yet");
  add(c.subjects, " message here holds a subject line the vorp does not hold yet",
      " messages here hold a subject line the vorp does not hold yet");
  add(c.textsNotUtf8, " message here holds a text that is not UTF-8, whose bytes the vorp does not hold yet",
      " messages here hold a text that is not UTF-8, whose bytes the vorp does not hold yet");
  add(c.details,
      " message here holds a group's name, the message a reply or tapback is on, a member added or removed or a "
      "send effect, which the vorp does not hold yet",
      " messages here hold a group's name, the message a reply or tapback is on, a member added or removed or a "
      "send effect, which the vorp does not hold yet");
  // A member who never wrote in a group is named by no archived message.
  add(c.chatMembersNotKept, " chat here holds the list of its members, which the vorp does not hold yet",
      " chats here hold the list of their members, which the vorp does not hold yet");
  add(c.chatLinks,
      " message here is in more than one chat, or in its chat only in Recently Deleted, which the vorp does not "
      "hold yet",
      " messages here are in more than one chat, or in their chat only in Recently Deleted, which the vorp does not "
      "hold yet");
  // The vorp holds nothing of a message whose only content is such; of the
  // others it holds the rest. Each is named by what it is. No other folder
  // vouches for it: the folder in use is trimmed by Messages, a phone
  // backup rewritten by the next backup.
  add(c.onlyContentNotKept, " message here holds nothing but app data or an edit history, which the vorp does not hold yet",
      " messages here hold nothing but app data or an edit history, which the vorp does not hold yet");
  const auto loses = [&r, &remedy](int64_t n, const std::string& what) {
    if (n < 1) return;
    r.verdict = DeletionVerdict::notSafe;
    r.reasons.push_back("deleting this folder loses " + what + remedy(n));
  };
  // Named by its conversation and day: app data alone says nothing a user
  // can find again.
  const std::string about =
      !c.appDataAbout ? std::string() : (c.appDataNotKept == 1 ? " (" : " (the first ") + *c.appDataAbout + ")";
  loses(c.appDataNotKept, "the app data of " + countedAs(c.appDataNotKept, " message", " messages") + about +
                              ", which the vorp does not hold yet");
  loses(c.editHistoriesNotKept, "the edit history of " + countedAs(c.editHistoriesNotKept, " message", " messages") +
                                    ", which the vorp does not hold yet");
  loses(c.linkPreviewsNotKept,
        countedAs(c.linkPreviewsNotKept, " link preview, which the vorp does not hold yet",
                  " link previews, which the vorp does not hold yet"));
}

}  // namespace tessaly::MessageChecks
