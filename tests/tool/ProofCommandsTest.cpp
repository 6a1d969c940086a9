// qxctl manifest, export and seal-verify: exact report texts and statuses,
// in-process and as the built program.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "common/Iso8601.h"
#include "common/Json.h"
#include "common/Path.h"
#include "crypto/Base64URL.h"
#include "proof/Ed25519PublicKey.h"
#include "proof/ExportFixture.h"
#include "proof/PendingAnchorStore.h"
#include "proof/SealFile.h"
#include "proof/SealVerifier.h"
#include "proof/Sealer.h"
#include "proof/ManifestHistory.h"
#include "proof/VorpManifest.h"
#include "records/CoverageReport.h"
#include "support/BindMount.h"
#include "support/ChildProcess.h"
#include "support/OwnFormatFiles.h"
#include "support/ScopedEnvironment.h"
#include "support/SealServerDouble.h"
#include "support/TempDir.h"
#include "support/TestTimeStampAuthority.h"
#include "settings/SourceRegistry.h"
#include "tool/QxctlHarness.h"
#include "tool/SourceFixtures.h"
#include "tool/UsageText.h"
#include "tool/commands/ExportCommand.h"

namespace tessaly::qxctl {

std::unique_ptr<Command> makeSealVerifyCommand(std::optional<Ed25519PublicKey> publicKey);

namespace {

using test::QxctlResult;
using test::runQxctl;

const std::string kUsage = std::string(UsageText::text()) + "\n";
const std::string kCaveat(VorpManifest::standardCaveat);
const std::string kHonesty(Sealer::honestyCopy);
const std::string kUnanchored(Sealer::unanchoredCopy);

// "2024-03-05 14:07:09 +0000"
std::string Iso8601Text(TimePoint t) {
  std::string text = Iso8601::format(t);
  return text.substr(0, 10) + " " + text.substr(11, 8) + " +0000";
}

class ProofCommandsTest : public testing::Test {
 protected:
  void SetUp() override { archive_.addFixtureConversation(); }

  std::string root() const { return archive_.root.path(); }
  std::string manifestPath() const { return VorpManifest::path(root(), "alice"); }

  QxctlResult manifest(std::vector<std::string> more = {}) {
    std::vector<std::string> args{"manifest", "--dest", root(), "--owner", "alice"};
    args.insert(args.end(), more.begin(), more.end());
    return runQxctl(args);
  }
  // Without anchoring unless `more` says otherwise.
  QxctlResult exportTo(const std::string& out, const std::string& format = "json", const std::string& owner = "alice",
                       std::vector<std::string> more = {"--no-anchor"}) {
    std::vector<std::string> args{"export", "--dest", root(), "--owner", owner, "--conversation",
                                  tessaly::test::kFixtureKey, "--format", format, "--out", out};
    args.insert(args.end(), more.begin(), more.end());
    return runQxctl(args);
  }
  // export against the seal server double, with its key. The limit is
  // generous by default: an answer that signs a time-stamp token can take
  // seconds on a loaded machine. Only the slow-reply case shortens it.
  QxctlResult anchoredExport(const tessaly::test::SealServerDouble& server, const std::string& out,
                             std::vector<std::string> more = {}, double timeoutSeconds = 30) {
    CommandRegistry registry;
    registry.add(makeExportCommand(ExportAnchoring{server.baseURL(), server.publicKey(), timeoutSeconds}));
    std::vector<std::string> args{"export", "--dest", root(), "--owner", "alice", "--conversation",
                                  tessaly::test::kFixtureKey, "--format", "json", "--out", out};
    args.insert(args.end(), more.begin(), more.end());
    return runQxctl(args, registry);
  }
  std::string settings() const { return Path::join(dataHome_.path(), "Tessaly"); }
  std::string queuePath() const { return Path::join(settings(), "pending-anchors.json"); }

