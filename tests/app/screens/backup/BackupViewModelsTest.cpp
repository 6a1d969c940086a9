// The backup screens' view-models: the screen's sections, the
// where-the-archive-lives panel, the destination row, the add sheet's
// record and credentials, and the recovery file's text.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/screens/backup/AddDestinationForm.h"
#include "app/screens/backup/ArchiveLocationsPanelState.h"
#include "app/screens/backup/BackupScreenState.h"
#include "app/screens/backup/DestinationRowState.h"
#include "app/model/RecoveryKeyFile.h"
#include "app/support/TestDestinations.h"
#include "backup/OwnerKeyStore.h"
#include "common/Path.h"
#include "crypto/VorpKeyMaterial.h"
#include "records/VorpError.h"
#include "support/AccessKeys.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using tessaly::test::AccessKeys;
using test::folderDestination;
using test::makeDestination;

using Kind = DestinationConfig::Kind;
using KeySection = BackupScreenState::KeySection;

// A fixed clock keeps ages and printed dates repeatable. The expected texts below show its UTC
// time, 5:48 AM, so they match when dates are formatted in UTC.
constexpr double kNow = 1765432100.0;  // 2025-12-11T05:48:20Z
constexpr double kDay = 86400.0;

// One row of the section table: the input, then the key section, whether a destination may be
// added, and whether the progress card shows.
struct ScreenCase {
  const char* name;
  BackupScreenState::Input input;
  KeySection section;
  bool addEnabled;
  bool progressCard;
};

// A keyring that could not be read may hold a key: the create card stays
// (so does the way to restore one) but offers no new key, only a re-read.
TEST(BackupScreenStateTest, NoNewKeyWhileTheKeyringCouldNotBeRead) {
  // No key is set here, so the create card is the expected section in both halves of the test.
  BackupScreenState::Input in;
  in.owner = "alice";
  in.lastError = "Could not read the keyring: the keyring is locked, so owner-key.alice could not be read. Unlock it "
                 "and try again. Do not create a new key until this is resolved.";
  // The error text is already set while keyReadFailed is not, and creating a key stays enabled.
  // The flag decides that, not the presence of an error message.
  const BackupScreenState readable = BackupScreenState::make(in);
  EXPECT_EQ(readable.keySection, KeySection::createKeyCard);
  EXPECT_TRUE(readable.createKeyEnabled);
  EXPECT_FALSE(readable.showReadKeyringAgain);
  EXPECT_EQ(readable.createKeyHelp, "");
  // The one field that changes between the two states, so every difference checked below comes
  // from it. Offering a new key here could leave the owner with a second key beside one the
  // keyring still holds.
  in.keyReadFailed = true;
  const BackupScreenState failed = BackupScreenState::make(in);
  EXPECT_EQ(failed.keySection, KeySection::createKeyCard);
  EXPECT_FALSE(failed.createKeyEnabled);
  EXPECT_TRUE(failed.showReadKeyringAgain);
  EXPECT_TRUE(failed.showProblemBanner);
  // The help text explains the disabled button; in the readable state it is empty. It refers to
  // the problem shown below, which is why the banner is expected along with it.
  EXPECT_EQ(failed.createKeyHelp,
            "The keyring could not be read, so a key may already exist. Resolve the problem shown below, then read "
            "the keyring again.");
}

