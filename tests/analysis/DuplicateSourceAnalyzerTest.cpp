/*
 * Checks how message sources are judged against one another from counts alone. The tests pass
 * hand-made totals per source and overlaps per pair to analyze(), then compare the findings, often
 * down to the exact sentence a user reads. Those findings are in turn the input of
 * identicalGroups(), which joins sources marked identical into groups. The tests share one const
 * analyzer and no other state, so they can run in any order.
 */
#include "analysis/DuplicateSourceAnalyzer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly {
namespace {

using Content = DuplicateSourceAnalyzer::SourceContent;
using Overlap = DuplicateSourceAnalyzer::Overlap;
using Finding = DuplicateSourceAnalyzer::Finding;
using Groups = std::vector<std::vector<std::string>>;

const DuplicateSourceAnalyzer analyzer;

// The returned reference points into fs, so the vector has to outlive it. An unknown id throws,
// which GoogleTest reports as a failure of the running test, so no comparison is made on a missing
// finding.
const Finding& find(const std::vector<Finding>& fs, const std::string& id) {
  for (const Finding& f : fs)
    if (f.sourceID == id) return f;
  throw std::runtime_error("no finding for " + id);
}

TEST(DuplicateSources, NothingGivesNothing) {
  EXPECT_TRUE(analyzer.analyze({}, {}).empty());
  EXPECT_TRUE(analyzer.identicalGroups({}).empty());
}

TEST(DuplicateSources, AnEmptySourceCannotBeCompared) {
  // Source a has 0 messages, yet the input also gives it 7 of its own and an overlap of 3 with b.
  // The expected finding holds zeroes throughout, so an empty source has to be settled before the
  // other figures count.
  const auto fs = analyzer.analyze({{"a", "o", 0, 7}, {"b", "o", 5, 5}}, {{"a", "b", 3}});
  EXPECT_EQ(find(fs, "a"),
            (Finding{"a", "o", "unique", "", 0, 0, 0,
                     "No messages from this source are in the archive yet, so it cannot be compared with anything. "
                     "Scan it first."}));
}

TEST(DuplicateSources, IdenticalBothWaysAndGrouped) {
  // B is passed first and the overlap is written only once, as A with B. A's finding must still
  // come first, and the one pair must serve both directions.
  const auto fs = analyzer.analyze({{"B", "o", 50, 0}, {"A", "o", 50, 0}}, {{"A", "B", 50}});
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0], (Finding{"A", "o", "identical", "B", 50, 50, 0,
                            "Holds exactly the same 50 messages as B. Neither contains anything the other does not."}));
  EXPECT_EQ(fs[1].comparedTo, "A");
  EXPECT_EQ(analyzer.identicalGroups(fs), (Groups{{"A", "B"}}));
}

TEST(DuplicateSources, RedundantAndTheLargerUniqueOne) {
  // The overlap of 30 is all of A, so A is redundant. For B it is 30 of 50, which leaves the 20
  // only B holds, so B stays unique and names no peer.
  const auto fs = analyzer.analyze({{"A", "o", 30, 0}, {"B", "o", 50, 20}}, {{"A", "B", 30}});
  EXPECT_EQ(find(fs, "A"),
            (Finding{"A", "o", "redundant", "B", 30, 30, 0,
                     "All 30 of its messages are also in B, which has 50. This archive adds nothing the other does "
                     "not already have."}));
  EXPECT_EQ(find(fs, "B"), (Finding{"B", "o", "unique", "", 50, 30, 20,
                                    "Holds 20 messages that no other source holds; the vorp keeps them, and qxctl "
                                    "deletion-report says whether deleting this source would lose anything."}));
}

// Attachment files that could not be compared with the archive's objects
// are said to be uncompared, never vouched for as the same.
TEST(DuplicateSources, FilesNotComparedAreSaid) {
  const std::string tail =
      " were not compared, as the archive holds no copy of them to compare with (run an ingest with --attachments).";
  // The fifth value counts messages whose attachment files were not compared: 3 in A, none in B.
  // As the message sets are equal, the gap affects both directions, and B's sentence speaks of 3
  // as well.
  auto fs = analyzer.analyze({{"A", "o", 50, 0, 3}, {"B", "o", 50, 0, 0}}, {{"A", "B", 50}});
  EXPECT_EQ(find(fs, "A").summary, "Holds the same 50 messages as B, but the attachment files of 3 of them" + tail);
  EXPECT_EQ(find(fs, "B").summary, "Holds the same 50 messages as A, but the attachment files of 3 of them" + tail);
  // Not the same content, nor in the banner of identical sources, while
  // the files were not compared.
  EXPECT_EQ(find(fs, "B").relationship, "redundant");
  EXPECT_TRUE(analyzer.identicalGroups(fs).empty());
  fs = analyzer.analyze({{"A", "o", 30, 0, 2}, {"B", "o", 50, 20, 4}}, {{"A", "B", 30}});
  EXPECT_EQ(find(fs, "A").summary,
            "All 30 of its messages are also in B, which has 50, but the attachment files of 2 of them" + tail);
  // The larger source's own uncompared files are not the redundant one's.
  fs = analyzer.analyze({{"A", "o", 30, 0, 0}, {"B", "o", 50, 20, 4}}, {{"A", "B", 30}});
  EXPECT_EQ(find(fs, "A").summary,
            "All 30 of its messages are also in B, which has 50. This archive adds nothing the other does not already "
            "have.");
}

