/*
 * Compares each source with the others of its owner, purely from the message counts and pairwise
 * overlaps passed in, and tells whether one other source holds all its messages. analyze picks the
 * best such source and words a finding, though content the archive does not hold overrides a
 * match. identicalGroups then joins the findings marked identical into groups, relying on the
 * relationship text and comparedTo that analyze set.
 */
#include "analysis/DuplicateSourceAnalyzer.h"
#include "common/CountedWords.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tessaly {
namespace {

using std::to_string;
using Relationship = DuplicateSourceAnalyzer::Relationship;

}  // namespace

std::string DuplicateSourceAnalyzer::rawValue(Relationship relationship) {
  switch (relationship) {
    case Relationship::identical: return "identical";
    case Relationship::redundant: return "redundant";
    case Relationship::unique: return "unique";
  }
  return "";
}

std::optional<DuplicateSourceAnalyzer::Relationship> DuplicateSourceAnalyzer::relationship(std::string_view text) {
  for (Relationship r : {Relationship::identical, Relationship::redundant, Relationship::unique})
    if (rawValue(r) == text) return r;
  return std::nullopt;
}

std::vector<DuplicateSourceAnalyzer::Finding> DuplicateSourceAnalyzer::analyze(
    const std::vector<SourceContent>& contents, const std::vector<Overlap>& overlaps) const {
  // Each overlap is entered under both orders, so a lookup need not know which source was named
  // first. A pair listed twice keeps the last figure; they are not added up.
  std::map<std::pair<std::string, std::string>, int64_t> shared;
  for (const Overlap& o : overlaps) {
    shared[{o.a, o.b}] = o.shared;
    shared[{o.b, o.a}] = o.shared;
  }
  const auto sharedBetween = [&](const std::string& x, const std::string& y) -> int64_t {
    const auto found = shared.find({x, y});
    return found == shared.end() ? 0 : found->second;
  };

  std::vector<Finding> findings;
  findings.reserve(contents.size());
  for (const SourceContent& c : contents) {
    Finding f;
    f.sourceID = c.sourceID;
    f.owner = c.owner;
    // Must come before the comparison: with 0 messages, an overlap of 0 would equal c.messages and
    // the source would pass as contained in every other source of its owner.
    if (c.messages < 1) {
      f.relationship = rawValue(Relationship::unique);
      f.summary =
          "No messages from this source are in the archive yet, so it cannot be compared with anything. Scan it "
          "first.";
      findings.push_back(std::move(f));
      continue;
    }
    const SourceContent* chosen = nullptr;
    bool chosenIdentical = false;
    int64_t mostShared = 0;
    for (const SourceContent& p : contents) {
      if (p.owner != c.owner || p.sourceID == c.sourceID) continue;
      const int64_t s = sharedBetween(c.sourceID, p.sourceID);
      mostShared = std::max(mostShared, s);
      // Only a p that holds every message of c goes on: of 100 messages, 100 shared qualifies and
      // 99 does not, though 99 still counts towards mostShared.
      if (s != c.messages) continue;
      // Given full containment, equal counts mean the same set of messages. p must also hold
      // nothing the archive lacks, as c is not known to have it; c's own extras are handled by the
      // branches below.
      const bool identical = p.messages == c.messages && p.notArchived == 0 && p.chatMembersNotKept == 0;
      // An identical source beats a larger one, then more messages win, and a tie keeps the
      // earlier. For c with 100 messages, candidates of 150, 100 (identical) and 200 in that order
      // end with the identical one: it replaces the 150, and the 200 cannot replace it.
      if (chosen == nullptr || (identical && !chosenIdentical) ||
          (identical == chosenIdentical && p.messages > chosen->messages)) {
        chosen = &p;
        chosenIdentical = identical;
      }
    }
    f.messages = c.messages;
    f.uniqueToThisSource = c.uniqueToSource;
    if (c.notArchived >= 1) {
      // Messages the archive never took are compared with no other source:
      // whatever else it holds, it holds those.
      f.relationship = rawValue(Relationship::unique);
      // The largest overlap with one other source, not a sum: overlaps of 40 and 70 give 70.
      f.shared = mostShared;
      f.summary = "Holds " +
                  CountedWords::of(c.notArchived,
                                   " message that the vorp does not hold (it arrived after the last run, or the filter "
                                   "rules keep it out), so no other source is known to hold it",
                                   " messages that the vorp does not hold (they arrived after the last run, or the "
                                   "filter rules keep them out), so no other source is known to hold them") +
                  "; qxctl deletion-report says whether deleting this source would lose anything.";
    } else if (c.chatMembersNotKept >= 1) {
      // Who is in a chat is lost with the folder until the vorp holds it:
      // no other folder is known to hold it for certain.
      f.relationship = rawValue(Relationship::unique);
      f.shared = mostShared;
      f.summary = "Holds " +
                  CountedWords::of(c.chatMembersNotKept,
                                   " chat whose list of members the vorp does not hold (it changed after the last "
                                   "run, or the filter rules keep the chat out), so no other source is known to hold "
                                   "it",
                                   " chats whose lists of members the vorp does not hold (they changed after the last "
                                   "run, or the filter rules keep the chats out), so no other source is known to hold "
                                   "them") +
                  "; qxctl deletion-report says whether deleting this source would lose anything.";
    } else if (chosen != nullptr) {
      // Only this branch sets comparedTo, which identicalGroups follows.
      f.comparedTo = chosen->sourceID;
      f.shared = c.messages;
      // Attachment files the archive holds no object for were not compared,
      // and the sentence says so instead of vouching for them: two folders
      // are the same content only when their files were compared too.
      const int64_t notCompared =
          chosenIdentical ? std::max(c.filesNotCompared, chosen->filesNotCompared) : c.filesNotCompared;
      // A gap on either side of an identical pair lowers it to redundant: 0 and 3 files not
      // compared give 3. For a larger source only c's own gaps count, since only c is said to be
      // contained. The summary still follows chosenIdentical, so such a pair reads "Holds the
      // same" while marked redundant.
      f.relationship =
          rawValue(chosenIdentical && notCompared == 0 ? Relationship::identical : Relationship::redundant);
      if (notCompared >= 1)
        f.summary = (chosenIdentical ? "Holds the same " + to_string(c.messages) + " messages as " + chosen->sourceID
                                     : "All " + to_string(c.messages) + " of its messages are also in " +
                                           chosen->sourceID + ", which has " + to_string(chosen->messages)) +
                    ", but the attachment files of " + to_string(notCompared) +
                    " of them were not compared, as the archive holds no copy of them to compare with (run an "
                    "ingest with --attachments).";
      else
        f.summary = chosenIdentical
                        ? "Holds exactly the same " + to_string(c.messages) + " messages as " + chosen->sourceID +
                              ". Neither contains anything the other does not."
                        : "All " + to_string(c.messages) + " of its messages are also in " + chosen->sourceID +
                              ", which has " + to_string(chosen->messages) +
                              ". This archive adds nothing the other does not already have.";
    } else {
      // Reached when no single source holds everything, even if nothing is unique: of 100
      // messages, 60 may be in one source and the other 40 in a second.
      f.relationship = rawValue(Relationship::unique);
      f.shared = mostShared;
      // The archive keeps them either way: whether deleting the source loses
      // anything is the deletion report's to say, from what it holds now.
      f.summary = c.uniqueToSource >= 1
                      ? "Holds " +
                            CountedWords::of(c.uniqueToSource, " message that no other source holds; the vorp keeps it",
                                             " messages that no other source holds; the vorp keeps them") +
                            ", and qxctl deletion-report says whether deleting this source would lose anything."
                      : "Every message is corroborated elsewhere, but no single other source contains all of them.";
    }
    findings.push_back(std::move(f));
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.sourceID < b.sourceID; });
  return findings;
}

