// The "Keep messages" setting as read from its property list, the live
// database summary, and the policy's texts and advice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/LiveMessagesProbe.h"
#include "analysis/RetentionPolicy.h"
#include "analysis/RetentionReader.h"
#include "common/Iso8601.h"
#include "support/MessagesFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Setting = RetentionPolicy::Setting;
using RetentionReader::OtherValue;
using RetentionReader::Preferences;

const Setting kNotANumber = Setting::unknownBecause("SSKeepMessages was not a number");

TEST(RetentionReader, DecisionRuleOnAReadDictionary) {
  struct Case {
    Preferences prefs;
    Setting expected;
  };
  const std::vector<Case> cases = {
      {{}, Setting::forever()},
      {{{"Other", int64_t{5}}}, Setting::forever()},
      {{{"SSKeepMessages", int64_t{0}}}, Setting::forever()},
      {{{"SSKeepMessages", int64_t{-3}}}, Setting::forever()},
      {{{"SSKeepMessages", int64_t{30}}}, Setting::keepDays(30)},
      {{{"SSKeepMessages", 365.9}}, Setting::keepDays(365)},
      {{{"SSKeepMessages", std::string("30")}}, Setting::keepDays(30)},
      {{{"SSKeepMessages", std::string("+365")}}, Setting::keepDays(365)},
      {{{"SSKeepMessages", std::string("-1")}}, Setting::forever()},
      {{{"SSKeepMessages", std::string(" 30")}}, kNotANumber},
      {{{"SSKeepMessages", std::string("30 ")}}, kNotANumber},
      {{{"SSKeepMessages", std::string("")}}, kNotANumber},
      {{{"SSKeepMessages", std::string("+")}}, kNotANumber},
      {{{"SSKeepMessages", std::string("99999999999999999999")}}, kNotANumber},
      {{{"SSKeepMessages", true}}, kNotANumber},
      {{{"SSKeepMessages", OtherValue{}}}, kNotANumber},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(RetentionReader::setting(cases[i].prefs), cases[i].expected) << "case " << i;
}

class RetentionFile : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnvironment env{"HOME", home.path()};
  std::string plist() const { return home.path() + "/Library/Preferences/com.apple.MobileSMS.plist"; }
};

