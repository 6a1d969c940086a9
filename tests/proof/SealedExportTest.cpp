// One conversation exported, sealed and anchored: what the output guard
// stops, what is written, and what the anchoring hands back.
#include "proof/SealedExport.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "common/Digest.h"
#include "common/Json.h"
#include "platform/FileSystem.h"
#include "proof/ExportFixture.h"
#include "proof/VorpManifest.h"
#include "settings/ArchiveLayout.h"

namespace tessaly {
namespace {

class SealedExportTest : public testing::Test {
 protected:
  void SetUp() override { archive_.addFixtureConversation(); }

  SealedExport::Request request(const std::string& exportPath) {
    SealedExport::Request r;
    r.destinationRoot = archive_.root.path();
    r.owner = test::kFixtureOwner;
    r.conversationKey = test::kFixtureKey;
    r.format = ExportFormat::csv;
    r.exportPath = exportPath;
    r.guarded = OutputGuard::Archive{archive_.root.path(), {test::kFixtureOwner}, {}};
    r.timeZone = ExportTimeZone::fixedOffset(0);
    r.appVersion = "test 1";
    r.now = [] { return TimePoint{1700000500}; };
    r.whenWritten = [this] { steps_.push_back("written"); };
    return r;
  }

  // Anchors every seal with `problem` absent, or fails with it.
  SealedExport::Anchoring anchoring(std::optional<std::string> problem = std::nullopt,
                                    std::optional<std::string> notRecorded = std::nullopt) {
    return [=, this](const std::string& sealPath, const SealFile& seal) {
      steps_.push_back("anchor " + sealPath);
      // The seal is on disk before it is anchored.
      EXPECT_EQ(SealFile::read(sealPath), seal);
      PendingAnchorStore::AnchorResult result{seal, problem, notRecorded};
      if (!problem) result.seal.anchor = SealAnchor{"id-1", "2023-11-14T22:15:00Z", "receipt", {}, {}, false};
      return result;
    };
  }