TEST(BackupScreenStateTest, SectionsFollowTheModel) {
  // Builds an input from the three facts that choose the key section. The key state counts as
  // known unless a case says otherwise.
  auto in = [](bool hasKey, bool confirmed, bool pending) {
    BackupScreenState::Input i;
    i.owner = "alice";
    i.hasKey = hasKey;
    i.recoveryConfirmed = confirmed;
    i.hasPendingPhrase = pending;
    return i;
  };
  // Starts from the ready state, key present and confirmed, so that busy and the progress text are
  // the only things that vary.
  auto busy = [&](bool isBusy, std::optional<std::string> text) {
    BackupScreenState::Input i = in(true, true, false);
    i.isBusy = isBusy;
    i.progressText = std::move(text);
    return i;
  };
  // Before the keyring has been read, "no key" means "not known yet", so keyStateKnown is cleared
  // to tell it apart from a fresh install.
  auto unknown = [&](bool pending) {
    BackupScreenState::Input i = in(false, false, pending);
    i.keyStateKnown = false;
    return i;
  };
  // The rows fix an order of precedence. A staged phrase shows the recovery panel whatever else
  // holds, even before the key state is known. Next, an unknown state shows nothing, so no create
  // card appears for a key that may exist. Then a missing key gives the create card and an
  // unconfirmed one the save card. Adding a destination depends on the confirmed key, not on being
  // busy or on a staged phrase. The progress card needs both busy and a text; either alone leaves
  // it hidden.
  const std::vector<ScreenCase> cases = {
      {"key state not read yet", unknown(false), KeySection::none, false, false},
      {"phrase staged before the state was read", unknown(true), KeySection::recoveryPanel, false, false},
      {"fresh install", in(false, false, false), KeySection::createKeyCard, false, false},
      {"key not confirmed", in(true, false, false), KeySection::saveKeyCard, false, false},
      {"phrase staged", in(true, false, true), KeySection::recoveryPanel, false, false},
      {"phrase staged without key", in(false, false, true), KeySection::recoveryPanel, false, false},
      {"phrase staged when confirmed", in(true, true, true), KeySection::recoveryPanel, true, false},
      {"ready", in(true, true, false), KeySection::none, true, false},
      {"busy, no progress text", busy(true, std::nullopt), KeySection::none, true, false},
      {"progress text, not busy", busy(false, "Uploading…"), KeySection::none, true, false},
      {"busy with progress", busy(true, "Uploading part 1 of 3"), KeySection::none, true, true},
  };
  for (const ScreenCase& c : cases) {
    // Names the table row in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(c.name);
    const BackupScreenState s = BackupScreenState::make(c.input);
    EXPECT_EQ(s.keySection, c.section);
    EXPECT_EQ(s.addDestinationEnabled, c.addEnabled);
    // The help text has to agree with the button: it says what adding does when enabled and what
    // is still missing when disabled.
    EXPECT_EQ(s.addDestinationHelp,
              c.addEnabled ? "Add a place to keep an encrypted copy" : "Save your recovery key first");
    EXPECT_EQ(s.showProgressCard, c.progressCard);
    // No case adds a destination, so the empty state is expected beside every key section.
    EXPECT_TRUE(s.showNoDestinations);
  }
  // A result, an error and an old key can be present at once. The three notices are independent,
  // so none may hide another.
  BackupScreenState::Input both = in(true, true, false);
  both.lastResult = "ok";
  both.lastError = "bad";
  both.hasLegacyKey = true;
  const BackupScreenState s = BackupScreenState::make(both);
  EXPECT_TRUE(s.showResultBanner && s.showProblemBanner && s.showLegacyNote);
  EXPECT_EQ(BackupScreenState::legacyNoteText("alice"),
            "Before keys were separated per person, this Mac used one key for everything. It is kept so that "
            "anything backed up back then stays readable. It is never used to encrypt anything new: from now on "
            "alice's archive is sealed with alice's own key.");
}

// Builds a destination record for the tests below. Bucket and root are both optional, so a case
// can leave out either or both, and verified is in seconds since the epoch. Without it
// lastVerifiedAt stays at its default, which the screens show as "Never verified".
DestinationConfig config(std::string id, Kind kind, std::optional<std::string> bucket,
                         std::optional<std::string> root, bool enabled, std::optional<double> verified) {
  DestinationConfig c;
  c.id = std::move(id);
  c.kind = kind;
  c.bucket = std::move(bucket);
  c.localRoot = std::move(root);
  c.enabled = enabled;
  if (verified) c.lastVerifiedAt = tessaly::TimePoint{*verified};
  return c;
}

// One row of the panel table. Each expected list row is five strings in the order symbol, tint,
// title, subtitle, status, the order in which the loop gathers them.
struct PanelCase {
  const char* name;
  std::vector<DestinationConfig> destinations;
  std::string headerSymbol;
  std::string headerTint;
  std::string verdictTint;
  std::vector<std::vector<std::string>> rows;  // symbol, tint, title, subtitle, status
};