TEST_F(RetentionFile, BinaryAndXmlPropertyListsAndTheirFailures) {
  using fixture::PlistEntry;
  const Setting unreadable = Setting::unknownBecause("could not open com.apple.MobileSMS preferences");
  EXPECT_EQ(RetentionReader::currentSetting(), unreadable);  // missing file: never "forever"

  for (const auto form : {fixture::PlistForm::binary, fixture::PlistForm::xml}) {
    fixture::writePlist(plist(), {PlistEntry::integerEntry("SSKeepMessages", 365)}, form);
    EXPECT_EQ(RetentionReader::currentSetting(), Setting::keepDays(365));
    fixture::writePlist(plist(), {PlistEntry::textEntry("SSKeepMessages", "+365")}, form);
    EXPECT_EQ(RetentionReader::currentSetting(), Setting::keepDays(365));
    fixture::writePlist(plist(), {PlistEntry::textEntry("SSKeepMessages", " 30")}, form);
    EXPECT_EQ(RetentionReader::currentSetting(), kNotANumber);
    fixture::writePlist(plist(), {PlistEntry::textEntry("Other", "x")}, form);
    EXPECT_EQ(RetentionReader::currentSetting(), Setting::forever());
  }
  test::writeFile(plist(), "not a property list");
  EXPECT_EQ(RetentionReader::currentSetting(), unreadable);
  test::writeFile(plist(), "");
  EXPECT_EQ(RetentionReader::currentSetting(), unreadable);
  test::writeFile(plist(), "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
  EXPECT_EQ(RetentionReader::currentSetting(), unreadable);  // not a dictionary
}

TEST_F(RetentionFile, AttachmentBytesSkipHiddenItems) {
  EXPECT_EQ(RetentionReader::liveAttachmentBytes(home.file("none")), 0);
  test::writeFile(home.file("att/.hidden/big"), std::string(100000, 'x'));
  test::writeFile(home.file("att/.dotfile"), std::string(100000, 'x'));
  EXPECT_EQ(RetentionReader::liveAttachmentBytes(home.file("att")), 0);
  test::writeFile(home.file("att/a/b.bin"), std::string(10000, 'x'));
  EXPECT_GE(RetentionReader::liveAttachmentBytes(home.file("att")), 10000);
}

TEST(LiveMessagesProbe, CountsDatedMessagesAndReadsTheFirstPercentile) {
  struct Case {
    int count;
    std::optional<int64_t> oldestIndex;  // index of the expected oldest row
  };
  for (const Case c : std::vector<Case>{{0, std::nullopt}, {99, 0}, {250, 2}}) {
    test::TempDir tmp;
    {
      fixture::MessagesDatabase db(tmp.file("chat.db"));
      db.addMessage({std::string("zero"), std::string("t"), int64_t{0}});  // date 0 never counts
      for (int i = 0; i < c.count; ++i)
        db.addMessage({"g" + std::to_string(i), std::string("t"),
                       fixture::rawDate(700000000 + int64_t{i} * 60, fixture::DateUnit::nanoseconds)});
    }
    ReadOnlyDatabase db(tmp.file("chat.db"));
    const auto [count, oldest] = LiveMessagesProbe::summarize(db);
    EXPECT_EQ(count, c.count);
    if (c.oldestIndex)
      EXPECT_EQ(oldest, TimePoint{referenceDateOffset + 700000000.0 + double(*c.oldestIndex) * 60});
    else
      EXPECT_EQ(oldest, std::nullopt);
  }
}

RetentionPolicy policy(Setting s, int64_t live, int64_t archived, int64_t bytes = 2500000000) {
  return RetentionPolicy{s, live, archived, std::max<int64_t>(archived - live, 0), std::nullopt, std::nullopt, bytes};
}

TEST(RetentionPolicy, LabelsAndStandardOptions) {
  EXPECT_EQ(Setting::keepDays(7).appleLabel(), "7 Days");
  EXPECT_EQ(Setting::keepDays(365).appleLabel(), "One Year");
  EXPECT_EQ(Setting::keepDays(30).appleLabel(), "30 Days");
  EXPECT_EQ(Setting::forever().appleLabel(), "Forever");
  EXPECT_EQ(kNotANumber.appleLabel(), "Unknown");
  EXPECT_EQ(Setting::keepDays(30).retainedDays(), 30);
  EXPECT_EQ(Setting::forever().retainedDays(), std::nullopt);
  EXPECT_TRUE(policy(Setting::keepDays(365), 0, 0).isStandardOption());
  EXPECT_FALSE(policy(Setting::keepDays(31), 0, 0).isStandardOption());
}

TEST(RetentionPolicy, AdviceNeverShortensWithoutCoverage) {
  const std::string reclaim365 =
      "Your Mac keeps 365 days and this archive already covers that. macOS only offers Forever, One Year and 30 Days, "
      "so 30 Days is the one remaining step, freeing most of 2.5 GB here and the same again on every other Mac.";
  EXPECT_EQ(policy(Setting::keepDays(365), 10, 12).adviceText(true), reclaim365);
  EXPECT_EQ(policy(Setting::keepDays(31), 10, 12).advice(true).kind,
            RetentionPolicy::Advice::Kind::canReclaimMore);
  EXPECT_EQ(policy(Setting::keepDays(30), 10, 12).adviceText(true), "No change recommended.");
  EXPECT_EQ(policy(kNotANumber, 10, 12).adviceText(true), "No change recommended.");
  EXPECT_EQ(policy(Setting::forever(), 10, 12).adviceText(true),
            "Your Mac keeps everything, so all 2.5 GB of attachments sits on this disk as a second copy. With the "
            "archive covering it, One Year or 30 Days reclaims most of that. macOS offers no other values.");
  for (const Setting& s : {Setting::forever(), Setting::keepDays(365), kNotANumber}) {
    EXPECT_EQ(policy(s, 0, 0).adviceText(false),
              "Do not change this setting yet. The archive is behind the live database by about 0 messages. Run a "
              "scan first.");
  }
  EXPECT_EQ(policy(Setting::forever(), 12, 10).advice(false).missing, 2);
}

TEST(RetentionPolicy, HeadlinesAndExtraYears) {
  EXPECT_EQ(policy(Setting::keepDays(365), 10, 10).headline(),
            "Your Mac deletes messages older than one year. This archive is what keeps them.");
  EXPECT_EQ(policy(Setting::keepDays(30), 10, 12).headline(),
            "Your Mac deletes messages older than 30 days. 2 messages exist only in this archive.");
  // Only an archive that holds them keeps them.
  EXPECT_EQ(policy(Setting::keepDays(365), 10, 10).headline(false), "Your Mac deletes messages older than one year.");
  EXPECT_EQ(policy(Setting::keepDays(365), 12, 0).headline(), "Your Mac deletes messages older than one year.");
  EXPECT_EQ(policy(Setting::keepDays(365), 12, 10).headline(), "Your Mac deletes messages older than one year.");
  EXPECT_EQ(policy(Setting::unknownBecause("why"), 0, 0).headline(),
            "Could not read your Messages retention setting (why), so whether your Mac is deleting old messages is "
            "UNKNOWN. Check Messages, Settings, General, Keep messages.");
  RetentionPolicy p = policy(Setting::forever(), 0, 0);
  EXPECT_EQ(p.extraYearsCovered(), std::nullopt);
  p.liveOldest = TimePoint{31557600.0 * 2};
  p.archiveOldest = TimePoint{0};
  EXPECT_EQ(p.extraYearsCovered(), 2.0);
  p.archiveOldest = p.liveOldest;
  EXPECT_EQ(p.extraYearsCovered(), std::nullopt);
}

TEST(RetentionPolicy, JsonForms) {
  EXPECT_EQ(toJson(Setting::forever()).dump(), R"({"forever":{}})");
  EXPECT_EQ(toJson(Setting::keepDays(30)).dump(), R"({"days":{"_0":30}})");
  EXPECT_EQ(toJson(Setting::unknownBecause("r")).dump(), R"({"unknown":{"reason":"r"}})");
  EXPECT_THROW(fromJson<Setting>(JsonRead::parse(R"({"forever":{},"days":{"_0":1}})")), JsonDecodeError);
  RetentionPolicy p = policy(Setting::keepDays(365), 5, 7);
  p.liveOldest = *Iso8601::parse("2024-03-01T09:15:00Z");
  const Json j = toJson(p);
  EXPECT_EQ(j["liveOldest"], "2024-03-01T09:15:00Z");
  EXPECT_FALSE(j.contains("archiveOldest"));
  EXPECT_EQ(fromJson<RetentionPolicy>(j), p);
}

}  // namespace
}  // namespace tessaly
