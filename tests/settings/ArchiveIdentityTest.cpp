// Owner naming, the owner-folder guard, and when a contributing machine has
// gone silent.
#include "settings/ArchiveIdentity.h"

#include <gtest/gtest.h>

#include "settings/ArchiveLayout.h"
#include "settings/ContributingMac.h"

namespace tessaly {
namespace {

using S = ArchiveIdentity::Source;

// Outer white space is trimmed, Unicode kinds included, while inner spaces stay. Letters are
// lower-cased, and "/" and ":" each become "_". So "  Mom/Dad:Home \n" loses its ends and turns
// into "mom_dad_home". An empty name comes back empty instead of failing; refusing it is left to
// ownerFolder.
TEST(ArchiveIdentity, Normalize) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Mom/Dad:Home \n", "mom_dad_home"},
      {"\xe2\x80\x83\tJ\xc3\x9cRGEN\xe2\x80\xa8", "j\xc3\xbcrgen"},  // EM SPACE, LINE SEPARATOR; Ü lower-cased
      {"ISTANBUL", "istanbul"},                                      // no Turkish dotless i
      {"a / b", "a _ b"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(ArchiveIdentity::normalize(input), expected) << input;
}

// The two spellings look alike but differ as bytes: the last letter is C3 A9 in one and 65 CC 81
// in the other. Without composing them, one person would get two owner names and two folders.
TEST(ArchiveIdentity, PrecomposedAndDecomposedNamesAreOneOwner) {
  const std::string precomposed = "Jos\xc3\xa9";  // U+00E9
  const std::string decomposed = "Jose\xcc\x81";  // "e" + U+0301 COMBINING ACUTE ACCENT
  EXPECT_EQ(ArchiveIdentity::normalize(precomposed), "jos\xc3\xa9");
  EXPECT_EQ(ArchiveIdentity::normalize(decomposed), "jos\xc3\xa9");
  // Both names are normalized before they reach ownerFolder, so this holds the two calls together
  // and does not show that ownerFolder composes anything itself.
  EXPECT_EQ(ArchiveLayout("/archive").ownerFolder(ArchiveIdentity::normalize(decomposed)),
            ArchiveLayout("/archive").ownerFolder(ArchiveIdentity::normalize(precomposed)));
  // Upper-case decomposed input composes after lower-casing too.
  EXPECT_EQ(ArchiveIdentity::normalize("JOSE\xcc\x81"), "jos\xc3\xa9");
  // A derived name matches an existing owner typed in the other form.
  EXPECT_EQ(ArchiveIdentity::resolve(std::nullopt, decomposed, std::nullopt, {"jos\xc3\xa9"}),
            (ArchiveIdentity{"jos\xc3\xa9", S::matchedExisting}));
}

// The rows pin an order of precedence. A non-blank explicit name wins, whether or not it is among
// the existing owners. Next comes the account name if it already exists, then the first word of
// the full name if that exists, and last the account name as a new owner. With both "jsmith" and
// "jane" present, "jsmith" is taken.
TEST(ArchiveIdentity, Resolve) {
  struct Case {
    std::optional<std::string> explicitName;
    std::string account;
    std::optional<std::string> fullName;
    std::vector<std::string> existing;
    // Name and source belong together: the first and fourth rows both expect "jane", but one was
    // chosen and the other matched.
    ArchiveIdentity expected;
  };
  const Case cases[] = {
      {"Jane", "jsmith", std::nullopt, {}, {"jane", S::chosen}},
      {" Jane ", "jsmith", std::nullopt, {"bob"}, {"jane", S::chosen}},
      {"   \t", "JSmith", std::nullopt, {}, {"jsmith", S::derivedFromAccount}},
      {std::nullopt, "jsmith", "Jane Smith", {"jane"}, {"jane", S::matchedExisting}},
      {std::nullopt, "jsmith", "Jane Smith", {"jsmith", "jane"}, {"jsmith", S::matchedExisting}},
      {std::nullopt, "jsmith", "   Jane  Smith", {"jane"}, {"jane", S::matchedExisting}},
      {std::nullopt, "jsmith", "     ", {"jane"}, {"jsmith", S::derivedFromAccount}},
      {std::nullopt, "jsmith", "Jane Smith", {"bob"}, {"jsmith", S::derivedFromAccount}},
      // Only spaces and tabs make the explicit name blank; a line break does not.
      {"\n", "jsmith", std::nullopt, {}, {"", S::chosen}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.explicitName.value_or("<none>") + " / " + c.fullName.value_or("<none>"));
    EXPECT_EQ(ArchiveIdentity::resolve(c.explicitName, c.account, c.fullName, c.existing), c.expected);
  }
}

// Confirmation is needed only when a name derived from the account would join other owners as a
// new one. With no owners yet, there is nobody to mix it up with.
TEST(ArchiveIdentity, NeedsConfirmation) {
  const ArchiveIdentity derived{"jsmith", S::derivedFromAccount};
  EXPECT_FALSE(derived.needsConfirmation({}));
  EXPECT_TRUE(derived.needsConfirmation({"bob"}));
  // Against this list resolve would report a match, so needsConfirmation must look at the list too
  // and not at the source alone.
  EXPECT_FALSE(derived.needsConfirmation({"bob", "jsmith"}));
  // "x" is not in the list, so only the source can make these false.
  for (S other : {S::chosen, S::matchedExisting})
    EXPECT_FALSE((ArchiveIdentity{"x", other}).needsConfirmation({"bob"}));
}

TEST(ArchiveIdentity, SourceTexts) {
  for (S s : {S::chosen, S::matchedExisting, S::derivedFromAccount})
    EXPECT_EQ(ArchiveIdentitySources::fromRawValue(ArchiveIdentitySources::rawValue(s)), s);
  // The round trip above would still pass if a text were respelled, so one spelling is pinned
  // literally.
  EXPECT_EQ(ArchiveIdentitySources::rawValue(S::matchedExisting), "matchedExisting");
  // Matching is case-sensitive, and unknown text gives no source instead of a default one.
  EXPECT_FALSE(ArchiveIdentitySources::fromRawValue("Chosen"));
}

TEST(ArchiveIdentity, OwnerFolderNamesStayInsideTheRoot) {
  EXPECT_EQ(ArchiveLayout("/archive").ownerFolder("alice"), "/archive/alice");
  // The root's trailing slash is not doubled, and ownerFolder keeps the inner space, the dot and
  // the non-ASCII letter.
  EXPECT_EQ(ArchiveLayout("/archive/").ownerFolder("m\xc3\xa4x .old"), "/archive/m\xc3\xa4x .old");
  EXPECT_EQ(ArchiveLayout("/archive").ownerFolder("", /*allowEmpty=*/true), "/archive");
  // "/" becomes "_", so no name can climb out of the root.
  EXPECT_EQ(ArchiveLayout("/archive").ownerFolder("a/b"), "/archive/a_b");
  // With the slash replaced, ".._etc" is one ordinary path component, so its dots no longer mean
  // the parent folder.
  EXPECT_EQ(ArchiveLayout("/archive").ownerFolder("../etc"), "/archive/.._etc");
  EXPECT_EQ(ArchiveLayout("/archive").ownerFolder("/abs"), "/archive/_abs");
  // The length 3 keeps the NUL inside the string; built from the literal alone it would end at
  // "a", a valid name.
  const std::string refused[] = {"", ".", "..", std::string("a\0b", 3)};
  for (const std::string& owner : refused)
    EXPECT_THROW(ArchiveLayout("/archive").ownerFolder(owner), std::invalid_argument) << owner;
  // allowEmpty lifts the refusal for the empty name only.
  EXPECT_THROW(ArchiveLayout("/archive").ownerFolder("..", true), std::invalid_argument);
}

TEST(ContributingMac, SilenceAndStatusText) {
  const TimePoint now = TimePoint::fromSeconds(1740817800);
  const double hour = 3600, day = 86400;
  struct Case {
    std::optional<double> ago;  // seconds before now of the last run
    bool silent;
    const char* text;
  };
  const Case cases[] = {
      {std::nullopt, true, "Set up, but has never completed a run"},
      {2 * hour, false, "Archived today"},
      {day + 3 * hour, false, "Archived 1 day ago"},
      {3 * day, false, "Archived 3 days ago"},
      {7 * day, false, "Archived 7 days ago"},
      // Silent by the exact seconds while the whole days still read 7.
      {7 * day + 12 * hour, true, "Archived 7 days ago"},
      {8 * day, true, "Last archived 8 days ago. Check this computer is on and running."},
      {-5 * day, false, "Archived today"},  // clocks of two machines disagreeing
  };
  for (const Case& c : cases) {
    ContributingMac mac{"M-1", "Kitchen", "alice", std::nullopt, 0};
    // A negative value puts the last run in the future: -5 days gives now plus 432000 seconds,
    // which must read as today.
    if (c.ago) mac.lastRunAt = now - *c.ago;
    EXPECT_EQ(mac.isSilent(now, 7), c.silent) << c.text;
    EXPECT_EQ(mac.statusText(now, 7), c.text);
  }
}

TEST(ContributingMac, Json) {
  const ContributingMac never{"M-1", "Kitchen", "alice", std::nullopt, 0};
  const Json j = toJson(never);
  // A machine that never ran leaves the key out instead of writing null, and decoding takes the
  // missing key as no run.
  EXPECT_FALSE(j.contains("lastRunAt"));
  EXPECT_EQ(fromJson<ContributingMac>(j), never);
  for (const char* key : {"machineID", "displayName", "owner", "lastRunMessages"}) {
    // Each round starts from a full copy, so the error can only come from the one key removed.
    Json without = j;
    without.erase(key);
    EXPECT_THROW(fromJson<ContributingMac>(without), JsonDecodeError) << key;
  }
  const ContributingMac ran{"M-2", "Study", "bob", TimePoint::fromSeconds(1740817800), 12};
  // Writer and reader are given the same DateForm, since this form is not the default one.
  EXPECT_EQ(
      fromJson<ContributingMac>(toJson(ran, DateForm::secondsSinceReferenceDate), DateForm::secondsSinceReferenceDate),
      ran);
}

}  // namespace
}  // namespace tessaly