TEST(ArchiveLocationsPanelStateTest, RowsAndVerdict) {
  // The header turns green when an enabled cloud destination was verified no more than 30 days
  // ago. The limit is inclusive: kNow - 2592000 is still "Current", and one second earlier is "Out
  // of date". Synced folders and drives leave the header orange even when just verified, and so
  // does a cloud destination that is switched off. A row's tint follows its kind and not its age,
  // so an outdated cloud row stays green. The subtitle is the bucket or the folder, and a phrase
  // for the kind when neither is set.
  const std::vector<PanelCase> cases = {
      {"no destinations", {}, "exclamationmark.shield.fill", "orange", "primary", {}},
      {"cloud verified an hour ago",
       {config("a", Kind::backblazeB2, "family", {}, true, kNow - 3600)},
       "checkmark.shield.fill",
       "green",
       "secondary",
       {{"lock.shield", "green", "Backblaze B2", "family", "Current"}}},
      {"exactly 30 days",
       {config("a", Kind::awsS3, "family", {}, true, kNow - 30 * kDay)},
       "checkmark.shield.fill",
       "green",
       "secondary",
       {{"lock.shield", "green", "AWS S3", "family", "Current"}}},
      {"30 days and a second",
       {config("a", Kind::awsS3, "family", {}, true, kNow - 30 * kDay - 1)},
       "exclamationmark.shield.fill",
       "orange",
       "primary",
       {{"lock.shield", "green", "AWS S3", "family", "Out of date"}}},
      {"never verified",
       {config("a", Kind::cloudflareR2, "b", {}, true, std::nullopt)},
       "exclamationmark.shield.fill",
       "orange",
       "primary",
       {{"lock.shield", "green", "Cloudflare R2", "b", "Never verified"}}},
      {"synced only",
       {config("a", Kind::dropboxFolder, {}, "/home/a/Dropbox/t", true, kNow)},
       "exclamationmark.shield.fill",
       "orange",
       "primary",
       {{"arrow.triangle.2.circlepath", "orange", "Dropbox folder", "/home/a/Dropbox/t", "Current"}}},
      {"drive, off, nothing to show",
       {config("a", Kind::localVolume, {}, "/media/a/Drive", true, kNow),
        config("b", Kind::awsS3, {}, {}, false, kNow), config("c", Kind::iCloudDrive, {}, {}, true, kNow)},
       "exclamationmark.shield.fill",
       "orange",
       "primary",
       {{"internaldrive", "orange", "External drive or NAS", "/media/a/Drive", "Current"},
        {"lock.shield", "green", "AWS S3", "Independent backup", "Off"},
        {"arrow.triangle.2.circlepath", "orange", "iCloud Drive", "Synced copy", "Current"}}},
  };
  for (const PanelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The current time is passed in, so the 30-day limit can be tested to the second.
    const auto s = ArchiveLocationsPanelState::make(c.destinations, "/home/a/.local/share/Tessaly/Vorp",
                                                    tessaly::TimePoint{kNow});
    EXPECT_EQ(s.headerSymbol, c.headerSymbol);
    EXPECT_EQ(s.headerTint, c.headerTint);
    EXPECT_EQ(s.verdictTint, c.verdictTint);
    // The note for an empty list follows the list itself, not the verdict: a lone outdated
    // destination turns the header orange without showing the note.
    EXPECT_EQ(s.showEmptyNote, c.destinations.empty());
    // Stops this test before the loop indexes s.rows, which could be shorter than the expected
    // rows.
    ASSERT_EQ(s.rows.size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ((std::vector<std::string>{s.rows[i].symbol, s.rows[i].tint, s.rows[i].title, s.rows[i].subtitle,
                                          s.rows[i].status}),
                c.rows[i]);
  }
  EXPECT_EQ(ArchiveLocationsPanelState::make({}, "", tessaly::TimePoint{kNow}).verdict,
            "Your archive exists only on this computer. If it is lost, stolen or fails, the archive goes with it. Add "
            "a backup destination.");
  // An empty archive path stays empty and is not replaced by some other text.
  EXPECT_EQ(ArchiveLocationsPanelState::make({}, "", tessaly::TimePoint{kNow}).localPath, "");
}

// The common starting point for the row tests: an enabled S3 destination with id "ID1" that was
// never verified, on a computer whose owner is alice. The owners list is separate from in.owner,
// so a case can leave alice out of it. The id matters later, because shared status is shown just
// when it names this destination.
DestinationRowState::Input rowInput(std::vector<std::string> owners, bool busy = false) {
  DestinationRowState::Input in;
  in.config = config("ID1", Kind::awsS3, "family", {}, true, std::nullopt);
  in.isBusy = busy;
  in.owner = "alice";
  in.owners = std::move(owners);
  in.destinationRoot = "/home/a/Vorp";
  in.protectionNote = "Off this Mac, encrypted before it leaves. Amazon cannot read it.";
  return in;
}

// One row of the controls table: three enabled flags in the order test, back up, shared status,
// then the line about other owners, or nullopt when there should be none.
struct ControlsCase {
  const char* name;
  DestinationRowState::Input input;
  bool test, backUp, shared;
  std::optional<std::string> others;
};

TEST(DestinationRowStateTest, ControlsAndTheBackupMenu) {
  // Being busy disables all three controls. Otherwise testing is possible even without owners,
  // shared status needs at least one owner, and backing up needs this computer's own owner in the
  // list. For {"alice", "bob", "carol"} the line names "bob, carol": alice is left out, as she is
  // the one backed up from here.
  const std::vector<ControlsCase> cases = {
      {"no owners", rowInput({}), true, false, false, std::nullopt},
      {"owners without this Mac's", rowInput({"bob"}), true, false, true,
       "bob: backed up from their own computer, with their own key"},
      {"this Mac's owner and two others", rowInput({"alice", "bob", "carol"}), true, true, true,
       "bob, carol: backed up from their own computer, with their own key"},
      {"busy", rowInput({"alice"}, true), false, false, false, std::nullopt},
  };
  for (const ControlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = DestinationRowState::make(c.input);
    EXPECT_EQ(s.testEnabled, c.test);
    EXPECT_EQ(s.backUpEnabled, c.backUp);
    EXPECT_EQ(s.sharedStatusEnabled, c.shared);
    EXPECT_EQ(s.otherOwnersLine, c.others);
    // The owner to back up is this computer's in every case, even where the list lacks that name
    // and the control is disabled.
    EXPECT_EQ(s.backUpOwner, "alice");
  }
  // The owner's name becomes one folder under the destination root. The slash in "team/alice"
  // turns into an underscore; kept as it is, it would split the name into two nested folders.
  auto slash = rowInput({"team/alice"});
  slash.owner = "team/alice";
  EXPECT_EQ(DestinationRowState::make(slash).backUpPath, "/home/a/Vorp/team_alice/vorp.db");
  // As a folder name ".." would lead out of /home/a/Vorp to /home/a. Backing up is therefore
  // disabled, although the owner is in the list and nothing is busy.
  auto dot = rowInput({".."});
  dot.owner = "..";
  EXPECT_FALSE(DestinationRowState::make(dot).backUpEnabled);
}

// One row of the appearance table. The seven strings are compared in the order given on the
// expected field; the three flags say whether the bucket, folder and note lines exist.
struct LookCase {
  const char* name;
  DestinationConfig config;
  std::optional<std::string> note;
  std::vector<std::string> expected;  // symbol, tint, badge, note tint, verified, verified tint, label
  bool hasBucket, hasFolder, hasNote;
};

TEST(DestinationRowStateTest, KindGroupsVerificationAndNote) {
  // Two things vary independently. The kind sets symbol, tint, badge and note tint: a cloud row is
  // green with a secondary note, synced and drive rows are orange throughout. Verification sets
  // the verified text and its tint, orange when it never happened. Bucket and folder lines follow
  // the fields that are filled in, not the kind, so the iCloud row with both shows both. An empty
  // note counts as none. The time has a narrow no-break space, U+202F, before AM, which an
  // ordinary space would not match.
  const std::vector<LookCase> cases = {
      {"cloud never verified", config("1", Kind::cloudflareR2, "b", {}, true, std::nullopt), "note",
       {"lock.shield", "green", "Independent backup", "secondary", "Never verified", "orange",
        "Cloudflare R2 destination, never verified"},
       true, false, true},
      {"synced verified", config("2", Kind::googleDriveFolder, {}, "/g", true, kNow), "note",
       {"arrow.triangle.2.circlepath", "orange", "Synced copy", "orange", "Verified Dec 11, 2025 at 5:48\u202FAM",
        "secondary", "Google Drive folder destination, verified"},
       false, true, true},
      {"drive without a note", config("3", Kind::localVolume, {}, "/m", true, kNow), std::nullopt,
       {"internaldrive", "orange", "Same machine", "orange", "Verified Dec 11, 2025 at 5:48\u202FAM", "secondary",
        "External drive or NAS destination, verified"},
       false, true, false},
      {"both lines, empty note", config("4", Kind::iCloudDrive, "b", "/i", true, std::nullopt), "",
       {"arrow.triangle.2.circlepath", "orange", "Synced copy", "orange", "Never verified", "orange",
        "iCloud Drive destination, never verified"},
       true, true, false},
  };
  for (const LookCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces just the record and the note, so owners and the other inputs are the same in every
    // case.
    auto in = rowInput({"alice"});
    in.config = c.config;
    in.protectionNote = c.note;
    const auto s = DestinationRowState::make(in);
    EXPECT_EQ((std::vector<std::string>{s.symbol, s.tint, s.badge, s.noteTint, s.verifiedText, s.verifiedTint,
                                        s.accessibleLabel}),
              c.expected);
    EXPECT_EQ(s.bucketLine.has_value(), c.hasBucket);
    EXPECT_EQ(s.folderLine.has_value(), c.hasFolder);
    EXPECT_EQ(s.note.has_value(), c.hasNote);
  }
}

TEST(DestinationRowStateTest, SharedStatusLinesBelongToTheirDestination) {
  auto in = rowInput({"alice", "bob"});
  // A complete record except that it names no archive, which the first expected piece has to say.
  tessaly::OwnerHealthRecord ok;
  ok.owner = "alice";
  ok.lastRunAt = tessaly::TimePoint{kNow};
  ok.lastRunSucceeded = true;
  // Shown as "1.5 MB", so sizes use decimal units; with 1024-based units the figure would be about
  // 1.4.
  ok.storedBytes = 1500000;
  // This record has no run time, so its line carries no date. The zero size is still printed, as
  // "0 bytes".
  tessaly::OwnerHealthRecord failed;
  failed.owner = "bob";
  failed.storedBytes = 0;
  // Each entry is an owner, that owner's record if there is one, and an error text if reading it
  // failed. The four cover a good run, a failed one, no record at all, and a record together with
  // an error. In the last, dave's, the error replaces everything the record says.
  in.hostHealth = {{"alice", ok, std::nullopt},
                   {"bob", failed, std::nullopt},
                   {"carol", std::nullopt, std::nullopt},
                   {"dave", ok, "HTTP 500: oops"}};
  // The status was fetched for one destination and is kept with that id. A row with another id
  // must not show it, or one place's health would appear under another.
  in.hostHealthDestinationID = "OTHER";
  EXPECT_FALSE(DestinationRowState::make(in).showSharedStatus);
  in.hostHealthDestinationID = "ID1";
  const auto s = DestinationRowState::make(in);
  ASSERT_TRUE(s.showSharedStatus);
  using Pieces = std::vector<std::pair<std::string, std::string>>;
  ASSERT_EQ(s.statusLines.size(), 4u);
  // alice is this computer's owner, and her record names no archive.
  EXPECT_EQ(s.statusLines[0].pieces,
            (Pieces{{"an archive the record does not name", "orange"},
                    {"last run ok", "secondary"},
                    {"Dec 11, 2025 at 5:48\u202FAM", "secondary"},
                    {"1.5 MB", "secondary"}}));
  // The row's destination was never verified, so alice's line adds that this computer has no
  // verified backup here. The orange tint marks it as something to act on.
  EXPECT_EQ(s.statusLines[0].thisComputer,
            std::make_pair(std::string("this computer has no verified backup here"), std::string("orange")));
  EXPECT_FALSE(s.statusLines[1].thisComputer);
  EXPECT_EQ(s.statusLines[1].pieces, (Pieces{{"last run FAILED", "orange"}, {"0 bytes", "secondary"}}));
  EXPECT_EQ(s.statusLines[2].pieces, (Pieces{{"has never reported a run from its own computer", "orange"}}));
  EXPECT_EQ(s.statusLines[3].pieces, (Pieces{{"status unavailable: HTTP 500: oops", "orange"}}));
}

// The line of this computer's owner says whose archive the owner's record
// describes; where it is not this computer's, this computer's own last
// verified backup here (or that there is none) follows it.
TEST(DestinationRowStateTest, TheOwnersStatusLineSaysWhoseArchiveItDescribes) {
  using Pieces = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::optional<std::string> recordNames;
    std::optional<std::string> thisArchive;
    // The record's copy, and the copies this computer's folder stored.
    std::optional<std::string> recordHead;
    std::vector<std::string> thisHeads;
    std::optional<double> verifiedHere;
    Pieces expected;
    std::optional<std::pair<std::string, std::string>> thisComputer;
  };
  using Piece = std::pair<std::string, std::string>;
  // The three pieces that every record in this test yields, since run time, success and size are
  // the same throughout.
  const Pieces run{
      {"last run ok", "secondary"}, {"Dec 11, 2025 at 5:48\u202FAM", "secondary"}, {"1.5 MB", "secondary"}};
  // Puts the piece that names the archive in front of the common ones, the place where the row
  // shows it.
  const auto with = [&](Piece first) {
    Pieces p{std::move(first)};
    p.insert(p.end(), run.begin(), run.end());
    return p;
  };
  const Piece another{"another computer's archive", "orange"};
  const Piece noneHere{"this computer has no verified backup here", "orange"};
  // The record counts as this computer's when two things hold: it names this archive's id, and its
  // copy is among the heads this folder stored. In the first case A1 equals A1 and h2 is in {h1,
  // h2}. The copied folder has the same A1, but t1 is not in that list, so it is another
  // computer's; a record without a copy is treated the same way. In those cases the second line
  // gives this computer's last verified backup, where kNow - 60 reads 5:47, or says there is none.
  const Case cases[] = {
      {"this computer's", "A1", "A1", "h2", {"h1", "h2"}, kNow - 60, with({"this computer's archive", "secondary"}),
       std::nullopt},
      {"another computer's", "B2", "A1", "h9", {"h1"}, kNow - 86400, with(another),
       Piece{"this computer's last backup here: Dec 10, 2025 at 5:48\u202FAM", "secondary"}},
      {"another's, nothing verified here", "B2", "A1", "h9", {"h1"}, std::nullopt, with(another), noneHere},
      {"no archive here", "B2", std::nullopt, "h9", {}, std::nullopt, with(another), noneHere},
      // A copied home's folder backs up the same archive: its copy is none
      // this folder stored.
      {"a copied folder's of this archive", "A1", "A1", "t1", {"h1", "h2"}, kNow - 60, with(another),
       Piece{"this computer's last backup here: Dec 11, 2025 at 5:47\u202FAM", "secondary"}},
      {"a record naming no copy", "A1", "A1", std::nullopt, {"h1"}, std::nullopt, with(another), noneHere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = rowInput({"alice"});
    // rowInput() leaves the destination unverified, so cases without a time test the "no verified
    // backup" wording.
    if (c.verifiedHere) in.config.lastVerifiedAt = tessaly::TimePoint{*c.verifiedHere};
    tessaly::OwnerHealthRecord record;
    record.owner = "alice";
    record.lastRunAt = tessaly::TimePoint{kNow};
    record.lastRunSucceeded = true;
    record.storedBytes = 1500000;
    record.archiveID = c.recordNames;
    record.copyHead = c.recordHead;
    // Alice and bob get the same record, so any difference between their two lines comes from who
    // the owner is.
    in.hostHealth = {{"alice", record, std::nullopt}, {"bob", record, std::nullopt}};
    in.hostHealthDestinationID = "ID1";
    in.thisArchiveID = c.thisArchive;
    in.thisArchiveHeads = c.thisHeads;
    const auto s = DestinationRowState::make(in);
    // Both lines are indexed below, so a missing one has to end the test here.
    ASSERT_EQ(s.statusLines.size(), 2u);
    EXPECT_EQ(s.statusLines[0].pieces, c.expected);
    EXPECT_EQ(s.statusLines[0].thisComputer, c.thisComputer);
    // Another person's line is theirs: nothing about this computer.
    EXPECT_EQ(s.statusLines[1].pieces, run);
    EXPECT_FALSE(s.statusLines[1].thisComputer);
  }
}

// One row of the form table: a filled form, whether it may be added, and the record and
// credentials it should give. Folder kinds have no credentials, which is nullopt here.
struct FormCase {
  const char* name;
  AddDestinationForm form;
  bool canAdd;
  DestinationConfig config;
  std::optional<tessaly::VorpKeychain::DestinationCredentials> credentials;
};

TEST(AddDestinationFormTest, EveryKindBuildsItsRecordAndCredentials) {
  // Every field is filled, including those a kind does not use, so the cases show that each kind
  // picks its own and leaves the others out.
  AddDestinationForm filled;
  filled.accountID = "acct";
  filled.accessKeyID = "AK";
  filled.secretKey = "SK";
  filled.bucket = "bkt";
  filled.region = "eu-west-1";
  filled.localRoot = "/media/a/Drive";
  auto with = [&](Kind kind) {
    AddDestinationForm f = filled;
    f.kind = kind;
    return f;
  };
  // R2 takes the account into its credentials, and its record carries no region although the
  // credentials do. The other cloud kinds put the region in both and leave the account out. Folder
  // kinds use just the path, so the typed keys must not leak into their results.
  const std::vector<FormCase> cases = {
      {"r2", with(Kind::cloudflareR2), true, makeDestination("X", Kind::cloudflareR2, "bkt"),
       AccessKeys("AK", "SK").withAccount("acct").withRegion("eu-west-1").withBucket("bkt")},
      {"aws", with(Kind::awsS3), true, makeDestination("X", Kind::awsS3, "bkt", "eu-west-1"),
       AccessKeys("AK", "SK").withRegion("eu-west-1").withBucket("bkt")},
      {"deep archive", with(Kind::awsGlacierDeepArchive), true,
       makeDestination("X", Kind::awsGlacierDeepArchive, "bkt", "eu-west-1"),
       AccessKeys("AK", "SK").withRegion("eu-west-1").withBucket("bkt")},
      {"b2", with(Kind::backblazeB2), true, makeDestination("X", Kind::backblazeB2, "bkt", "eu-west-1"),
       AccessKeys("AK", "SK").withRegion("eu-west-1").withBucket("bkt")},
      {"volume", with(Kind::localVolume), true, folderDestination("X", Kind::localVolume, "/media/a/Drive"),
       std::nullopt},
      {"icloud", with(Kind::iCloudDrive), true, folderDestination("X", Kind::iCloudDrive, "/media/a/Drive"),
       std::nullopt},
      {"dropbox", with(Kind::dropboxFolder), true, folderDestination("X", Kind::dropboxFolder, "/media/a/Drive"),
       std::nullopt},
      {"google", with(Kind::googleDriveFolder), true, folderDestination("X", Kind::googleDriveFolder, "/media/a/Drive"),
       std::nullopt},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.form.canAdd(), c.canAdd);
    // The id comes from the caller; the form itself holds none.
    EXPECT_EQ(c.form.config("X"), c.config);
    EXPECT_EQ(c.form.credentials(), c.credentials);
    // Exactly the kinds that are not cloud storage carry a warning.
    EXPECT_EQ(c.form.warning().has_value(), !DestinationKinds::isCloud(c.form.kind));
  }
}

