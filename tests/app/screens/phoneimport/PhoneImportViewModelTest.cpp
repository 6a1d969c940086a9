/*
 * Checks how backup lists, scan errors and import results become the titles, captions and rows of
 * the phone import screen. The functions under test take plain values and return plain values, so
 * no widget, disk or clock is needed. Most tests build input with backup(), pass it to found() and
 * look at which parts of the returned face are filled; the rest call row(), isOld(), connection()
 * or result() directly.
 */
#include "app/screens/phoneimport/PhoneImportViewModel.h"

#include <gtest/gtest.h>

#include "app/common/Formatters.h"

namespace penwold {
namespace {

namespace VM = PhoneImportViewModel;
using tessaly::TimePoint;
using tessaly::DeviceBackupScanner::MessagesPresence;
using ScanError = tessaly::DeviceBackupScanner::ScanError;

// Passed in wherever age matters, so results do not depend on the day the tests run.
const TimePoint now = TimePoint::fromSeconds(1'750'000'000);

// The messages value drives the other fields: only yes gets a size, 1,234,567 bytes, which the row
// prints as "1.2 MB", and only encrypted sets isEncrypted. Passing nullopt as the age leaves the
// backup without a date, whereas omitting it means one hour old.
VM::Backup backup(std::string udid, MessagesPresence messages, std::optional<double> ageSeconds = 3600) {
  VM::Backup b;
  b.udid = udid;
  b.deviceName = "Phone " + udid;
  b.productName = "iPhone 12 Pro";
  if (ageSeconds) b.lastBackupDate = now - *ageSeconds;
  b.messages = messages;
  b.isEncrypted = messages == MessagesPresence::encrypted;
  if (messages == MessagesPresence::yes) b.messagesBytes = 1'234'567;
  b.path = "/home/u/Library/Application Support/MobileSync/Backup/" + udid;
  return b;
}

// The list is empty here, yet face.none stays unset: a scan problem replaces the "no backup"
// notice instead of adding to it.
TEST(PhoneImportViewModelTest, NoBackupFolderShowsOnlyTheNotListedNoticeWithoutButton) {
  const ScanError problem(ScanError::Kind::noBackupDirectory, "/h/Backup");
  const auto face = VM::found({}, problem, now);
  ASSERT_TRUE(face.problem);
  EXPECT_EQ(face.problem->title, "This Mac has no device backups yet");
  EXPECT_EQ(face.problem->detail, problem.message());
  EXPECT_EQ(face.problem->symbol, "lock.shield");
  EXPECT_FALSE(face.problem->button);
  EXPECT_FALSE(face.none);
  EXPECT_FALSE(face.usable);
  EXPECT_FALSE(face.unreadable);
  EXPECT_TRUE(face.others.empty());
}

TEST(PhoneImportViewModelTest, BlockedFolderOffersTheSettingsButton) {
  const ScanError problem(ScanError::Kind::needsFullDiskAccess, "/h/Backup");
  const auto face = VM::found({}, problem, now);
  EXPECT_EQ(face.problem->title, "Your backups are hidden from this app");
  // value() throws if no button was set, so this line checks both that there is one and what it
  // says.
  EXPECT_EQ(face.problem->button.value(), "Open Full Disk Access settings");
  EXPECT_FALSE(face.none);
}

TEST(PhoneImportViewModelTest, EmptyListWithoutProblemShowsTheNoBackupNotice) {
  const auto face = VM::found({}, std::nullopt, now);
  EXPECT_EQ(face.none.value(), VM::noBackup());
  EXPECT_EQ(face.none->tint, "secondary");
}

// A backup that exists but cannot be read is not the same as none at all. The same problem text
// appears twice, in the notice and in the compact row.
TEST(PhoneImportViewModelTest, OneEncryptedBackupShowsNoticeAndCompactRow) {
  const auto enc = backup("AAAA", MessagesPresence::encrypted);
  const auto face = VM::found({enc}, std::nullopt, now);
  ASSERT_TRUE(face.unreadable);
  EXPECT_EQ(face.unreadable->title, "Found a backup of Phone AAAA, but it cannot be read");
  EXPECT_EQ(face.unreadable->detail, enc.problem().value());
  ASSERT_EQ(face.others.size(), 1u);
  EXPECT_EQ(face.others[0].icon, "exclamationmark.circle.fill");
  EXPECT_EQ(face.others[0].iconTint, "orange");
  EXPECT_EQ(face.others[0].content, enc.problem().value());
  EXPECT_FALSE(face.others[0].offersImport);
  EXPECT_FALSE(face.none);
}

// Both backups are readable, but one gets the full row with the import offer and the other is
// moved to the compact list without it.
TEST(PhoneImportViewModelTest, TwoUsableBackupsNewerIsFullOlderIsCompact) {
  const auto newer = backup("NEW1", MessagesPresence::yes, 60);
  const auto older = backup("OLD1", MessagesPresence::yes, 30 * 86400);
  const auto face = VM::found({newer, older}, std::nullopt, now);
  ASSERT_TRUE(face.usable);
  EXPECT_EQ(face.usable->id, "NEW1");
  EXPECT_TRUE(face.usable->offersImport);
  EXPECT_EQ(face.usable->content, "Contains messages · 1.2 MB");
  EXPECT_EQ(face.usable->subtitle,
            "iPhone 12 Pro · " + Formatters::abbreviatedDateTime(*newer.lastBackupDate).toStdString());
  // The age notice follows the backup in the full row, 60 seconds old, and ignores the 30-day-old
  // one below it.
  EXPECT_FALSE(face.old);
  ASSERT_EQ(face.others.size(), 1u);
  EXPECT_EQ(face.others[0].id, "OLD1");
  EXPECT_FALSE(face.others[0].offersImport);
}

TEST(PhoneImportViewModelTest, RegisteredBackupOffersNoImport) {
  auto b = backup("REG1", MessagesPresence::yes);
  b.alreadyRegistered = true;
  b.registeredSourceID = "ios-REG1";
  EXPECT_EQ(VM::row(b, true).registered.value(), "Already added as ios-REG1");
  EXPECT_FALSE(VM::row(b, true).offersImport);
  // Without a source ID the row is still marked as registered, with general wording in place of
  // the name.
  b.registeredSourceID.reset();
  EXPECT_EQ(VM::row(b, true).registered.value(), "Already added as a source");
}

TEST(PhoneImportViewModelTest, OldBackupNoticeAtTheWeekBoundary) {
  // The limit is 7 × 86,400 = 604,800 seconds and is exclusive: exactly one week is not old, one
  // second more is. A backup without a date counts as old.
  EXPECT_FALSE(VM::isOld(backup("A", MessagesPresence::yes, 604800), now));
  EXPECT_TRUE(VM::isOld(backup("A", MessagesPresence::yes, 604801), now));
  EXPECT_TRUE(VM::isOld(backup("A", MessagesPresence::yes, std::nullopt), now));
  const auto undated = backup("A", MessagesPresence::yes, std::nullopt);
  const auto face = VM::found({undated}, std::nullopt, now);
  EXPECT_TRUE(face.old);
  EXPECT_EQ(face.usable->subtitle, "iPhone 12 Pro · date unknown");
}

TEST(PhoneImportViewModelTest, UsableRowWithoutSizeSaysContainsMessagesOnly) {
  auto b = backup("A", MessagesPresence::yes);
  // With no size the separator goes too, leaving no dangling dot after the text.
  b.messagesBytes.reset();
  EXPECT_EQ(VM::row(b, true).content, "Contains messages");
}

// An error and a readable backup can be present together, and neither hides the other.
TEST(PhoneImportViewModelTest, ProblemStaysAboveAUsableRowFromALaterPoll) {
  const ScanError problem(ScanError::Kind::needsFullDiskAccess, "/h/Backup");
  const auto face = VM::found({backup("A", MessagesPresence::yes)}, problem, now);
  EXPECT_TRUE(face.problem);
  EXPECT_TRUE(face.usable);
}

TEST(PhoneImportViewModelTest, ConnectionLine) {
  EXPECT_EQ(VM::connection(std::nullopt),
            (VM::Connection{"cable.connector.slash", "secondary", "Connect your iPhone with a cable to begin"}));
  EXPECT_EQ(VM::connection(std::string("Alex's iPhone")),
            (VM::Connection{"cable.connector", "green", "Alex's iPhone is connected"}));
  // Has to be an ASSERT, since the next line indexes the list; index 4 is the fifth of the six
  // steps.
  ASSERT_EQ(VM::guideSteps().size(), 6u);
  EXPECT_TRUE(VM::guideSteps()[4].emphasised);
}

// Covers three cases of the unique count: some, zero and unknown. Zero is a real answer with its
// own sentence, while nullopt shows a dash and gives the reason. Figures are printed without
// grouping, so 12345 stays "12345".
TEST(PhoneImportViewModelTest, ResultFiguresAndSentences) {
  const auto some = VM::result({"ios-A", "Phone A backup", 12345, 17, std::nullopt});
  EXPECT_EQ(some.title, "Imported Phone A backup");
  EXPECT_EQ(some.messages, "12345");
  EXPECT_EQ(some.unique, "17");
  EXPECT_EQ(some.uniqueCaption, "found only here");
  EXPECT_EQ(
      some.sentence.value(),
      "17 of these messages exist in no other archive on this computer. Without this import they were only on the "
      "phone.");
  const auto none = VM::result({"ios-A", "L", 40, 0, std::nullopt});
  EXPECT_EQ(none.unique, "0");
  EXPECT_EQ(none.sentence.value(),
            "Everything in this backup was already archived from another source. Nothing was lost — and nothing was "
            "duplicated.");
  // The reason is passed without a final full stop; the sentence adds it after the colon and the
  // reason.
  const auto unavailable = VM::result({"ios-A", "L", 0, std::nullopt, "the archive file /a/vorp.db does not exist"});
  EXPECT_EQ(unavailable.unique, "—");
  EXPECT_EQ(unavailable.uniqueCaption, "uniqueness unavailable");
  EXPECT_EQ(unavailable.sentence.value(),
            "How many of these messages exist nowhere else could not be worked out: the archive file /a/vorp.db "
            "does not exist.");
  EXPECT_EQ(VM::closeLabel(true), "Done");
  EXPECT_EQ(VM::closeLabel(false), "Cancel");
}

}  // namespace
}  // namespace penwold
