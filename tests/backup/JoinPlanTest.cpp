// Join plans: the problems in their order, the owner a code may choose, the
// sentences shown, and the refusal of locations that are not safe to reach.

#include <gtest/gtest.h>

#include "backup/JoinPlan.h"

namespace tessaly {
namespace {

using Problem = JoinPlan::Problem;

// A complete payload that makes a plan for the default kind; tests then break one field at a time.
// The two empty values are the endpoint and, last, the owner hint.
LinkCode::Payload s3(std::string kind = "awsS3") {
  return {1, std::move(kind), "family-archive", "us-east-1", std::nullopt, "AKID", "SECRET", "PHRASE", std::nullopt};
}

// "samantha" is the account name, the owner a plan falls back to. "Sam Smith" is the full name,
// whose first word can pick an existing owner. The existing owners are empty unless a test names
// some.
std::variant<JoinPlan, Problem> make(const LinkCode::Payload& p, std::vector<std::string> existing = {}) {
  return JoinPlan::make(p, "samantha", std::string("Sam Smith"), existing);
}

// For payloads that must be refused. ADD_FAILURE marks the test failed without leaving this
// function, so the value returned after it is only there to satisfy the return type.
Problem problem(const LinkCode::Payload& p) {
  auto result = make(p);
  if (auto* pr = std::get_if<Problem>(&result)) return *pr;
  ADD_FAILURE() << "a plan was made";
  return Problem::missingBucket();
}

// The counterpart of problem(): an unexpected refusal is logged with its own text, and the empty
// plan returned lets the caller's checks run on.
JoinPlan plan(const LinkCode::Payload& p, std::vector<std::string> existing = {}) {
  auto result = make(p, std::move(existing));
  if (auto* pl = std::get_if<JoinPlan>(&result)) return *pl;
  ADD_FAILURE() << std::get<Problem>(result).errorDescription();
  return {};
}

TEST(JoinPlan, ProblemsInOrderWithTheirTexts) {
  // Kinds are matched by exact case, so "AwsS3" is unknown, and the message quotes it as the code
  // gave it.
  LinkCode::Payload p = s3("AwsS3");
  EXPECT_EQ(problem(p).errorDescription(),
            "This code is for a kind of storage this version does not know about (\"AwsS3\"). Update Penwold on this "
            "computer, then try again.");
  p = s3();
  // A phrase of nothing but white space counts as missing. The bucket is removed as well, so the
  // answer also shows that the phrase is checked before the bucket.
  p.recoveryPhrase = "   \n";
  p.bucket.reset();
  EXPECT_EQ(problem(p), Problem::missingRecoveryPhrase());
  EXPECT_EQ(problem(p).errorDescription(),
            "This code carries no recovery key, so this computer could not read anything already backed up. Ask for a "
            "new code.");
  p = s3();
  // An empty bucket is treated as an absent one.
  p.bucket = "";
  EXPECT_EQ(problem(p).errorDescription(),
            "This code has no bucket name in it, so there is nowhere to read or write. Ask for a new code.");
  p = s3();
  // The access key is still there: half of the pair is not enough.
  p.secretKey.reset();
  EXPECT_EQ(problem(p).errorDescription(),
            "This code has no storage keys in it, so this computer could not reach the shared storage. Ask for a new "
            "code.");
  p = s3();
  p.region.reset();
  EXPECT_EQ(problem(p).errorDescription(),
            "This code has no region in it, which that storage provider requires. Ask for a new code.");
  p = s3("cloudflareR2");
  // This kind does not require a region. With neither region nor endpoint the problem reported is
  // missing credentials, and adding the endpoint alone is enough for a plan.
  p.region.reset();
  EXPECT_EQ(problem(p), Problem::missingCredentials());
  p.endpoint = "https://abc123.r2.cloudflarestorage.com";
  EXPECT_TRUE(std::holds_alternative<JoinPlan>(make(p)));
}

TEST(JoinPlan, LocationsThatWouldMisdirectRequestsAreRefused) {
  struct Case {
    std::optional<std::string> bucket, region, endpoint;
    std::string reason;
  };
  // Each row spoils one field and keeps the others valid, so the reason can only come from that
  // field. In a URL "/", "?" and "#" end the host part, and what stands before "@" is user
  // information, not the host. The dotted number uses only permitted characters, so it needs a
  // rule apart from the character check.
  const std::vector<Case> cases{
      {"evil.com/x?", "us-east-1", std::nullopt,
       "the bucket name \"evil.com/x?\" may hold only a-z, 0-9, \".\" and \"-\""},
      {"192.168.1.1", "us-east-1", std::nullopt, "the bucket name \"192.168.1.1\" is an IP address"},
      {"family-archive", "us-east-1.evil.com#", std::nullopt,
       "the region \"us-east-1.evil.com#\" is not a region name (only a-z, 0-9 and \"-\")"},
      {"family-archive", "us-east-1", "http://s3.example.com",
       "the endpoint \"http://s3.example.com\" is not https; plain http is allowed only on this computer's loopback "
       "address"},
      {"family-archive", "us-east-1", "https://user@s3.example.com",
       "the endpoint \"https://user@s3.example.com\" does "
       "not name a host"},
  };
  for (const Case& c : cases) {
    // A kind other than the default, with all three location fields taken from the row; an empty
    // endpoint in a row is therefore not itself a problem here.
    LinkCode::Payload p = s3("backblazeB2");
    p.bucket = c.bucket;
    p.region = c.region;
    p.endpoint = c.endpoint;
    EXPECT_EQ(problem(p).errorDescription(),
              "This code names storage this computer will not connect to: " + c.reason + ". Ask for a new code.");
  }
  // The loopback address is the one exception to https, here with a port.
  LinkCode::Payload loopback = s3();
  loopback.endpoint = "http://127.0.0.1:4568";
  EXPECT_TRUE(std::holds_alternative<JoinPlan>(make(loopback)));
}

TEST(JoinPlan, FolderKindNeedsNoStorageAndAsksForAFolder) {
  // Only the version, kind and recovery phrase are set. For an S3 kind the missing bucket would
  // already be refused.
  const LinkCode::Payload p{
      1, "localVolume", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "PHRASE", std::nullopt};
  const JoinPlan pl = plan(p);
  EXPECT_TRUE(pl.needsFolderChoice);
  EXPECT_FALSE(pl.hasStorageCredentials);
  EXPECT_TRUE(pl.hasRecoveryPhrase);
  // The steps are compared in order as well as in wording. The folder step is particular to this
  // kind; the Backblaze plan in the next test has four steps without it.
  EXPECT_EQ(pl.whatWillHappen(),
            (std::vector<std::string>{
                "Connect this computer to the shared external drive or NAS storage.",
                "Restore the archive's encryption key on this computer, so backups made with it can be read here.",
                "Start a NEW archive named \"samantha\" for this computer's messages. Nobody else's history is "
                "touched.",
                "Ask you to pick the shared folder on this computer, because a folder path from another computer does "
                "not mean anything here.",
                "Offer to run the archive automatically every day."}));
}

TEST(JoinPlan, OwnerHintOnlyMatchesAnExistingArchive) {
  LinkCode::Payload p = s3("backblazeB2");
  // The hint is trimmed, lowered and its slash turned into an underscore, giving "family_sam",
  // before it is compared with the existing owners.
  p.ownerHint = "  Family/Sam ";
  const JoinPlan matched = plan(p, {"family_sam", "kim"});
  EXPECT_EQ(matched.owner, "family_sam");
  EXPECT_EQ(matched.ownerSource, ArchiveIdentity::Source::matchedExisting);
  EXPECT_FALSE(matched.createsNewArchive);
  EXPECT_EQ(matched.whatWillHappen(),
            (std::vector<std::string>{
                "Connect this computer to the shared Backblaze B2 storage (family-archive).",
                "Restore the archive's encryption key on this computer, so backups made with it can be read here.",
                "Add this computer's messages to the existing \"family_sam\" archive. Messages already there are "
                "merged, never replaced.",
                "Offer to run the archive automatically every day."}));

  // With no archive of that name the hint is dropped, not used to name a new archive, and the
  // account name takes over.
  p.ownerHint = "stranger";
  const JoinPlan ignored = plan(p);
  EXPECT_EQ(ignored.owner, "samantha");
  EXPECT_EQ(ignored.ownerSource, ArchiveIdentity::Source::derivedFromAccount);
  EXPECT_TRUE(ignored.createsNewArchive);
  // The full name's first word names an existing owner.
  EXPECT_EQ(plan(p, {"sam"}).owner, "sam");
}

// The code's key is restored only for the owner the code was made for, the
// owner this Mac archives as, whether or not that owner's archive is here
// yet (a second Mac of one owner): never as the key of another owner the
// plan falls back to.
TEST(JoinPlan, TheKeyIsRestoredOnlyForTheOwnerTheCodeNames) {
  struct Case {
    std::string name;
    std::optional<std::string> codeOwner;
    std::vector<std::string> existing;
    std::string owner;
    bool createsNewArchive;
    bool restoresKey;
  };
  // Hints are compared after trimming and lowering: " Sam " equals "sam". A blank hint counts as
  // none. In the row with " Samantha " and no archive, the hint matches nothing existing, so the
  // owner comes from the account; it equals the hint all the same, so the key is restored while a
  // new archive is created.
  const Case cases[] = {
      {"made for that owner", std::string(" Sam "), {"sam", "kim"}, "sam", false, true},
      {"made for another owner", std::string("kim"), {"samantha"}, "samantha", false, false},
      {"naming no owner", std::nullopt, {"samantha"}, "samantha", false, false},
      {"naming a blank owner", std::string("  "), {"samantha"}, "samantha", false, false},
      {"made for this owner, no archive here", std::string(" Samantha "), {}, "samantha", true, true},
      {"made for another owner, no archive here", std::string("kim"), {}, "samantha", true, false},
      {"naming no owner, no archive here", std::nullopt, {}, "samantha", true, false},
      {"naming a blank owner, no archive here", std::string(" \n"), {}, "samantha", true, false},
      {"made for this owner, other archives here", std::string("samantha"), {"kim"}, "samantha", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkCode::Payload p = s3();
    p.ownerHint = c.codeOwner;
    const JoinPlan pl = plan(p, c.existing);
    EXPECT_EQ(pl.owner, c.owner);
    EXPECT_EQ(pl.createsNewArchive, c.createsNewArchive);
    EXPECT_EQ(pl.restoresKey, c.restoresKey);
    // A new archive under the key of an owner whose archive lies at the
    // destination is kept apart from it there, and the plan says so instead
    // of that nothing is touched.
    const std::string newArchive = pl.whatWillHappen()[2];
    // The sentence about the archive is third in the list whether or not the key is restored. The
    // first four rows join an existing archive and enter neither branch.
    if (c.createsNewArchive && c.restoresKey)
      EXPECT_EQ(newArchive, "Start a NEW archive named \"samantha\" for this computer's messages, apart from the "
                            "other computer's \"samantha\" archive. At the destination the other computer's copy is "
                            "kept under a name of its own, never replaced by this computer's backups.");
    else if (c.createsNewArchive)
      EXPECT_NE(newArchive.find("Nobody else's history is touched."), std::string::npos) << newArchive;
  }
}

TEST(JoinPlan, KindsAndLabels) {
  // The count is fixed here, so adding or removing a kind means changing this line too.
  EXPECT_EQ(JoinPlan::allKnownKinds().size(), 8u);
  EXPECT_EQ(JoinPlan::kindLabel("awsGlacierDeepArchive"), "AWS S3 Glacier Deep Archive");
  EXPECT_EQ(JoinPlan::kindLabel("googleDriveFolder"), "Google Drive folder");
  // An unknown kind is its own label, so a message can still show what the code said.
  EXPECT_EQ(JoinPlan::kindLabel("ftp"), "ftp");
  EXPECT_TRUE(JoinPlan::isFolderKind("iCloudDrive"));
  EXPECT_FALSE(JoinPlan::isFolderKind("cloudflareR2"));
}

}  // namespace
}  // namespace tessaly