TEST(AddDestinationFormTest, AddNeedsTheKindsFieldsAndCountsSpacesAsFilled) {
  // A new form starts with a kind that needs an account id, so the first steps below cover that
  // row.
  AddDestinationForm f;
  EXPECT_TRUE(f.showsAccountID());
  EXPECT_FALSE(f.canAdd());
  f.bucket = "b";
  f.accessKeyID = "a";
  f.secretKey = "s";
  // Bucket and both keys are filled, but the account id is still empty, and one missing field is
  // enough to refuse.
  EXPECT_FALSE(f.canAdd());
  f.accountID = " ";
  EXPECT_TRUE(f.canAdd());
  f.kind = Kind::awsS3;  // the region row replaces the account row
  EXPECT_TRUE(f.showsRegion());
  // The account id typed earlier does not stand in for the region, which this kind needs and which
  // is still empty.
  EXPECT_FALSE(f.canAdd());
  f.region = "us-east-1";
  EXPECT_TRUE(f.canAdd());
  f.kind = Kind::dropboxFolder;
  // A folder kind looks at localRoot alone, so the filled bucket and keys do not help.
  EXPECT_FALSE(f.canAdd());
  f.localRoot = "  ";
  EXPECT_TRUE(f.canAdd());
  // The spaces that counted as filled are also kept in the record as typed, without trimming.
  EXPECT_EQ(f.config("X").localRoot, "  ");
  f.kind = Kind::backblazeB2;  // typed keys survive the switch
  EXPECT_EQ(f.credentials()->secretAccessKey, "s");
  f.kind = Kind::iCloudDrive;
  // This kind has wording of its own: the sentence about messages already syncing to iCloud would
  // not fit another sync service.
  EXPECT_EQ(*f.warning(),
            "Sync services copy deletions too. If the archive is deleted or the account is taken over, this copy goes "
            "with it. Your messages already sync to iCloud, so this adds less than it appears to. Use it alongside "
            "another destination, not instead of one.");
}