TEST(DuplicateSources, ChoosingAmongCandidates) {
  // Identical beats a larger redundant peer.
  auto fs = analyzer.analyze({{"A", "o", 40, 0}, {"C", "o", 80, 0}, {"B", "o", 40, 0}},
                             {{"A", "B", 40}, {"A", "C", 40}, {"B", "C", 40}});
  // A shares 40 with each peer. B holds 40 in all and is identical, while C holds 80 and would
  // only make A redundant.
  EXPECT_EQ(find(fs, "A").comparedTo, "B");
  // The larger redundant peer wins; on equal counts the earlier one stays.
  fs = analyzer.analyze({{"A", "o", 30, 0}, {"B", "o", 50, 0}, {"C", "o", 80, 0}}, {{"A", "B", 30}, {"A", "C", 30}});
  EXPECT_EQ(find(fs, "A").comparedTo, "C");
  fs = analyzer.analyze({{"A", "o", 30, 0}, {"C", "o", 80, 0}, {"B", "o", 80, 0}}, {{"A", "B", 30}, {"A", "C", 30}});
  // B and C both hold 80, and B comes first by name and among the overlaps. C is still kept
  // because it stands earlier in the list of sources, so that order settles a tie.
  EXPECT_EQ(find(fs, "A").comparedTo, "C");
}

TEST(DuplicateSources, CorroboratedButByNoSingleSource) {
  // The overlaps of 6 and 4 add up to A's 10, but neither peer holds all 10. The shared figure
  // expected is the larger single overlap, 6, not the sum.
  const auto fs =
      analyzer.analyze({{"A", "o", 10, 0}, {"B", "o", 6, 0}, {"C", "o", 4, 0}}, {{"A", "B", 6}, {"A", "C", 4}});
  EXPECT_EQ(find(fs, "A"), (Finding{"A", "o", "unique", "", 10, 6, 0,
                                    "Every message is corroborated elsewhere, but no single other source contains "
                                    "all of them."}));
}

TEST(DuplicateSources, OwnersAreNeverCompared) {
  // The sizes are equal but no overlap is passed, so equal counts alone must not make two sources
  // look like copies.
  const auto fs = analyzer.analyze({{"A", "alice", 10, 10}, {"B", "bob", 10, 10}}, {});
  EXPECT_EQ(find(fs, "A").relationship, "unique");
  EXPECT_EQ(find(fs, "A").shared, 0);
  EXPECT_EQ(find(fs, "A").summary,
            "Holds 10 messages that no other source holds; the vorp keeps them, and qxctl deletion-report says whether "
            "deleting this source would lose anything.");
}

TEST(DuplicateSources, IdenticalChainsJoinIntoOneGroup) {
  // C and A both point to B, which has no finding of its own, yet the three form one group. X is
  // only redundant, so neither X nor Y appears. Groups and their members are expected in sorted
  // order.
  const std::vector<Finding> fs = {{"C", "o", "identical", "B", 1, 1, 0, ""},
                                   {"A", "o", "identical", "B", 1, 1, 0, ""},
                                   {"X", "o", "redundant", "Y", 1, 1, 0, ""},
                                   {"E", "o", "identical", "D", 1, 1, 0, ""}};
  EXPECT_EQ(analyzer.identicalGroups(fs), (Groups{{"A", "B", "C"}, {"D", "E"}}));
}

TEST(DuplicateSources, RelationshipTexts) {
  EXPECT_EQ(DuplicateSourceAnalyzer::relationship("redundant"), DuplicateSourceAnalyzer::Relationship::redundant);
  // Matching is case-sensitive: a capital letter yields no value.
  EXPECT_EQ(DuplicateSourceAnalyzer::relationship("Unique"), std::nullopt);
}

}  // namespace
}  // namespace tessaly