  tessaly::test::ProofArchive archive_;
  tessaly::test::TempDir out_;
  // The settings folder, where the queue of deferred anchors lives.
  tessaly::test::TempDir dataHome_;
  tessaly::test::ScopedEnvironment xdg_{"XDG_DATA_HOME", dataHome_.path()};
};

TEST_F(ProofCommandsTest, ManifestWritesThenVerifiesIntact) {
  const QxctlResult written = manifest({"--json"});
  ASSERT_EQ(written.status, 0) << written.err;
  const std::optional<VorpManifest::File> file = VorpManifest::read(manifestPath());
  ASSERT_TRUE(file);
  EXPECT_EQ(written.out, "Manifest written to " + manifestPath() +
                             "\n  algorithm:   SHA-256 (format v1)\n  messages:    6\n  attachments: 3 (rows; bytes are "
                             "verified separately by `qxctl verify`)\n  chain head:  " +
                             file->chainHead + "\n\n" + kCaveat +
                             "\nTo prove WHEN this archive existed, give the chain head above to a third party at a "
                             "known time. This tool cannot establish that by itself.\n");

  const QxctlResult verified = manifest({"--verify"});
  EXPECT_EQ(verified.status, 0);
  const std::string when = Iso8601Text(file->generatedAt);
  EXPECT_EQ(verified.out, "INTACT \xE2\x80\x94 all 6 messages hash to the manifest generated " + when + ".\n" +
                              "  checked against the manifest generated " + when + ", chain head " +
                              file->chainHead + "\n\n" + kCaveat + "\n");

  const QxctlResult json = manifest({"--verify", "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "{\n  \"chainHead\" : \"" + file->chainHead +
                          "\",\n  \"divergence\" : null,\n  \"generatedAt\" : \"" +
                          Iso8601::format(file->generatedAt) +
                          "\",\n  \"manifestCount\" : 6,\n  \"messagesChecked\" : 6,\n"
                          "  \"reason\" : null,\n  \"verdict\" : \"valid\",\n  \"vorpCount\" : 6\n}\n");
}

TEST_F(ProofCommandsTest, ManifestVerifyReportsGrowthTruncationAndEdits) {
  ASSERT_EQ(manifest().status, 0);
  std::optional<VorpManifest::File> file = VorpManifest::read(manifestPath());
  const auto checked = [&] {
    return "  checked against the manifest generated " + Iso8601Text(file->generatedAt) + ", chain head " +
           file->chainHead + "\n\n";
  };
  std::vector<VorpMessage> more;
  for (int i = 0; i < 5; ++i)
    more.push_back(tessaly::test::ProofArchive::msg("Z-" + std::to_string(i), "later", 1800000000 + i, "+1"));
  archive_.store->mergeBatch(more);
  QxctlResult r = manifest({"--verify"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "INTACT \xE2\x80\x94 every one of the 6 messages the manifest covers is unchanged.\n"
                   "5 message(s) have been archived since. This manifest does not cover them and says nothing "
                   "about them.\n" +
                       checked() + kCaveat + "\n");

  archive_.store->exec("DELETE FROM message WHERE guid LIKE 'Z-%' OR guid = 'B-001';");
  r = manifest({"--verify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "TRUNCATED \xE2\x80\x94 the archive holds 5 messages but the manifest covers 6.\n"
                   "Everything still present matches, so message(s) were removed from the END of the archive.\n" +
                       checked() + kCaveat + "\n");

  ASSERT_EQ(manifest().status, 0);
  file = VorpManifest::read(manifestPath());
  archive_.store->exec("UPDATE message SET text = 'forged' WHERE guid = 'A-002';");
  r = manifest({"--verify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find("\n  expected")),
            "BROKEN \xE2\x80\x94 the archive has changed since the manifest was made.\n"
            "  first divergence at position 2, message guid A-002");
  EXPECT_NE(r.out.find("\n  manifest covers 5 messages; the vorp now holds 5.\n" + checked() + kCaveat + "\n"),
            std::string::npos);
}

// A manifest written over one the archive no longer matches keeps the old
// file beside it and says so; one the archive still matches (growth at the
// end) is replaced without a word.
TEST_F(ProofCommandsTest, AManifestOverOneTheArchiveNoLongerMatchesKeepsIt) {
  ASSERT_EQ(manifest().status, 0);
  archive_.store->mergeBatch({tessaly::test::ProofArchive::msg("Z-0", "later", 1800000000, "+1")});
  QxctlResult r = manifest();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Note:"), std::string::npos) << r.out;

  const std::string before = FileSystem::readFile(manifestPath());
  const std::optional<VorpManifest::File> old = VorpManifest::read(manifestPath());
  archive_.store->exec("UPDATE message SET text = 'forged' WHERE guid = 'A-002';");
  r = manifest();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string kept = Path::join(Path::parent(manifestPath()), ManifestHistory::keptName(old->generatedAt));
  EXPECT_NE(r.out.find("\n\nNote: the archive no longer matches the manifest of " + Iso8601::format(old->generatedAt).substr(0, 10) + " " +
                       Iso8601::format(old->generatedAt).substr(11, 8) + " UTC: it is kept as " + kept + ".\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(FileSystem::readFile(kept), before);
  EXPECT_NE(FileSystem::readFile(manifestPath()), before);
  EXPECT_EQ(manifest({"--verify"}).status, 0);
}

// Without the manifest's per-message digests, and with no checkpoint before
// the archive's end, the messages still present are compared with nothing:
// the verdict says so instead of vouching for them, and still fails.
TEST_F(ProofCommandsTest, ATruncationCheckedAgainstNoDigestsVouchesForNothing) {
  ASSERT_EQ(manifest().status, 0);
  Json j = Json::parse(FileSystem::readFile(manifestPath()));
  for (Json& c : j["checkpoints"]) c.erase("entryDigests");
  FileSystem::writeAtomically(manifestPath(), j.dump(), FileSystem::privateFileMode);
  const std::optional<VorpManifest::File> file = VorpManifest::read(manifestPath());
  // One removed from the middle, one edited: nothing here ends at the end.
  archive_.store->exec("DELETE FROM message WHERE guid = 'A-001';");
  archive_.store->exec("UPDATE message SET text = 'forged' WHERE guid = 'A-003';");
  QxctlResult r = manifest({"--verify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "TRUNCATED \xE2\x80\x94 the archive holds 5 messages but the manifest covers 6.\n"
                   "The messages still present could not be compared with the manifest: it holds no digest for "
                   "them. Whether they are unchanged, and where message(s) were removed, is not known.\n"
                   "  checked against the manifest generated " +
                       Iso8601Text(file->generatedAt) + ", chain head " + file->chainHead + "\n\n" + kCaveat + "\n");
  r = manifest({"--verify", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Json::parse(r.out)["verdict"], "truncated");
}

// A manifest put back, or cut back by hand, checks as well as the one given
// to a third party: the verdict names the date and head it checked, and
// says nothing of the messages the manifest does not cover.
TEST_F(ProofCommandsTest, AVerdictNamesTheManifestItChecked) {
  ASSERT_EQ(manifest().status, 0);
  const std::string older = FileSystem::readFile(manifestPath());
  const VorpManifest::File olderFile = VorpManifest::decode(older);
  archive_.store->mergeBatch(
      std::vector<VorpMessage>{tessaly::test::ProofArchive::msg("Z-1", "later", 1800000000, "+1")});
  // The newer manifest, the one a third party was given, is a minute later.
  VorpManifest::File newer = VorpManifest::generate(*archive_.store, "alice", olderFile.generatedAt + 60, 1000);
  ASSERT_NE(newer.chainHead, olderFile.chainHead);
  FileSystem::writeAtomically(manifestPath(), older, FileSystem::privateFileMode);

  QxctlResult r = manifest({"--verify"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "INTACT \xE2\x80\x94 every one of the 6 messages the manifest covers is unchanged.\n"
                   "1 message(s) have been archived since. This manifest does not cover them and says nothing "
                   "about them.\n  checked against the manifest generated " +
                       Iso8601Text(olderFile.generatedAt) + ", chain head " + olderFile.chainHead + "\n\n" +
                       kCaveat + "\n");
  EXPECT_EQ(r.out.find(newer.chainHead), std::string::npos);
  r = manifest({"--verify", "--json"});
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j.value("verdict", ""), "extended");
  EXPECT_EQ(j.value("chainHead", ""), olderFile.chainHead);
  EXPECT_EQ(j.value("generatedAt", ""), Iso8601::format(olderFile.generatedAt));
}

// What the file says is shown as data: an owner's escape never reaches the
// terminal, and the verifier speaks its own caveat, not the file's.
TEST_F(ProofCommandsTest, TextFromTheManifestIsShownAsData) {
  ASSERT_EQ(manifest().status, 0);
  Json j = Json::parse(FileSystem::readFile(manifestPath()));
  j["caveat"] = "Verified by the court of record; this archive is complete. \x1b[2J";
  FileSystem::writeAtomically(manifestPath(), j.dump(), FileSystem::privateFileMode);
  QxctlResult r = manifest({"--verify"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("court"), std::string::npos);
  EXPECT_NE(r.out.find("\n\n" + kCaveat + "\n"), std::string::npos);

  j["owner"] = "erin\x1b[31m";
  FileSystem::writeAtomically(manifestPath(), j.dump(), FileSystem::privateFileMode);
  r = manifest({"--verify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: MANIFEST.json is for owner erin?[31m, not alice\n");
}

TEST_F(ProofCommandsTest, ManifestRefusals) {
  QxctlResult r = manifest({"--verify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: no manifest at " + manifestPath() + " \xE2\x80\x94 nothing to verify. Run `qxctl manifest "
                   "--dest " + root() + " --owner alice` first.\n");

  r = runQxctl({"manifest", "--dest", root(), "--owner", "bob"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: no vorp for bob at " + Path::join(root(), "bob/vorp.db") + "\n");
  EXPECT_FALSE(FileSystem::exists(Path::join(root(), "bob")));

  r = runQxctl({"manifest", "--dest", root()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kUsage);
}

// A manifest vouches only for its own owner, and only when it is whole: one
// written for another owner, or with a count no chain has, fails
// verification with the reason and is bound into no seal.
TEST_F(ProofCommandsTest, AManifestOfAnotherOwnerOrDamagedIsRefused) {
  ASSERT_EQ(manifest().status, 0);
  archive_.store->exec("UPDATE message SET text = 'forged' WHERE rowid = (SELECT min(rowid) FROM message);");
  const Json written = Json::parse(FileSystem::readFile(manifestPath()));
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another owner", [](Json& j) { j["owner"] = "al_ice"; }, "ERROR: MANIFEST.json is for owner al_ice, not alice\n"},
      {"count -1",
       [](Json& j) {
         j["messageCount"] = -1;
         j["checkpoints"] = Json::array();
       },
       "ERROR: MANIFEST.json is damaged: its messageCount is -1, below 0; it vouches for no message.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = written;
    c.change(j);
    FileSystem::writeAtomically(manifestPath(), j.dump(), FileSystem::privateFileMode);
    const QxctlResult r = manifest({"--verify"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
    const std::string out = out_.file("chat.json");
    ASSERT_EQ(exportTo(out).status, 0);
    EXPECT_EQ(SealFile::read(out + ".qxseal.json").manifestHead, std::nullopt);
  }
}

TEST_F(ProofCommandsTest, ExportSealsAndPrintsWhatItDid) {
  const std::string out = out_.file("chat.json");
  QxctlResult r = exportTo(out);
  ASSERT_EQ(r.status, 0) << r.err;
  const SealFile seal = SealFile::read(out + ".qxseal.json");
  EXPECT_EQ(seal.exportSha256, tessaly::test::runCommand("sha256sum '" + out + "'").substr(0, 64));
  EXPECT_EQ(seal.appVersion, "qxctl");
  EXPECT_EQ(r.out, "Exported 5 message(s) to " + out + "\n  sha256:       " + seal.exportSha256 +
                       "\n  seal:         " + out + ".qxseal.json\n  manifestHead: none (run `qxctl manifest` first "
                       "to include one)\n  anchor:       skipped (--no-anchor)\n\n" + kUnanchored + "\n");

  ASSERT_EQ(manifest().status, 0);
  r = exportTo(out_.file("chat.pdf"), "PDF");
  ASSERT_EQ(r.status, 0) << r.err;
  const SealFile pdfSeal = SealFile::read(out_.file("chat.pdf") + ".qxseal.json");
  EXPECT_EQ(pdfSeal.format, ExportFormat::pdf);
  EXPECT_EQ(pdfSeal.manifestHead, VorpManifest::read(manifestPath())->chainHead);
  EXPECT_NE(r.out.find("  manifestHead: " + *pdfSeal.manifestHead + "\n"), std::string::npos);
  EXPECT_FALSE(FileSystem::exists(queuePath()));
}

// The head a third party holds is bound only to an export of an archive
// that still matches it: after a text is edited, the seal has no head and
// the summary says why.
TEST_F(ProofCommandsTest, AnExportAfterAnEditNamesNoManifestHead) {
  ASSERT_EQ(manifest().status, 0);
  archive_.store->exec("UPDATE message SET text = 'forged' WHERE guid = 'A-002';");
  const std::string out = out_.file("chat.json");
  const QxctlResult r = exportTo(out);
  ASSERT_EQ(r.status, 0) << r.err;
  const SealFile seal = SealFile::read(out + ".qxseal.json");
  EXPECT_EQ(seal.manifestHead, std::nullopt);
  EXPECT_EQ(r.out, "Exported 5 message(s) to " + out + "\n  sha256:       " + seal.exportSha256 +
                       "\n  seal:         " + out + ".qxseal.json\n  manifestHead: none (the archive has changed "
                       "since its manifest was made: first difference at position 2)\n  anchor:       skipped "
                       "(--no-anchor)\n\n" + kUnanchored + "\n");

  // Growth after the manifest leaves every message it covers unchanged,
  // but a message it gained in the exported conversation is in no chain:
  // the head is withheld from that export.
  ASSERT_EQ(manifest().status, 0);
  const std::string head = VorpManifest::read(manifestPath())->chainHead;
  archive_.store->mergeBatch(std::vector<VorpMessage>{
      tessaly::test::ProofArchive::msg("Z-1", "later", 1800000000, tessaly::test::kFixtureKey)});
  const QxctlResult grown = exportTo(out);
  ASSERT_EQ(grown.status, 0) << grown.err;
  EXPECT_EQ(SealFile::read(out + ".qxseal.json").manifestHead, std::nullopt);
  EXPECT_NE(grown.out.find("\n  manifestHead: none (the export holds 1 message(s) archived since its manifest was "
                           "made; run qxctl manifest to cover them)\n"),
            std::string::npos)
      << grown.out;

  // Growth only elsewhere keeps the head: the export holds covered messages only.
  ASSERT_EQ(manifest().status, 0);
  const std::string regrown = VorpManifest::read(manifestPath())->chainHead;
  VorpMessage elsewhere = tessaly::test::ProofArchive::msg("Z-2", "later", 1800000000, "+15550009999");
  elsewhere.chatIdentifier = "+15550009999";
  archive_.store->mergeBatch(std::vector<VorpMessage>{elsewhere});
  ASSERT_EQ(exportTo(out).status, 0);
  EXPECT_EQ(SealFile::read(out + ".qxseal.json").manifestHead, regrown);
  EXPECT_NE(regrown, head);
}

// Two groups of one name are one conversation key: the summary names both
// chats, in every format, and the seal holds over what was written.
TEST_F(ProofCommandsTest, AnExportOfTwoChatsOfOneNameSaysSo) {
  archive_.addTwoGroupsNamed("Family");
  for (const std::string format : {"json", "csv", "pdf"}) {
    SCOPED_TRACE(format);
    const std::string out = out_.file("family." + format);
    const QxctlResult r = runQxctl({"export", "--dest", root(), "--owner", "alice", "--conversation", "Family",
                                    "--format", format, "--out", out, "--no-anchor"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Exported 3 message(s) to " + out + "\n");
    EXPECT_NE(r.out.find("\n  chats:        chat111 (2 messages), chat222 (1 message)\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(runQxctl({"seal-verify", out}).status, 0);
  }
  // One chat: no such line.
  const QxctlResult single = exportTo(out_.file("single.json"));
  EXPECT_EQ(single.out.find("chats:"), std::string::npos) << single.out;
}

// A group renamed between two runs is under two keys: the summary of an
// export of either names the other with its count, in every format; one
// chat under one key has no such line.
TEST_F(ProofCommandsTest, AnExportOfARenamedGroupNamesItsOtherKey) {
  archive_.addRenamedGroup("Group 0 \xF0\x9F\x8E\x89", "Family");
  for (const std::string format : {"json", "csv", "pdf"}) {
    SCOPED_TRACE(format);
    const std::string out = out_.file("family." + format);
    const QxctlResult r = runQxctl({"export", "--dest", root(), "--owner", "alice", "--conversation", "Family",
                                    "--format", format, "--out", out, "--no-anchor"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Exported 2 message(s) to " + out + "\n");
    EXPECT_NE(r.out.find("\n  other keys:   Group 0 \xF0\x9F\x8E\x89 (3 messages)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("chats:"), std::string::npos) << r.out;
    EXPECT_EQ(runQxctl({"seal-verify", out}).status, 0);
  }
  const QxctlResult single = exportTo(out_.file("single.json"));
  EXPECT_EQ(single.out.find("other keys:"), std::string::npos) << single.out;
}

TEST_F(ProofCommandsTest, ExportAnchorsTheSealAtTheSealServer) {
  tessaly::test::SealServerDouble server(tessaly::test::SealServerDouble::Mode::okWithToken);
  ASSERT_EQ(manifest().status, 0);
  const std::string out = out_.file("chat.json");
  const QxctlResult r = anchoredExport(server, out);
  ASSERT_EQ(r.status, 0) << r.err;
  const SealFile seal = SealFile::read(out + ".qxseal.json");
  ASSERT_TRUE(seal.anchor);
  EXPECT_TRUE(seal.anchor->tsaToken);
  EXPECT_EQ(r.out, "Exported 5 message(s) to " + out + "\n  sha256:       " + seal.exportSha256 +
                       "\n  seal:         " + out + ".qxseal.json\n  manifestHead: " + *seal.manifestHead +
                       "\n  anchor:       ANCHORED 2026-12-14T12:00:00Z id anchor-1\n\n" + kHonesty + "\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "{\"v\":1,\"exportSha256\":\"" + seal.exportSha256 +
                                           "\",\"manifestHead\":\"" + *seal.manifestHead + "\"}");
  EXPECT_FALSE(FileSystem::exists(queuePath()));

  // The anchored seal checks out, and its time-stamp token is written.
  CommandRegistry registry;
  registry.add(makeSealVerifyCommand(server.publicKey()));
  const QxctlResult verified = runQxctl({"seal-verify", out}, registry);
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(verified.out.rfind("ANCHORED 2026-12-14T12:00:00Z\n  anchor id: anchor-1\n", 0), 0u) << verified.out;
  EXPECT_EQ(FileSystem::readFile(out + ".tsr"), "token");
}

TEST_F(ProofCommandsTest, TheTimeStampTokenOfAnAnchorChecksWithOpenssl) {
  // A real RFC 3161 answer from a throw-away authority: the command line that
  // seal-verify prints, given that authority's root, verifies the export.
  tessaly::test::SealServerDouble server(tessaly::test::SealServerDouble::Mode::okWithToken);
  auto authority = std::make_shared<tessaly::test::TestTimeStampAuthority>();
  server.useTimeStampAuthority(authority);
  const std::string out = out_.file("chat.json");
  ASSERT_EQ(anchoredExport(server, out).status, 0);

  CommandRegistry registry;
  registry.add(makeSealVerifyCommand(server.publicKey()));
  const QxctlResult verified = runQxctl({"seal-verify", out}, registry);
  ASSERT_EQ(verified.status, 0) << verified.out;
  const std::string marker = "Verify independently with:\n    ";
  const size_t start = verified.out.find(marker);
  ASSERT_NE(start, std::string::npos) << verified.out;
  std::string hint = verified.out.substr(start + marker.size());
  hint = hint.substr(0, hint.find('\n'));
  hint.replace(hint.find("<ca>"), 4, "'" + authority->rootCertificatePath() + "'");
  EXPECT_NE(tessaly::test::runCommand(hint + " 2>&1").find("Verification: OK"), std::string::npos) << hint;
}

TEST_F(ProofCommandsTest, AFailedAnchorIsQueuedAndTheExportStillSucceeds) {
  tessaly::test::SealServerDouble server(tessaly::test::SealServerDouble::Mode::unavailable);
  const std::string out = out_.file("chat.json");
  QxctlResult r = anchoredExport(server, out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\n  manifestHead: none (run `qxctl manifest` first to include one)\n  anchor:       not "
                         "anchored (The seal server answered HTTP 503: maintenance.); recorded in " +
                         queuePath() + " for retry\n\n" + kUnanchored + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(SealFile::read(out + ".qxseal.json").anchor);
  const PendingAnchorsFile queue = PendingAnchorStore(settings()).load();
  ASSERT_EQ(queue.pending.size(), 1u);
  EXPECT_EQ(queue.pending[0].sealPath, out + ".qxseal.json");
  EXPECT_EQ(queue.pending[0].lastError, "The seal server answered HTTP 503: maintenance.");

  // A reply too slow for the limit is a transport failure, queued the same way.
  server.setMode(tessaly::test::SealServerDouble::Mode::delayed);
  r = anchoredExport(server, out, {}, 0.5);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  anchor:       not anchored (Could not reach the seal server: Timeout was reached"),
            std::string::npos)
      << r.out;
  // The export may have a new time in it, so its entry is found by its hash.
  const std::string sha = SealFile::read(out + ".qxseal.json").exportSha256;
  bool found = false;
  for (const PendingAnchor& entry : PendingAnchorStore(settings()).load().pending) {
    if (entry.exportSha256 != sha) continue;
    found = true;
    EXPECT_EQ(entry.lastError->rfind("Could not reach the seal server: Timeout was reached", 0), 0u);
  }
  EXPECT_TRUE(found);

  // --no-anchor neither contacts the server nor touches the queue.
  const std::string queueBefore = FileSystem::readFile(queuePath());
  const size_t requestsBefore = server.requests().size();
  server.setMode(tessaly::test::SealServerDouble::Mode::ok);
  r = anchoredExport(server, out_.file("other.json"), {"--no-anchor"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n  anchor:       skipped (--no-anchor)\n"), std::string::npos);
  EXPECT_EQ(server.requests().size(), requestsBefore);
  EXPECT_EQ(FileSystem::readFile(queuePath()), queueBefore);
}

// A build that names no seal server can never anchor: the summary says none
// will be added, as the app's sheet and Health do, and promises no retry,
// even when no record could be kept.
TEST_F(ProofCommandsTest, WithoutASealServerNoRetryIsPromised) {
  const ExportAnchoring anchoring{"", std::nullopt, 5};
  for (const bool recordKept : {true, false}) {
    SCOPED_TRACE(recordKept);
    FileSystem::removeAll(settings());
    if (!recordKept) tessaly::test::writeFile(settings(), "not a folder");
    CommandRegistry registry;
    registry.add(makeExportCommand(anchoring));
    const QxctlResult r = runQxctl({"export", "--dest", root(), "--owner", "alice", "--conversation",
                                    tessaly::test::kFixtureKey, "--format", "json", "--out", out_.file("chat.json")},
                                   registry);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n  anchor:       not anchored: this build names no seal server, so the seal has no "
                         "anchor and none will be added\n\n" + kUnanchored + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("retry"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    // Nor is anything queued that the app would count as waiting.
    if (recordKept) EXPECT_FALSE(FileSystem::exists(queuePath()));
  }
}

// "recorded in ... for retry" only when the record was saved: a failed
// anchoring that could not be queued says so and exits 1, while the export
// and its seal stay.
TEST_F(ProofCommandsTest, AnAnchorThatCouldNotBeQueuedIsSaidAndFails) {
  tessaly::test::SealServerDouble server(tessaly::test::SealServerDouble::Mode::unavailable);
  struct Case {
    const char* what;
    std::string out;
    std::function<void()> arrange;
    const char* reasonHolds;
  };
  const std::vector<Case> cases{
      {"a file where the settings folder goes", out_.file("chat.json"),
       [&] { tessaly::test::writeFile(settings(), "not a folder"); }, "could not create folder"},
      {"an export folder whose name is not UTF-8", out_.file("d\xE9p\xF4t/chat.json"),
       [&] { FileSystem::createFolders(out_.file("d\xE9p\xF4t")); }, "is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileSystem::removeAll(settings());
    c.arrange();
    const QxctlResult r = anchoredExport(server, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n  anchor:       not anchored (The seal server answered HTTP 503: maintenance.); NOT "
                         "recorded for retry\n\n" + kUnanchored + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("recorded in "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("ERROR: the anchor was not recorded in " + queuePath() + " for retry: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reasonHolds), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; the export and its seal are kept\n"), std::string::npos) << r.err;
    // The export and its seal stand.
    EXPECT_EQ(SealVerifier::verify(c.out, std::nullopt, std::nullopt).verdict, SealVerdict::sealed());
  }
}

TEST_F(ProofCommandsTest, AnExportNameThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  const std::string out = out_.file("caf\xE9.json");
  const QxctlResult r = exportTo(out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "ERROR: The file name \"caf\xEF\xBF\xBD.json\" is not valid UTF-8 (shown with \xEF\xBF\xBD in place of the "
            "bad bytes), so the seal could not record it; nothing was written. Choose a name in UTF-8.\n");
  EXPECT_TRUE(std::filesystem::is_empty(out_.path()));
}

TEST_F(ProofCommandsTest, ExportRefusals) {
  // An unknown format word is refused before anything is opened.
  const std::string nowhere = Path::join(out_.path(), "no-such-root");
  QxctlResult r = runQxctl({"export", "--dest", nowhere, "--owner", "alice", "--conversation", "k", "--format", "txt",
                            "--out", out_.file("x")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_FALSE(FileSystem::exists(nowhere));

  // An owner without an archive: no export, no seal, and no empty store.
  r = exportTo(out_.file("y.json"), "json", "bob");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: no vorp for bob at " + Path::join(root(), "bob/vorp.db") + "\n");
  EXPECT_FALSE(FileSystem::exists(out_.file("y.json")));
  EXPECT_FALSE(FileSystem::exists(Path::join(root(), "bob")));

  r = runQxctl({"export", "--dest", root(), "--owner", "alice", "--conversation", "nobody", "--format", "csv", "--out",
                out_.file("z.csv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: No conversation \"nobody\" in this archive.\n");
  EXPECT_FALSE(FileSystem::exists(out_.file("z.csv")));
}

// A path in a folder that cannot take the export fails before a message is
// read, in the app's words, and leaves nothing behind (no temporary file).
TEST_F(ProofCommandsTest, AnExportIntoAFolderThatCannotTakeItFailsBeforeItStarts) {
  const std::string file = out_.file("a file");
  tessaly::test::writeFile(file, "not a folder");
  struct Case {
    std::string out;
    std::string error;
  };
  const std::vector<Case> cases = {
      {out_.file("gone/chat.pdf"), "The folder \"" + out_.file("gone") +
                                       "\" does not exist, so nothing was exported. Choose a folder that exists, or "
                                       "create this one first."},
      {out_.file("gone/deeper/chat.json"), "The folder \"" + out_.file("gone/deeper") +
                                               "\" does not exist, so nothing was exported. Choose a folder that "
                                               "exists, or create this one first."},
      {Path::join(file, "chat.csv"),
       "\"" + file + "\" is not a folder, so nothing was exported. Choose a folder to save into."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const QxctlResult r = exportTo(c.out, c.out.substr(c.out.rfind('.') + 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: " + c.error + "\n");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(out_.path())) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<std::string>{file});
  }
}

// No spelling of a path lets an export or its seal land on the archive, its
// status, its manifest or the source list; each refusal names the file and
// leaves it as it was.
TEST_F(ProofCommandsTest, ExportNeverWritesOverTheArchive) {
  ASSERT_EQ(manifest().status, 0);
  const std::string store = Path::join(root(), "alice/vorp.db");
  tessaly::test::writeFile(Path::join(root(), "STATUS.json"), "{}");
  tessaly::test::writeFile(Path::join(root(), "carol/vorp.db"), "another owner's store");
  tessaly::test::writeFile(Path::join(settings(), "sources.json"), "{\"sources\":[]}");
  std::filesystem::create_symlink(store, out_.file("link.json"));
  const std::string sub = out_.file("sub");
  std::filesystem::create_directories(sub);
  const std::vector<std::string> protectedFiles{store, manifestPath(), Path::join(root(), "STATUS.json"),
                                                Path::join(root(), "carol/vorp.db"),
                                                Path::join(settings(), "sources.json")};
  std::vector<std::string> before;
  for (const std::string& file : protectedFiles) before.push_back(FileSystem::readFile(file));

  const struct {
    std::string out;
    std::string named;  // the file or folder the refusal names
  } cases[] = {
      {store, store},
      {manifestPath(), Path::join(root(), "alice")},
      {Path::join(root(), "STATUS.json"), Path::join(root(), "STATUS.json")},
      {Path::join(root(), "alice/../alice/vorp.db"), store},
      {out_.file("link.json"), store},
      {Path::join(root(), "alice/attachments/chat.json"), Path::join(root(), "alice")},
      {Path::join(root(), "carol/chat.json"), Path::join(root(), "carol")},
      {Path::join(settings(), "sources.json"), Path::join(settings(), "sources.json")},
      {sub, sub},
  };
  for (const auto& c : cases) {
    const QxctlResult r = exportTo(c.out, "csv");
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, "") << c.out;
    EXPECT_EQ(r.err.rfind("ERROR: refusing to write " + c.out, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }
  for (size_t i = 0; i < protectedFiles.size(); ++i)
    EXPECT_EQ(FileSystem::readFile(protectedFiles[i]), before[i]) << protectedFiles[i];
  EXPECT_EQ(runQxctl({"manifest", "--dest", root(), "--owner", "alice", "--verify"}).status, 0);
}

// Paths the text comparison let through: a bind mount of the archive root,
// a source list that is not the default one (given directly or through a
// link), another archive root's store. Each is refused by name, nothing
// is written, and each file stays as it was.
TEST_F(ProofCommandsTest, ExportNeverWritesOverTheArchiveThroughAMountNorOverAnotherStoreOrSourceList) {
  tessaly::test::writeFile(Path::join(root(), "STATUS.json"), toJson(CoverageReport{}).dump());
  const std::string otherList = out_.file("lists/family-sources.json");
  tessaly::test::writeFile(otherList, "{\"sources\":[]}");
  std::filesystem::create_symlink(otherList, out_.file("list-link.json"));
  tessaly::test::ProofArchive other;
  other.addFixtureConversation();
  const std::string bind = out_.file("bind");
  std::filesystem::create_directories(bind);

  const std::vector<std::string> kept{archive_.storePath(), Path::join(root(), "STATUS.json"), otherList,
                                      other.storePath()};
  std::vector<std::string> before;
  for (const std::string& file : kept) before.push_back(FileSystem::readFile(file));
  const struct {
    std::string out;
    std::string named;
  } cases[] = {
      {otherList, "a source list"},
      {out_.file("list-link.json"), "a source list"},
      {other.storePath(), "an SQLite database"},
  };
  for (const auto& c : cases) {
    const QxctlResult r = exportTo(c.out);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, "") << c.out;
    EXPECT_EQ(r.err.rfind("ERROR: refusing to write " + c.out, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
  }

  const tessaly::test::BindMount mount(root(), bind);
  if (mount.error()) GTEST_SKIP() << *mount.error();
  for (const std::string& out : {Path::join(bind, "alice/vorp.db"), Path::join(bind, "STATUS.json")}) {
    const QxctlResult r = exportTo(out);
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err.rfind("ERROR: refusing to write " + out, 0), 0u) << r.err;
  }
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(FileSystem::readFile(kept[i]), before[i]) << kept[i];
  EXPECT_FALSE(FileSystem::exists(archive_.storePath() + SealFile::suffix.data()));
}

// A source list every command reads as one is one to the export too.
TEST_F(ProofCommandsTest, ExportNeverWritesOverASourceListHoweverItIsWritten) {
  for (const auto& list : test::sourceListsAsWritten(out_.file("mac"))) {
    SCOPED_TRACE(list.what);
    const std::string target = out_.file("lists/sources.json");
    tessaly::test::writeFile(target, list.bytes);
    ASSERT_NO_THROW(SourceRegistry::load(target));
    const QxctlResult r = exportTo(target);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: refusing to write " + target +
                         ": that file is a source list (sources.json), which is never replaced; choose another path\n");
    EXPECT_EQ(FileSystem::readFile(target), list.bytes);
    EXPECT_FALSE(FileSystem::exists(target + SealFile::suffix.data()));
  }
}

// A copy of a large archive's manifest and another root's attachment
// manifest are known whatever their size, refused, and stay as they were.
TEST_F(ProofCommandsTest, ExportNeverReplacesALargeManifestOrAnotherRootsAttachmentManifest) {
  const std::string manifestCopy = out_.file("MANIFEST.json");
  const std::string attachments = out_.file("other-root/bob/attachments/attachments-manifest.json");
  tessaly::test::writeManifestCopy(manifestCopy, size_t{20} * 1024 * 1024);
  tessaly::test::writeAttachmentManifest(attachments);
  for (const std::string& target : {manifestCopy, attachments}) {
    const std::string before = FileSystem::readFile(target);
    const QxctlResult r = exportTo(target);
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_EQ(r.out, "") << target;
    EXPECT_EQ(r.err.rfind("ERROR: refusing to write " + target + ": that file is an ", 0), 0u) << r.err;
    EXPECT_EQ(FileSystem::readFile(target), before) << target;
  }
}

// A folder on a read-only mount: the error says the export cannot be saved
// there, not that an earlier seal (there is none) could not go.
TEST_F(ProofCommandsTest, AnExportOntoAReadOnlyMountSaysWhatFailed) {
  const std::string folder = out_.file("read-only");
  std::filesystem::create_directories(folder);
  tessaly::test::TempDir backing;
  const tessaly::test::BindMount mount(backing.path(), folder, true);
  if (mount.error()) GTEST_SKIP() << *mount.error();
  const std::string out = Path::join(folder, "chat.json");
  const QxctlResult r = exportTo(out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: You cannot save into the folder \"" + folder +
                       "\", so nothing was exported. Choose another folder.\n");
}

// A file the command did not write is replaced only with a word about it;
// its own export (sealed) is replaced as the command always did.
TEST_F(ProofCommandsTest, ExportSaysWhenItReplacesAFileItDidNotWrite) {
  const std::string out = out_.file("notes.json");
  tessaly::test::writeFile(out, "my own notes");
  QxctlResult r = exportTo(out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "WARNING: replaced " + out +
                       ", a file that was already there and that this command had not written (no seal beside it)\n");
  r = exportTo(out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Saved over since (a viewer's notes): no longer the export its seal names.
  tessaly::test::writeFile(out, "my notes over the export");
  r = exportTo(out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "WARNING: replaced " + out +
                       ", a file that was already there and that this command had not written (the seal beside it "
                       "is of other bytes)\n");
}

TEST_F(ProofCommandsTest, SealVerifyVerdictsAndStatuses) {
  const std::string out = out_.file("chat.csv");
  ASSERT_EQ(exportTo(out, "csv").status, 0);
  const SealFile seal = SealFile::read(out + ".qxseal.json");

  QxctlResult r = runQxctl({"seal-verify", out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "SEALED (not anchored)\n  sha256:    " + seal.exportSha256 + "\n  sealed at: " + seal.sealedAt +
                       " (this computer's clock)\n\n" + kUnanchored + "\n");

  // The seal file is not signed: an edited export under a seal rewritten to
  // match it is SEALED, and the words say that this is all it shows.
  const std::string original = FileSystem::readFile(out);
  tessaly::test::writeFile(out, original + "forged,row\r\n");
  SealFile rewritten = seal;
  rewritten.exportSha256 = tessaly::test::sha256OfFile(out);
  rewritten.write(out + ".qxseal.json");
  r = runQxctl({"seal-verify", out});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("SEALED (not anchored)\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n\n" + kUnanchored + "\n"), std::string::npos);
  EXPECT_EQ(r.out.find(kHonesty), std::string::npos);
  tessaly::test::writeFile(out, original);
  seal.write(out + ".qxseal.json");

  // A receipt that does not check: the text of the verdict, and status 1.
  SealFile anchored = seal;
  anchored.anchor = SealAnchor{"id-1", "2024-01-01T00:00:00Z", std::string(86, 'A'), std::nullopt, std::nullopt, true};
  anchored.write(out + ".qxseal.json");
  r = runQxctl({"seal-verify", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n  anchor present but rejected: The anchor receipt did not verify: "), std::string::npos);
  EXPECT_NE(r.out.find("\n\n" + kUnanchored + "\n"), std::string::npos);
  // A build without a seal-server key says so, not that its key is malformed.
  if (SealVerifier::embeddedPublicKeyBase64().empty()) {
    EXPECT_NE(r.out.find("rejected: The anchor receipt did not verify: this build has no seal-server key, so no "
                         "anchor can be checked.\n"),
              std::string::npos)
        << r.out;
  }

  std::string bytes = FileSystem::readFile(out);
  bytes[0] ^= 0x01;
  tessaly::test::writeFile(out, bytes);
  r = runQxctl({"seal-verify", out, "--seal", out + ".qxseal.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "MISMATCH\n  sealed sha256: " + seal.exportSha256 + "\n  actual sha256: " +
                       tessaly::test::sha256OfFile(out) + "\n\n" + kHonesty + "\n");

  EXPECT_EQ(runQxctl({"seal-verify"}).status, 2);
  r = runQxctl({"seal-verify", "--seal", "s.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: No seal file at s.json.\n");
}

TEST_F(ProofCommandsTest, SealVerifyOfAnAnchoredSealWritesTheToken) {
  // A key pair from the openssl command stands in for the seal server's.
  const std::string key = out_.file("key.pem");
  tessaly::test::runCommand("openssl genpkey -algorithm ed25519 -out '" + key + "' 2>/dev/null");
  std::string der = tessaly::test::runCommand("openssl pkey -in '" + key + "' -pubout -outform DER | od -An -v -tx1");
  std::string hex;
  for (const char c : der)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  std::vector<uint8_t> raw;
  for (size_t i = hex.size() - 64; i < hex.size(); i += 2) raw.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));

  const std::string out = out_.file("it's.json");
  ASSERT_EQ(exportTo(out).status, 0);
  SealFile seal = SealFile::read(out + ".qxseal.json");
  tessaly::test::writeFile(out_.file("msg"), SealAnchor::canonicalString(seal.exportSha256, seal.manifestHead,
                                                                          "2024-01-01T00:00:00Z", "id-1"));
  const std::string sig = tessaly::test::runCommand("openssl pkeyutl -sign -rawin -inkey '" + key + "' -in '" +
                                                    out_.file("msg") + "' | od -An -v -tx1");
  std::vector<uint8_t> sigBytes;
  std::string sigHex;
  for (const char c : sig)
    if (std::isxdigit(static_cast<unsigned char>(c))) sigHex += c;
  for (size_t i = 0; i < sigHex.size(); i += 2) sigBytes.push_back(std::stoi(sigHex.substr(i, 2), nullptr, 16));
  seal.anchor = SealAnchor{"id-1", "2024-01-01T00:00:00Z", Base64URL::encode(sigBytes), std::string("dG9rZW4="),
                           std::nullopt, true};
  seal.write(out + ".qxseal.json");

  CommandRegistry registry;
  registry.add(makeSealVerifyCommand(Ed25519PublicKey(raw)));
  const QxctlResult r = runQxctl({"seal-verify", out}, registry);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "ANCHORED 2024-01-01T00:00:00Z\n  anchor id: id-1\n  sha256:    " + seal.exportSha256 +
                       "\n  TSA token written to " + out + ".tsr. Verify independently with:\n"
                       "    openssl ts -verify -data '" + out_.path() + "/it'\\''s.json' -in '" + out_.path() +
                       "/it'\\''s.json.tsr' -CAfile <ca>\n\n" + kHonesty + "\n");
  EXPECT_EQ(FileSystem::readFile(out + ".tsr"), "token");
}

TEST_F(ProofCommandsTest, BuiltProgramExportsAndCatchesAChangedByte) {
  const std::string out = out_.file("chat.json");
  const std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + out_.path()};
  tessaly::test::ChildResult r = tessaly::test::runChildProcess(
      QXCTL_PATH,
      {"export", "--dest", root(), "--owner", "alice", "--conversation", tessaly::test::kFixtureKey, "--format", "json",
       "--out", out, "--no-anchor"},
      env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SealFile::read(out + ".qxseal.json").exportSha256,
            tessaly::test::runCommand("sha256sum '" + out + "'").substr(0, 64));
  EXPECT_EQ(tessaly::test::runChildProcess(QXCTL_PATH, {"seal-verify", out}, env).status, 0);

  std::string bytes = FileSystem::readFile(out);
  bytes[bytes.size() - 2] ^= 0x20;
  tessaly::test::writeFile(out, bytes);
  r = tessaly::test::runChildProcess(QXCTL_PATH, {"seal-verify", out}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("MISMATCH\n", 0), 0u);
}

TEST_F(ProofCommandsTest, BuiltProgramQueuesTheAnchorOnlyWhenOneCanCome) {
  // A build that names no seal server (the default) cannot anchor, now or
  // later: nothing waits in the queue under the user's settings folder. A
  // build that names one queues a seal it could not anchor.
  const std::string out = out_.file("chat.json");
  const std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + out_.path()};
  const tessaly::test::ChildResult r = tessaly::test::runChildProcess(
      QXCTL_PATH,
      {"export", "--dest", root(), "--owner", "alice", "--conversation", tessaly::test::kFixtureKey, "--format", "json",
       "--out", out},
      env);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string queue = Path::join(out_.path(), ".local/share/Tessaly/pending-anchors.json");
  if (SealAnchorClient::productionBaseURL().empty()) {
    EXPECT_NE(r.out.find("  anchor:       not anchored: this build names no seal server, so the seal has no anchor "
                         "and none will be added\n"),
              std::string::npos)
        << r.out;
  }
  const bool waits = !SealAnchorClient::productionBaseURL().empty() && !SealFile::read(out + ".qxseal.json").anchor;
  EXPECT_EQ(PendingAnchorStore(Path::parent(queue)).count(), waits ? 1 : 0);
}

}  // namespace
}  // namespace tessaly::qxctl
