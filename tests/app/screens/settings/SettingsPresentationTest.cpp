/*
 * Pins the wording, symbols and tints that pure functions choose for the settings screens, without
 * building a widget or a model. Hand-made verdicts, permission rows, retention settings and
 * authorization states go in, and the returned value structs or strings are compared literally.
 * The tests share no state, so they can run in any order. A change of wording in the functions has
 * to be made here too, and some of the same sentences are checked again through the widgets in the
 * settings window tests.
 */
#include "app/screens/settings/SettingsPresentation.h"

#include <gtest/gtest.h>

namespace penwold {
namespace {

using namespace SettingsPresentation;
using tessaly::ContactsAuthorization;
using tessaly::PermissionsSummary;
using tessaly::RetentionPolicy;
using Verdict = tessaly::FullDiskAccessProbe::Verdict;

TEST(SettingsPresentationTest, VerdictRowFollowsVerdictAndSchedule) {
  // The verdict alone does not settle the row: scheduledBlocked appears twice below, and only the
  // installed flag turns the octagon with the general sentence into the triangle that says the
  // nightly run saves nothing.
  struct Case {
    Verdict verdict;
    bool installed;
    Look expected;
  };
  // Shared by two verdicts, and by the accessible label at the end, which is this sentence behind
  // "Permissions: ".
  const std::string blocked = "Penwold cannot read your messages. Nothing is being archived.";
  const Case cases[] = {
      {Verdict::bothCanRead(5, 5),
       false,
       {"checkmark.seal.fill", "green", false, "Penwold has everything it needs to archive your messages."}},
      {Verdict::scheduledBlocked(5, "d"),
       true,
       {"exclamationmark.triangle.fill", "red", true,
        "Scheduled archiving is running and saving NOTHING. It reports success every night."}},
      {Verdict::scheduledBlocked(5, "d"), false, {"xmark.octagon.fill", "red", true, blocked}},
      {Verdict::bothBlocked("d"), true, {"xmark.octagon.fill", "red", true, blocked}},
      {Verdict::notChecked("not run yet"),
       false,
       {"questionmark.circle.fill", "orange", true,
        "Permissions have not been checked, so it is not known whether anything is being archived."}},
      {Verdict::noMessagesDatabase(),
       true,
       {"checkmark.seal.fill", "green", false,
        "No Messages database on this computer, so there is nothing to archive here."}},
  };
  for (const Case& c : cases) {
    // Compares the whole Look at once, so symbol, tint, the flag and the text must all match. The
    // text is streamed to tell which case failed.
    EXPECT_EQ(verdictRow(c.verdict, c.installed), c.expected) << c.expected.text;
  }
  EXPECT_EQ(verdictAccessibleLabel(verdictRow(Verdict::bothBlocked("x"), false)), "Permissions: " + blocked);
}

TEST(SettingsPresentationTest, PermissionRowIconBadgeAndLabel) {
  using State = PermissionsSummary::Row::State;
  // For a denied row, required decides how alarming it looks: a required one is a red triangle, an
  // optional one a slashed circle in the secondary tint. Granted and unknown rows look the same
  // either way.
  struct Case {
    State::Kind kind;
    bool required;
    const char* symbol;
    const char* tint;
    const char* word;
  };
  const Case cases[] = {
      {State::Kind::granted, true, "checkmark.circle.fill", "green", "granted"},
      {State::Kind::granted, false, "checkmark.circle.fill", "green", "granted"},
      {State::Kind::denied, true, "exclamationmark.triangle.fill", "red", "not granted"},
      {State::Kind::denied, false, "circle.slash", "secondary", "not granted"},
      {State::Kind::unknown, true, "questionmark.circle", "orange", "not known"},
      {State::Kind::unknown, false, "questionmark.circle", "orange", "not known"},
  };
  for (const Case& c : cases) {
    // The detail "D" must reach the label untouched: a denied row reads "Contacts: not granted.
    // D".
    PermissionsSummary::Row row{"contacts", "Contacts", State{c.kind, "D"}, c.required};
    const PermissionRowLook look = permissionRow(row);
    EXPECT_EQ(look.symbol, c.symbol);
    EXPECT_EQ(look.tint, c.tint);
    // A required row has the semibold title and an optional row has the badge, so exactly one of
    // the two is set.
    EXPECT_EQ(look.semiboldTitle, c.required);
    EXPECT_EQ(look.optionalBadge, !c.required);
    EXPECT_EQ(look.accessibleLabel, std::string("Contacts: ") + c.word + ". D");
  }
}

TEST(SettingsPresentationTest, ContactsButtonAndCounts) {
  // The result may be empty, so the arrow is used only for states that must offer a button;
  // authorized and restricted are tested for having none.
  EXPECT_EQ(contactsButton(ContactsAuthorization::notDetermined)->title, "Connect Contacts");
  EXPECT_EQ(contactsButton(ContactsAuthorization::notRequested)->action, ContactsAction::connect);
  EXPECT_EQ(contactsButton(ContactsAuthorization::denied)->title, "Contacts Settings");
  EXPECT_FALSE(contactsButton(ContactsAuthorization::authorized));
  EXPECT_FALSE(contactsButton(ContactsAuthorization::restricted));
  // Number and address turn singular together at a count of 1, while "contacts" stays plural even
  // for 1. Zero takes the plural: "0 numbers and addresses".
  EXPECT_EQ(contactsLoadedText(1, 1), "1 number and address from 1 contacts");
  EXPECT_EQ(contactsLoadedText(250, 120), "250 numbers and addresses from 120 contacts");
  EXPECT_EQ(contactsLoadedText(0, 0), "0 numbers and addresses from 0 contacts");
}

TEST(SettingsPresentationTest, RetentionTexts) {
  using Setting = RetentionPolicy::Setting;
  // 365 days is worded as "one year", other lengths as a number of days. The second argument says
  // whether an archive holds the messages, and adds the closing sentence about it.
  EXPECT_EQ(retentionExplanation(Setting::keepDays(365), true),
            "Your Mac deletes messages older than one year on a rolling basis. This archive is what keeps them.");
  EXPECT_EQ(retentionExplanation(Setting::keepDays(30), true),
            "Your Mac deletes messages older than 30 days on a rolling basis. This archive is what keeps them.");
  // Only an archive that holds them keeps them.
  EXPECT_EQ(retentionExplanation(Setting::keepDays(365), false),
            "Your Mac deletes messages older than one year on a rolling basis.");
  // The setting is the Mac's the Messages folder came from: this computer
  // has none of its own.
  EXPECT_EQ(retentionExplanation(Setting::unknownBecause("could not open com.apple.MobileSMS preferences"), false),
            "Your Mac's Keep messages setting is not known on this computer (its Messages settings were not copied "
            "here), so whether your Mac is deleting old messages is UNKNOWN.");
  EXPECT_EQ(retentionExplanation(Setting::forever(), true),
            "Nothing is deleted by policy. The archive still protects against losing this computer.");
  EXPECT_EQ(retentionTint(Setting::keepDays(30)), "orange");
  EXPECT_EQ(retentionTint(Setting::forever()), "secondary");
  EXPECT_EQ(retentionTint(Setting::unknownBecause("x")), "secondary");
  // No count at all is different from a count of zero: nullopt means that no scan has run, while a
  // number is printed with thousands separators.
  EXPECT_EQ(archivedCountText(std::nullopt), "No scan has run yet");
  EXPECT_EQ(archivedCountText(12345), "12,345");
}

TEST(SettingsPresentationTest, ScheduleTextsByState) {
  PermissionsSummary summary;
  summary.scheduleInstalled = true;
  // Set up so that the blocked warning is due; the first call below must still hold it back,
  // because no source is connected.
  summary.fda = Verdict::scheduledBlocked(3, "d");
  // The first argument is whether a source is connected, the second whether the schedule is on.
  // Without a source the toggle is disabled, even with the schedule on.
  ScheduleTexts none = scheduleTexts(false, true, summary);
  EXPECT_FALSE(none.toggleEnabled);
  EXPECT_EQ(none.caption, "Connect a source first.");
  EXPECT_FALSE(none.showBlockedWarning);
  EXPECT_EQ(scheduleTexts(true, false, summary).caption,
            "Without this, the archive only updates when you scan by hand.");
  ScheduleTexts on = scheduleTexts(true, true, summary);
  EXPECT_TRUE(on.showRunsAt);
  EXPECT_TRUE(on.showBlockedWarning);
  // The warning belongs to a schedule that is blocked while the app itself can read. When both are
  // blocked it stays away, though the schedule is still on.
  summary.fda = Verdict::bothBlocked("d");
  EXPECT_FALSE(scheduleTexts(true, true, summary).showBlockedWarning);
}

TEST(SettingsPresentationTest, NotificationRowByAuthorization) {
  using A = NotificationCenter::Authorization;
  EXPECT_EQ(notificationRow(A::notDetermined).buttonTitle, "Allow");
  EXPECT_EQ(notificationRow(A::authorized).label.text, "Notifications allowed");
  EXPECT_EQ(notificationRow(A::provisional).label.tint, "orange");
  const NotificationRow denied = notificationRow(A::denied);
  EXPECT_EQ(denied.action, NotificationAction::openSettings);
  EXPECT_TRUE(denied.showBlockedNote);
  const NotificationRow unavailable = notificationRow(A::unavailable);
  // Where notifications are unavailable there is nothing to ask for or open, so the row has a
  // label and no action.
  EXPECT_FALSE(unavailable.action);
  EXPECT_EQ(unavailable.label.text, "Notifications unavailable");
}

}  // namespace
}  // namespace penwold