TEST(RecoveryKeyFileTest, TwelveLinesWrittenPrivatelyAndAtomically) {
  // The key text is passed in ready-made and copied as it is, so a short sample is enough to fix
  // the layout. The text ends without a final newline, which the comparison below would reveal.
  const std::string text = RecoveryKeyFile::text("alice", "ABCD-EFGH", tessaly::TimePoint{kNow});
  EXPECT_EQ(text,
            "Penwold recovery key\n"
            "Archive: alice\n"
            "Created 12/11/2025, 5:48\u202FAM\n"
            "\n"
            "ABCD-EFGH\n"
            "\n"
            "This is the only way to read alice's encrypted backup if this computer\n"
            "is lost. It unlocks alice's archive and no other person's, even\n"
            "when several people share one backup destination.\n"
            "\n"
            "Keep it somewhere safe and separate from this computer. Anyone who has this\n"
            "key can read this archive, so treat it like a house key.");
  EXPECT_EQ(RecoveryKeyFile::defaultName("alice"), "Penwold Recovery Key - alice.txt");

  tessaly::test::TempDir dir;
  const std::string path = dir.file("key.txt");
  tessaly::test::writeFile(path, "an older file, longer than the new one ...........................................");
  ::chmod(path.c_str(), 0644);
  // The path already holds a file that others may read. The new content must replace it whole, and
  // the old 0644 mode must not carry over to a file that now holds a key.
  RecoveryKeyFile::write(path, text);
  // Opened in binary mode so the comparison is byte for byte, including the multi-byte U+202F in
  // the date.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), text);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A folder that does not exist: fails, nothing written.
  EXPECT_ANY_THROW(RecoveryKeyFile::write(dir.file("missing/key.txt"), text));
}