  test::ProofArchive archive_;
  test::TempDir out_;
  std::vector<std::string> steps_;
};

TEST_F(SealedExportTest, WritesSealsThenAnchors) {
  VorpManifest::File manifest = VorpManifest::generate(*archive_.store, test::kFixtureOwner, TimePoint{0},
                                                       VorpManifest::defaultCheckpointInterval);
  VorpManifest::write(manifest, ArchiveLayout(archive_.root.path()).manifestPath(test::kFixtureOwner));
  const std::string path = out_.file("chat.csv");

  const SealedExport::Outcome outcome = SealedExport::write(request(path), anchoring());

  EXPECT_FALSE(outcome.isRefused());
  EXPECT_EQ(outcome.messages, 5);
  EXPECT_EQ(outcome.sealPath, path + ".qxseal.json");
  EXPECT_EQ(steps_, (std::vector<std::string>{"written", "anchor " + outcome.sealPath}));
  EXPECT_EQ(outcome.seal.exportSha256, Digest::hex(Digest::Algorithm::sha256, FileSystem::readFile(path)));
  EXPECT_EQ(outcome.seal.manifestHead, manifest.chainHead);
  EXPECT_EQ(outcome.seal.appVersion, "test 1");
  ASSERT_TRUE(outcome.seal.anchor);
  EXPECT_EQ(outcome.seal.anchor->id, "id-1");
  ASSERT_TRUE(outcome.anchoring);
  EXPECT_EQ(outcome.anchoring->problem, std::nullopt);
}

// The seal names the owner's manifest head only when the archive, as the
// export read it, still holds every message the manifest covers unchanged;
// otherwise it names none and the outcome says why.
TEST_F(SealedExportTest, TheSealNamesTheManifestHeadOnlyOverAnArchiveThatMatchesIt) {
  struct Case {
    const char* name;
    // Changes the archive or the manifest written over it.
    std::function<void(VorpStore&, Json&)> change;
    bool headed;
    std::optional<std::string> withheld;  // a prefix of the reason
  };
  const auto none = [](VorpStore&, Json&) {};
  const std::string uncoveredOne =
      "the export holds 1 message(s) archived since its manifest was made; run qxctl manifest to cover them";
  const std::vector<Case> cases = {
      {"unchanged", none, true, std::nullopt},
      {"grown at the end, inside the exported conversation",
       [](VorpStore& s, Json&) {
         s.mergeBatch(std::vector<VorpMessage>{test::ProofArchive::msg("Z-1", "later", 1800000000, "+1")});
       },
       false, uncoveredOne},
      {"grown at the end, only in another conversation",
       [](VorpStore& s, Json&) {
         VorpMessage other = test::ProofArchive::msg("Z-1", "later", 1800000000, "+15550009999");
         other.chatIdentifier = "+15550009999";
         s.mergeBatch(std::vector<VorpMessage>{other});
       },
       true, std::nullopt},
      {"grown in both, counting only the exported",
       [](VorpStore& s, Json&) {
         VorpMessage other = test::ProofArchive::msg("Z-2", "later", 1800000000, "+15550009999");
         other.chatIdentifier = "+15550009999";
         s.mergeBatch(std::vector<VorpMessage>{test::ProofArchive::msg("Z-1", "later", 1800000000, "+1"), other});
       },
       false, uncoveredOne},
      // A guid stored as a blob sorts after every text guid, so the chain
      // still reads as grown at its end, while its bytes sort among the
      // covered guids.
      {"grown by a blob guid whose bytes sort among the covered",
       [](VorpStore& s, Json&) {
         s.exec("INSERT INTO message (guid, owner, text, date, raw_date, is_from_me, handle, chat_identifier, seen_in) "
                "VALUES (CAST('A-005' AS BLOB), 'alice', 'slipped in', 1700000400, 0, 0, '+15550001111', "
                "'+15550001111', 'src-a');");
       },
       false, uncoveredOne},
      {"a text edited", [](VorpStore& s, Json&) { s.exec("UPDATE message SET text = 'forged' WHERE guid = 'A-002';"); },
       false, "the archive has changed since its manifest was made: first difference at position 2"},
      {"the newest removed", [](VorpStore& s, Json&) { s.exec("DELETE FROM message WHERE guid = 'B-001';"); }, false,
       "messages were removed from the end of the archive since its manifest was made: it holds 5, the manifest "
       "covers 6"},
      // Without digests the messages still present are compared with nothing.
      {"the newest removed under a manifest without digests",
       [](VorpStore& s, Json& j) {
         s.exec("DELETE FROM message WHERE guid = 'B-001';");
         for (Json& c : j["checkpoints"]) c.erase("entryDigests");
       },
       false,
       "messages were removed from the archive since its manifest was made, and the ones still present could not be "
       "compared with it (it holds no digest for them): it holds 5, the manifest covers 6"},
      {"a version this build cannot check", [](VorpStore&, Json& j) { j["formatVersion"] = 3; }, false,
       "its manifest is of format version 3, which this build cannot check"},
      {"another owner's", [](VorpStore&, Json& j) { j["owner"] = "al_ice"; }, false,
       "MANIFEST.json is for owner al_ice, not alice"},
      {"damaged", [](VorpStore&, Json& j) { j["messageCount"] = -1; }, false, "its manifest could not be checked: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ProofArchive archive;
    archive.addFixtureConversation();
    const std::string manifestPath = ArchiveLayout(archive.root.path()).manifestPath(test::kFixtureOwner);
    VorpManifest::write(VorpManifest::generate(*archive.store, test::kFixtureOwner, TimePoint{0}, 1000),
                        manifestPath);
    Json manifest = Json::parse(FileSystem::readFile(manifestPath));
    c.change(*archive.store, manifest);
    FileSystem::writeAtomically(manifestPath, manifest.dump(), FileSystem::privateFileMode);

    SealedExport::Request r = request(out_.file("chat.csv"));
    r.destinationRoot = archive.root.path();
    r.guarded = OutputGuard::Archive{archive.root.path(), {test::kFixtureOwner}, {}};
    const SealedExport::Outcome outcome = SealedExport::write(r, SealedExport::Anchoring());
    EXPECT_EQ(outcome.seal.manifestHead,
              c.headed ? std::optional<std::string>(manifest["chainHead"].get<std::string>()) : std::nullopt);
    EXPECT_EQ(SealFile::read(outcome.sealPath), outcome.seal);
    ASSERT_EQ(outcome.manifestHeadWithheld.has_value(), c.withheld.has_value());
    if (c.withheld) EXPECT_EQ(outcome.manifestHeadWithheld->rfind(*c.withheld, 0), 0u) << *outcome.manifestHeadWithheld;
  }
  // Without a manifest there is nothing to withhold.
  const SealedExport::Outcome bare = SealedExport::write(request(out_.file("bare.csv")), SealedExport::Anchoring());
  EXPECT_EQ(bare.seal.manifestHead, std::nullopt);
  EXPECT_EQ(bare.manifestHeadWithheld, std::nullopt);
}

TEST_F(SealedExportTest, AnchoringFailedOrNotAsked) {
  const std::string failed = out_.file("failed.csv");
  const SealedExport::Outcome outcome = SealedExport::write(request(failed), anchoring("offline", "disk full"));
  ASSERT_TRUE(outcome.anchoring);
  EXPECT_EQ(outcome.anchoring->problem, "offline");
  EXPECT_EQ(outcome.anchoring->notRecorded, "disk full");
  EXPECT_FALSE(outcome.seal.anchor);
  EXPECT_EQ(SealFile::read(outcome.sealPath), outcome.seal);

  steps_.clear();
  const std::string unanchored = out_.file("plain.csv");
  const SealedExport::Outcome skipped = SealedExport::write(request(unanchored), SealedExport::Anchoring());
  EXPECT_FALSE(skipped.anchoring);
  EXPECT_EQ(steps_, std::vector<std::string>{"written"});
  EXPECT_TRUE(FileSystem::exists(unanchored + ".qxseal.json"));
}

TEST_F(SealedExportTest, TheGuardRefusesBeforeAnythingIsWritten) {
  const ArchiveLayout layout(archive_.root.path());
  const std::string store = layout.storePath(test::kFixtureOwner);
  const std::string before = FileSystem::readFile(store);
  for (const std::string& target : {store, layout.statusPath(), layout.attachmentsFolder(test::kFixtureOwner) + "/x"}) {
    const SealedExport::Outcome outcome = SealedExport::write(request(target), anchoring());
    ASSERT_TRUE(outcome.isRefused()) << target;
    EXPECT_NE(outcome.refusal->find("refusing to write " + target), std::string::npos) << *outcome.refusal;
    EXPECT_FALSE(FileSystem::exists(target + ".qxseal.json")) << target;
  }
  EXPECT_TRUE(steps_.empty());
  EXPECT_FALSE(FileSystem::exists(layout.statusPath()));
  EXPECT_EQ(FileSystem::readFile(store), before);
}

// A name too long for the seal beside it, or for the temporaries the two are
// written through, is refused before any message is read; the longest name
// the refusal offers is taken.
TEST_F(SealedExportTest, ANameTooLongForItsSealIsRefusedBeforeAnyMessageIsRead) {
  const size_t room = NAME_MAX - std::string(".").size() - std::string(".qxseal.json").size() -
                      std::string(".tmp-").size() - 16;
  for (const size_t length : {room + 1, size_t{250}, size_t{300}}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".csv";
    SealedExport::Request r = request(out_.file(name));
    r.progress = [this](const ConversationExporter::Progress&) { steps_.push_back("read"); };
    const SealedExport::Outcome outcome = SealedExport::write(r, anchoring());
    ASSERT_TRUE(outcome.isRefused());
    EXPECT_EQ(*outcome.refusal, "The file name \"" + name + "\" is too long to be saved with its seal beside it in \"" +
                                    out_.path() + "\" (" + std::to_string(length) +
                                    " bytes), so nothing was exported. Choose a name of at most " +
                                    std::to_string(room) + " bytes.");
    EXPECT_TRUE(steps_.empty());
  }
  const std::string longest = out_.file(std::string(room - 4, 'n') + ".csv");
  const SealedExport::Outcome outcome = SealedExport::write(request(longest), anchoring());
  ASSERT_FALSE(outcome.isRefused()) << *outcome.refusal;
  EXPECT_TRUE(FileSystem::exists(longest));
  EXPECT_TRUE(FileSystem::exists(longest + ".qxseal.json"));
}

TEST_F(SealedExportTest, AnOwnerWithoutAnArchiveGetsNoneMade) {
  SealedExport::Request r = request(out_.file("bob.csv"));
  r.owner = "bob";
  r.guarded.owners = {"bob"};
  EXPECT_ANY_THROW(SealedExport::write(r, anchoring()));
  EXPECT_FALSE(FileSystem::exists(ArchiveLayout(archive_.root.path()).ownerFolder("bob")));
  EXPECT_FALSE(FileSystem::exists(out_.file("bob.csv")));
  EXPECT_TRUE(steps_.empty());
}

}  // namespace
}  // namespace tessaly