std::vector<std::vector<std::string>> DuplicateSourceAnalyzer::identicalGroups(
    const std::vector<Finding>& findings) const {
  // Each id points towards the root of its group, and a root points to itself, which is what ends
  // the loop in root. at() throws for an unknown id, so both ids are entered before root is
  // called.
  std::map<std::string, std::string> parent;
  const auto root = [&](std::string id) {
    while (parent.at(id) != id) id = parent.at(id);
    return id;
  };
  for (const Finding& f : findings) {
    if (f.relationship != rawValue(Relationship::identical)) continue;
    // emplace leaves an existing link alone; assigning here would cut an id already joined out of
    // its group.
    parent.emplace(f.sourceID, f.sourceID);
    parent.emplace(f.comparedTo, f.comparedTo);
    const std::string a = root(f.sourceID);
    const std::string b = root(f.comparedTo);
    // Linking root to root keeps chains free of cycles and merges whole groups. With A compared to
    // B, B to A and C to A, B is put under A, the second finding changes nothing, then A goes
    // under C, so all three share root C.
    if (a != b) parent[b] = a;
  }
  std::map<std::string, std::vector<std::string>> byRoot;
  for (const auto& [id, unused] : parent) byRoot[root(id)].push_back(id);
  std::vector<std::vector<std::string>> groups;
  for (auto& [unused, ids] : byRoot) {
    if (ids.size() < 2) continue;
    std::sort(ids.begin(), ids.end());
    groups.push_back(std::move(ids));
  }
  // byRoot is ordered by root, which need not be a group's smallest id (C in the case above), so
  // groups are ordered again by their first id. front() is valid as smaller groups were dropped.
  std::sort(groups.begin(), groups.end(),
            [](const std::vector<std::string>& a, const std::vector<std::string>& b) { return a.front() < b.front(); });
  return groups;
}

Json JsonCodec<DuplicateSourceAnalyzer::Finding>::encode(const DuplicateSourceAnalyzer::Finding& f, DateForm) {
  return Json{{"sourceID", f.sourceID},     {"owner", f.owner},   {"relationship", f.relationship},
              {"comparedTo", f.comparedTo}, {"messages", f.messages}, {"shared", f.shared},
              {"uniqueToThisSource", f.uniqueToThisSource}, {"summary", f.summary}};
}

// The values are given by position, so they must follow the order of Finding's fields: two strings
// swapped would still compile. The relationship is taken as any text, not checked against the
// known names.
DuplicateSourceAnalyzer::Finding JsonCodec<DuplicateSourceAnalyzer::Finding>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "a duplicate finding");
  return DuplicateSourceAnalyzer::Finding{JsonRead::string(j, "sourceID"),
                                          JsonRead::string(j, "owner"),
                                          JsonRead::string(j, "relationship"),
                                          JsonRead::string(j, "comparedTo"),
                                          JsonRead::int64(j, "messages"),
                                          JsonRead::int64(j, "shared"),
                                          JsonRead::int64(j, "uniqueToThisSource"),
                                          JsonRead::string(j, "summary")};
}

}  // namespace tessaly