// The saved file read back as --recovery-file reads it: its own key, and never
// a line of its prose. For an 8-letter owner the sentence "is lost. It unlocks
// samantha's archive ..." has exactly 52 letters, as many as a phrase.
TEST(RecoveryKeyFileTest, ReadBackGivesItsOwnKeyAndNeverASentence) {
  // A new random key on each run, so reading it back cannot succeed by matching a fixed value.
  const tessaly::SymmetricKey key = tessaly::VorpKeyMaterial::generate();
  const std::string phrase = tessaly::VorpKeyMaterial::recoveryString(key);
  const std::string text = RecoveryKeyFile::text("samantha", phrase, tessaly::TimePoint{kNow});
  // The second argument is a label for the text. Getting the same key back shows that the phrase
  // line was chosen among the prose, including the 52-letter sentence.
  EXPECT_EQ(tessaly::OwnerKeyStore::keyInKeptFile(text, "saved"), key);

  // The phrase wrapped over two lines by an editor: no line is a phrase.
  std::string wrapped = text;
  // Breaks the phrase after its 30th character, so each half is too short to be read as a key. The
  // 52-letter sentence is still in the text and is now the one line with a phrase's letter count.
  wrapped.replace(wrapped.find(phrase), phrase.size(), phrase.substr(0, 30) + "\n" + phrase.substr(30));
  // Reading must fail with VorpError here. Accepting the sentence instead would return a wrong key
  // without any sign of trouble.
  EXPECT_THROW(tessaly::OwnerKeyStore::keyInKeptFile(wrapped, "wrapped"), tessaly::VorpError);
}

}  // namespace
}  // namespace penwold
