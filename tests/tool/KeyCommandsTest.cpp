// keys, link-make and link-inspect in-process, with the secret store and the
// standard-input reader injected: exact report texts and statuses, and no
// key material in any output.

#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <thread>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "platform/FileSystem.h"
#include "platform/ProcessDumps.h"
#include "platform/SecretStoreInMemory.h"
#include "backup/BackupEngine.h"
#include "backup/LinkCode.h"
#include "backup/LocalDestination.h"
#include "backup/OwnerKeyStore.h"
#include "backup/ResumeStore.h"
#include "common/Path.h"
#include "crypto/VorpKeyMaterial.h"
#include "support/TempDir.h"
#include "tool/QxctlHarness.h"
#include "tool/commands/KeyCommands.h"

namespace tessaly::qxctl {
namespace {

using test::QxctlResult;
using test::runQxctl;

// Printed on standard output with status 2 and nothing on standard error. An --owner with no value
// after it ends here too, as though the option had not been given.
const std::string kNoArchive =
    "No archive named. Pass --owner <name>, or --dest <dir> to list every archive in a destination.\n";
// The closing of the keys report when no older shared key is stored and no two owners here hold
// one key. It begins with its own blank line, so tests append it straight to the last owner's
// block.
const std::string kNoLegacyTail =
    "\n"
    "No pre-split shared key on this computer. Every object this computer writes is\n"
    "sealed with one owner's key and readable by that owner alone.\n"
    "\n"
    "A host administering a shared destination sees run times, object counts,\n"
    "bytes and failures for every archive, and can decrypt none of them.\n";
// The whole of standard error when link-make succeeds with its secrets read from input. A phrase
// given on the command line puts the --recovery warning before it.
const std::string kMakeWarning = "WARNING: this code grants access to the archive. Treat it like a password.\n";
// The option appears twice in the text, once as what was exposed and once in the advice to pass a
// dash, so one builder serves both --recovery and --code.
std::string commandLineWarning(const std::string& option) {
  return "WARNING: " + option + " on the command line can be read from the process list and the shell history. Pass " +
         option + " - to type it instead.\n";
}

// The key's 32 bytes as a keyring item holds them.
std::string raw(const SymmetricKey& key) {
  // The length is passed with the pointer because a random key may hold a zero byte. Built from
  // the pointer alone, the string would end at the first zero.
  return std::string(reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size());
}

// Lower-case form. TearDown derives the upper-case form from it and searches the output for both.
std::string hex(const SymmetricKey& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : key.bytes()) {
    // High half first: 0xa7 gives 'a' (0xa7 >> 4 is 10) and then '7' (0xa7 & 15 is 7), so a
    // 32-byte key becomes 64 characters.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Runs the key and link commands against an in-memory secret store, queued input lines and
// temporary folders. A test puts keys in the store, queues what the user would type, calls run(),
// and compares status and texts. run() collects the output and TearDown searches all of it for the
// keys in storedKeys_, so a key a test makes itself has to be added to that list to be covered.
class KeyCommandsTest : public testing::Test {
 protected:
  // The commands get callbacks and not values. Each callback reads the member when a command runs,
  // so what a test changes after construction is what the command sees. The callbacks hold `this`,
  // so the registry must not outlive the fixture.
  KeyCommandsTest() {
    registry_.add(makeKeysCommand([this] { return store_; }, [this] { return keptKeys_.path(); }));
    // Takes the place of standard input. The prompt is recorded before the input is looked at, so
    // a read that finds nothing still shows in prompts_. An empty queue gives nullopt, which
    // commands report as no value on standard input.
    const SecretLineReader reader = [this](std::string_view prompt) -> std::optional<std::string> {
      prompts_.emplace_back(prompt);
      if (input_.empty()) return std::nullopt;
      std::string line = input_.front();
      // Each line is handed out once. A command that reads two secrets gets two successive lines,
      // and a line no command asked for stays for the next run.
      input_.erase(input_.begin());
      return line;
    };
    registry_.add(makeLinkMakeCommand(reader, [this] { return store_; }, [this] { return keptKeys_.path(); }));
    registry_.add(makeLinkInspectCommand(reader));
    // key-replace is also given the path of the resume state, because replacing a key updates the
    // entries of uploads begun under the old one. The path is read through the callback when the
    // command runs.
    registry_.add(makeKeyReplaceCommand([this] { return store_; }, reader, [this] { return keptKeys_.path(); }, {},
                                        [this] { return resumeState_; }));
  }

  // Use this for any run whose output must hold no key. Tests where link-make prints a code
  // carrying a stored key call runQxctl directly, so that the code stays out of the search in
  // TearDown.
  QxctlResult run(const std::vector<std::string>& arguments) {
    QxctlResult r = runQxctl(arguments, registry_);
    // Both streams are joined, so a key that slips into an error message is found just as one in
    // the report would be.
    outputs_.push_back(r.out + r.err);
    return r;
  }

  // An archive (a folder holding vorp.db) for each owner in `dest`.
  static void makeArchives(const tessaly::test::TempDir& dest, std::initializer_list<const char*> owners) {
    // An empty vorp.db is enough, since the listing goes by the file being there. A folder that
    // holds only other files is not listed as an archive.
    for (const char* owner : owners)
      tessaly::test::writeFile(Path::join(Path::join(dest.path(), owner), "vorp.db"), "");
  }

  // Writes through OwnerKeyStore and not through a command, so the refusals that key-replace makes
  // do not apply. The key is new on each call and is added to the list TearDown searches for.
  SymmetricKey storeOwnerKey(const std::string& owner) {
    const SymmetricKey key = VorpKeyMaterial::generate();
    keys_.setOwnerKey(key, owner);
    storedKeys_.push_back(key);
    return key;
  }

  // No output of any run shows a stored key in any of its written forms.
  void TearDown() override {
    // Runs after the test body, so it covers the output of failed and refused commands as well as
    // successful ones.
    for (const SymmetricKey& key : storedKeys_) {
      const std::string recovery = VorpKeyMaterial::recoveryString(key);
      std::string base32 = recovery;
      // The recovery string is written in groups joined by dashes. Without them the same letters
      // form one run, which the dashed form would not match.
      std::erase(base32, '-');
      std::string hexUpper = hex(key);
      // The character goes through unsigned char because toupper is undefined for negative values
      // other than EOF.
      for (char& c : hexUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const std::string rawBytes(reinterpret_cast<const char*>(key.bytes().data()), 32);
      for (const std::string& output : outputs_) {
        // The first 14 characters of the phrase are searched for on their own, so a message that
        // shows just the beginning of a phrase, as an abbreviated key might, fails too.
        for (const std::string& form : {hex(key), hexUpper, recovery, base32, recovery.substr(0, 14), rawBytes}) {
          EXPECT_EQ(output.find(form), std::string::npos) << "key material in output:\n" << output;
        }
      }
    }
  }

  // Declared first because keychain_ and keys_ are built from it, and members are initialised in
  // declaration order. The commands share this same object, so a failure set with failWith reaches
  // them, and what they write is visible through keys_.
  std::shared_ptr<SecretStoreInMemory> store_ = std::make_shared<SecretStoreInMemory>();
  VorpKeychain keychain_{BuildConfig::appIdentifier, store_};
  OwnerKeyStore keys_{keychain_};
  CommandRegistry registry_;
  // The front is the next line read. Tests assign the whole queue, which also drops anything an
  // earlier command left unread.
  std::vector<std::string> input_;
  // Grows over the whole test and is not cleared between runs. An empty list therefore shows that
  // no command so far has asked for a secret.
  std::vector<std::string> prompts_;
  std::vector<std::string> outputs_;
  // The keys TearDown looks for. Tests add keys that arrive by other ways than storeOwnerKey:
  // typed phrases, the older shared key, and keys inside damaged items.
  std::vector<SymmetricKey> storedKeys_;
  // Where key-replace puts the key it is about to replace. keys and link-make are given the same
  // folder, because a key kept there still counts as held by its owner.
  tessaly::test::TempDir keptKeys_;
  tessaly::test::TempDir settings_;
  // Built from settings_, so it has to stay declared after it. The file does not exist until a
  // ResumeStore writes it.
  std::string resumeState_ = settings_.file("resume-state.json");
};

// carol's folder holds notes.txt and no vorp.db, so the destination exists but has no archive. A
// missing path and a path that is a plain file get the other sentence, "No folder at".
TEST_F(KeyCommandsTest, KeysWithoutAnyArchiveExits2WithItsSentence) {
  tessaly::test::TempDir dest;
  tessaly::test::writeFile(Path::join(dest.path(), "carol/notes.txt"), "x");
  const std::string pass = ". Pass --dest <dir> with a destination that holds archives, or --owner <name>.\n";
  // A destination given is the one the sentence is about.
  for (const auto& [args, sentence] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"keys"}, kNoArchive},
           {{"keys", "--owner"}, kNoArchive},
           {{"keys", "--dest", dest.path()}, "No archive in " + dest.path() + pass},
           {{"keys", "--dest", dest.file("missing")}, "No folder at " + dest.file("missing") + pass},
           {{"keys", "--dest", Path::join(dest.path(), "carol/notes.txt")},
            "No folder at " + Path::join(dest.path(), "carol/notes.txt") + pass}}) {
    const QxctlResult r = run(args);
    // Status 2 means the command was not told enough to act, and its sentence goes to standard
    // output. Status 1 is for failures, which go to standard error.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, sentence);
    EXPECT_EQ(r.err, "");
  }
}

// The lookup trims the name, lowers its case and turns ':' and '/' into '_', so " Sam:Home/Mac "
// finds the key of sam_home_mac. The heading keeps the name as typed, which is why it stands after
// three spaces: two of indentation and one of its own.
TEST_F(KeyCommandsTest, KeysReportsTheNormalisedOwnersKeyAndConfirmation) {
  storeOwnerKey("sam_home_mac");
  keychain_.confirmRecoveryKeySaved("sam_home_mac");
  const QxctlResult r = run({"keys", "--owner", " Sam:Home/Mac "});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "ENCRYPTION KEYS on this computer\n"
            "\n"
            "   Sam:Home/Mac \n"
            "    key on this computer: yes\n"
            "    recovery key saved:   confirmed\n" +
                kNoLegacyTail);
}

// The folders are made as bob, alice and expected as alice, bob, so the order comes from sorting
// and not from creation. carol's folder has no vorp.db and is left out.
TEST_F(KeyCommandsTest, KeysListsADestinationsArchivesInOrderWithTheirWarnings) {
  tessaly::test::TempDir dest;
  makeArchives(dest, {"bob", "alice"});
  tessaly::test::writeFile(Path::join(dest.path(), "carol/other.db"), "");
  storeOwnerKey("bob");
  keychain_.confirmRecoveryKeySaved("alice");  // no key: the confirmation does not help
  // Having an older shared key is what selects the other closing text, the one that says why that
  // key stays.
  keychain_.setMasterKey(VorpKeyMaterial::generate());
  // Read back from the keychain, so that TearDown also searches the output for the older shared
  // key.
  storedKeys_.push_back(*keychain_.masterKey());

  const QxctlResult r = run({"keys", "--dest", dest.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "ENCRYPTION KEYS on this computer\n"
            "\n"
            "  alice\n"
            "    key on this computer: no\n"
            "    recovery key saved:   confirmed\n"
            "    ^ this computer cannot read or write alice's archive. That is correct if alice is someone else: their key "
            "belongs on their computer.\n"
            "  bob\n"
            "    key on this computer: yes\n"
            "    recovery key saved:   NOT confirmed\n"
            "    ^ backups are blocked until the recovery key is confirmed saved.\n"
            "\n"
            "An older shared key from before keys were split per person is still here.\n"
            "It is used ONLY to read backups made before that change, never to encrypt\n"
            "anything new. Removing it would orphan those older objects, so it stays.\n"
            "\n"
            "A host administering a shared destination sees run times, object counts,\n"
            "bytes and failures for every archive, and can decrypt none of them.\n");

  // --owner wins over --dest.
  const QxctlResult one = run({"keys", "--owner", "alice", "--dest", dest.path()});
  // With both options given, the destination is not listed: bob has an archive there and is still
  // absent.
  EXPECT_EQ(one.out.find("  bob\n"), std::string::npos);
  EXPECT_NE(one.out.find("  alice\n"), std::string::npos);
}

// Three failures in turn: no keyring service, a locked item and an item of the wrong length. Each
// ends with status 1, an empty report and a sentence that names the owner asked for.
TEST_F(KeyCommandsTest, KeysStoreFailuresGoToTheErrorExit) {
  store_->failWith(SecretStoreInMemory::Operation::read, SecretStore::notAvailable);
  const QxctlResult before = run({"keys", "--owner", "sam"});
  EXPECT_EQ(before.status, 1);
  EXPECT_EQ(before.out, "");
  EXPECT_EQ(before.err,
            "ERROR: no keyring service is running, so sam's encryption key could not be read. Start your "
            "desktop's keyring (GNOME Keyring, KWallet or another Secret Service), or log in to a desktop "
            "session that runs one, then try again.\n");

  store_->failWith(SecretStoreInMemory::Operation::read, SecretStore::success);
  // Restricted to one account, so other items can still be read, as when a single item is locked.
  store_->failWith(SecretStoreInMemory::Operation::read, SecretStore::interactionNotAllowed, "owner-key.bob");
  storeOwnerKey("amy");
  const QxctlResult during = run({"keys", "--owner", "bob"});
  EXPECT_EQ(during.status, 1);
  EXPECT_EQ(during.out, "");
  EXPECT_EQ(during.err,
            "ERROR: the keyring is locked, so bob's encryption key could not be read. Unlock it and try again.\n");

  // Written straight to the store, since an OwnerKeyStore takes a whole key. The account uses the
  // normalised name dan, while the message repeats "Dan" as it was typed.
  store_->write(BuildConfig::appIdentifier, "owner-key.dan", std::string(16, 'k'));
  const QxctlResult damaged = run({"keys", "--owner", "Dan"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err,
            "ERROR: verification failed: the stored key for Dan is 16 bytes, expected 32. It is damaged. Restore it "
            "from that owner's recovery key.\n");
}

// A destination's list goes on past a damaged item: every owner is listed,
// the damaged one marked with what is wrong, and the others as they are.
TEST_F(KeyCommandsTest, KeysListsEveryOwnerOfADestinationMarkingADamagedKey) {
  tessaly::test::TempDir dest;
  makeArchives(dest, {"bea", "carol", "dan"});
  storeOwnerKey("bea");
  keychain_.confirmRecoveryKeySaved("bea");
  const SymmetricKey old = VorpKeyMaterial::generate();
  // The damaged item still contains this key in full, so its bytes must not appear in the report
  // either.
  storedKeys_.push_back(old);
  // 32 bytes and a line break make 33, which is the length the report names. One extra byte is
  // enough to count as damaged.
  store_->write(BuildConfig::appIdentifier, "owner-key.carol", raw(old) + "\n");
  const QxctlResult r = run({"keys", "--dest", dest.path()});
  // A listing succeeds in spite of the damaged item, which is marked in its own block. Asking for
  // one owner with --owner turns the same damage into an error with status 1.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "ENCRYPTION KEYS on this computer\n"
            "\n"
            "  bea\n"
            "    key on this computer: yes\n"
            "    recovery key saved:   confirmed\n"
            "  carol\n"
            "    key on this computer: damaged\n"
            "    recovery key saved:   NOT confirmed\n"
            "    ^ the stored key for carol is 33 bytes, expected 32. It is damaged. Restore it from that owner's "
            "recovery key.\n"
            "  dan\n"
            "    key on this computer: no\n"
            "    recovery key saved:   NOT confirmed\n"
            "    ^ this computer cannot read or write dan's archive. That is correct if dan is someone else: their key "
            "belongs on their computer.\n" +
                kNoLegacyTail);
}

// Whichever key cannot be read, the report prints nothing: no header and no
// owner's block ahead of the error. A keyring that reads nothing names the
// first owner's key, as every other command does.
TEST_F(KeyCommandsTest, KeysPrintsNothingBeforeAKeyringError) {
  // Created as erin, bob but reported in sorted order, so bob is the first owner and the one named
  // when no read works.
  tessaly::test::TempDir dest;
  makeArchives(dest, {"erin", "bob"});
  storeOwnerKey("bob");
  storeOwnerKey("erin");
  const std::string notRunning =
      ". Start your desktop's keyring (GNOME Keyring, KWallet or another Secret Service), or log in to a desktop "
      "session that runs one, then try again.\n";
  const std::string locked = ". Unlock it and try again.\n";
  struct Case {
    std::vector<std::string> arguments;
    int32_t status;
    std::optional<std::string> account;  // the one item that fails; absent: every read
    std::string err;
  };
  // The third case fails on the second owner of the list, when bob's block could already have been
  // printed. The last lets erin's key be read and fails on the older shared key, which the error
  // then names in place of an owner.
  const Case cases[] = {
      {{"keys", "--owner", "erin"},
       SecretStore::notAvailable,
       std::nullopt,
       "ERROR: no keyring service is running, so erin's encryption key could not be read" + notRunning},
      {{"keys", "--dest", dest.path()},
       SecretStore::notAvailable,
       std::nullopt,
       "ERROR: no keyring service is running, so bob's encryption key could not be read" + notRunning},
      {{"keys", "--dest", dest.path()},
       SecretStore::interactionNotAllowed,
       "owner-key.erin",
       "ERROR: the keyring is locked, so erin's encryption key could not be read" + locked},
      {{"keys", "--owner", "erin"},
       SecretStore::interactionNotAllowed,
       VorpKeychain::masterKeyAccount,
       "ERROR: the keyring is locked, so the older shared key could not be read" + locked},
  };
  for (const Case& c : cases) {
    store_->failWith(SecretStoreInMemory::Operation::read, c.status, c.account);
    const QxctlResult r = run(c.arguments);
    // Cleared with the same account it was set with, before the next case sets its own, so that
    // each case has one failure in force.
    store_->failWith(SecretStoreInMemory::Operation::read, SecretStore::success, c.account);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

// With nothing but the code on standard output, the command can be piped or captured. The warnings
// go to the other stream, the command-line one first.
TEST_F(KeyCommandsTest, LinkMakePrintsOnlyTheCodeAndWarnsOnStandardError) {
  const SymmetricKey key = storeOwnerKey("sam");
  const std::string recovery = VorpKeyMaterial::recoveryString(key);
  // Not sent through run(), because the printed code carries sam's phrase in encoded form.
  const QxctlResult r = runQxctl({"link-make", "--kind", "localVolume", "--recovery", recovery}, registry_);
  EXPECT_EQ(r.status, 0);
  ASSERT_FALSE(r.out.empty());
  // The first line break is also the last character, so the output is exactly one line.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  const LinkCode::Payload p = LinkCode::decode(r.out);
  EXPECT_EQ(p.recoveryPhrase, recovery);
  EXPECT_EQ(p.destinationKind, "localVolume");
  // Options that were not given come back from the code as absent, not as empty strings.
  EXPECT_FALSE(p.bucket || p.region || p.endpoint || p.accessKeyID || p.secretKey || p.ownerHint);
  EXPECT_EQ(r.err,
            "WARNING: --recovery on the command line can be read from the process list and the shell history. Pass "
            "--recovery - to type it instead.\n" +
                kMakeWarning);
  // A phrase given on the command line is used directly and the reader is not asked.
  EXPECT_TRUE(prompts_.empty());
}

// --secret-key comes first on the command line, yet the phrase is asked for first. The order of
// reading is fixed by the command, so whoever pipes both values must send the phrase on the first
// line.
TEST_F(KeyCommandsTest, LinkMakeReadsDashValuesFromStandardInputInOrder) {
  input_ = {"PHRASE FROM INPUT", "secret/from+input"};
  const QxctlResult r = run({"link-make", "--kind", "awsS3", "--secret-key", "-", "--recovery", "-", "--bucket", "b",
                             "--region", "r", "--endpoint", "e", "--access-key", "AK", "--owner", "Sam"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kMakeWarning);
  EXPECT_EQ(prompts_, (std::vector<std::string>{"Recovery phrase: ", "Secret access key: "}));
  // The leading 1 is the format version, the same number that link-inspect reports.
  EXPECT_EQ(LinkCode::decode(r.out),
            (LinkCode::Payload{1, "awsS3", "b", "r", "e", "AK", "secret/from+input", "PHRASE FROM INPUT", "Sam"}));
  // The secrets appear only inside the code.
  EXPECT_EQ(r.out.find("PHRASE"), std::string::npos);

  // With the queue empty the reader gives nullopt. That is a failure with status 1, unlike a
  // missing option, which is a usage exit with status 2.
  input_.clear();
  const QxctlResult empty = run({"link-make", "--kind", "awsS3", "--recovery", "-"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "ERROR: no value for --recovery on standard input\n");
}

// --kind and --recovery are both required, and a --recovery with no value after it counts as
// missing. The usage text goes to standard output, and the check for the code's prefix shows that
// no partial code is printed.
TEST_F(KeyCommandsTest, LinkMakeWithoutKindOrRecoveryIsAUsageExit) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"link-make", "--kind", "awsS3"},
                                                                {"link-make", "--recovery", "P"},
                                                                {"link-make", "--kind", "awsS3", "--recovery"}}) {
    const QxctlResult r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind("qxctl \u2014 Penwold engine\n", 0), 0u);
    EXPECT_EQ(r.out.find("QVORP1-"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

// Lines for a bucket, region or endpoint appear only when the code has them, while a missing
// archive is spelled out as "not specified". The credentials line says present for the first code,
// which has an access key ID and no secret key, and none for the second, which has a secret key
// and no access key ID.
TEST_F(KeyCommandsTest, LinkInspectShowsWhereAndWhetherButNoSecret) {
  const std::string code = LinkCode::encode("awsS3", "family", "us-east-1", "https://s3.example.com", "AKIDVALUE",
                                            std::nullopt, "RECOVERY-PHRASE-VALUE", std::nullopt);
  const QxctlResult r = run({"link-inspect", "--code", code});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, commandLineWarning("--code"));
  EXPECT_EQ(r.out,
            "LINK CODE (valid)\n"
            "  format version : 1\n"
            "  destination    : awsS3\n"
            "  bucket         : family\n"
            "  region         : us-east-1\n"
            "  endpoint       : https://s3.example.com\n"
            "  credentials    : present (not shown)\n"
            "  encryption key : present (not shown)\n"
            "  archive        : not specified\n"
            "\n"
            "Joining would configure that destination, restore that key, and\n"
            "archive this computer into an archive you choose.\n");

  const std::string hinted = LinkCode::encode("localVolume", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                              "SECRETKEYVALUE", "RECOVERY-PHRASE-VALUE", "Sam");
  const QxctlResult h = run({"link-inspect", "--code", hinted});
  EXPECT_EQ(h.out,
            "LINK CODE (valid)\n"
            "  format version : 1\n"
            "  destination    : localVolume\n"
            "  credentials    : none\n"
            "  encryption key : present (not shown)\n"
            "  archive        : Sam\n"
            "\n"
            "Joining would configure that destination, restore that key, and\n"
            "archive this computer into the \"Sam\" archive.\n");
  // Covers both runs and both streams, so neither the report nor the warning about --code may
  // repeat a credential or the phrase.
  for (const std::string& output : outputs_) {
    for (const char* secret : {"AKIDVALUE", "SECRETKEYVALUE", "RECOVERY-PHRASE-VALUE"}) {
      EXPECT_EQ(output.find(secret), std::string::npos) << output;
    }
  }
}

// The code is a credential: "-" reads it from standard input, so it never
// shows in the process list.
TEST_F(KeyCommandsTest, LinkInspectReadsTheCodeFromStandardInput) {
  const std::string code = LinkCode::encode("localVolume", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, "RECOVERY-PHRASE-VALUE", "Sam");
  // Serves as the reference: the piped run has to print the same report and differ just in leaving
  // out the command-line warning.
  const QxctlResult direct = run({"link-inspect", "--code", code});
  input_ = {code};
  const QxctlResult piped = run({"link-inspect", "--code", "-"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, direct.out);
  EXPECT_EQ(direct.err, commandLineWarning("--code"));
  EXPECT_EQ(piped.err, "");
  // One prompt after two runs, so the run with the code on the command line did not ask for it.
  EXPECT_EQ(prompts_, std::vector<std::string>{"Link code: "});
  // The queued code was used up by the run before, so this one meets the end of input.
  const QxctlResult nothing = run({"link-inspect", "--code", "-"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "ERROR: no value for --code on standard input\n");
}

// A hostile code cannot write report lines of its own: every field from it
// is printed with its control characters escaped.
TEST_F(KeyCommandsTest, LinkInspectEscapesControlCharactersInEveryField) {
  const std::string code = LinkCode::encode(
      "awsS3\x1b[2J", "family\n  credentials    : none", "us-east-1\r", "https://s3.example.com\x07\x7f",
      "AKIDVALUE", std::nullopt, "RECOVERY-PHRASE-VALUE", "Sam\u0085\\x0a\tnew line");
  const QxctlResult r = run({"link-inspect", "--code", code});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "LINK CODE (valid)\n"
            "  format version : 1\n"
            "  destination    : awsS3\\x1b[2J\n"
            "  bucket         : family\\x0a  credentials    : none\n"
            "  region         : us-east-1\\x0d\n"
            "  endpoint       : https://s3.example.com\\x07\\x7f\n"
            "  credentials    : present (not shown)\n"
            "  encryption key : present (not shown)\n"
            "  archive        : Sam\\u0085\\\\x0a\\x09new line\n"
            "\n"
            "Joining would configure that destination, restore that key, and\n"
            "archive this computer into the \"Sam\\u0085\\\\x0a\\x09new line\" archive.\n");
}

// Nor can it make a name display as another: direction overrides, embeddings
// and isolates, every other format character, and the line and paragraph
// separators, are escaped too.
TEST_F(KeyCommandsTest, LinkInspectEscapesDirectionControlsAndLineSeparators) {
  // U+202E makes the text after it run from right to left, so "ecila" would show on a terminal as
  // "alice" and the user would join another archive than the one they read.
  const std::string spoofed = LinkCode::encode("localVolume", "b\u2028ucket", std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, "RECOVERY-PHRASE-VALUE", "\u202eecila");
  const QxctlResult r = run({"link-inspect", "--code", spoofed});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "LINK CODE (valid)\n"
            "  format version : 1\n"
            "  destination    : localVolume\n"
            "  bucket         : b\\u2028ucket\n"
            "  credentials    : none\n"
            "  encryption key : present (not shown)\n"
            "  archive        : \\u202eecila\n"
            "\n"
            "Joining would configure that destination, restore that key, and\n"
            "archive this computer into the \"\\u202eecila\" archive.\n");

  // Every one of them, and the neighbours that are ordinary text.
  struct Case {
    // The character placed in the archive name, in UTF-8.
    std::string hint;
    // What the report has to print for it: an escape, or the character itself when it is ordinary
    // text.
    std::string shown;
  };
  // The unescaped entries guard the edges of the escaped ranges: U+2027 lies just before U+2028,
  // U+202F just after U+202E, U+2065 just before U+2066, U+200A just before U+200B and U+2010 just
  // after U+200F. Code points above U+FFFF use the eight-digit \U form.
  const std::vector<Case> cases = {
      {"\u202a", "\\u202a"}, {"\u202b", "\\u202b"}, {"\u202c", "\\u202c"}, {"\u202d", "\\u202d"},
      {"\u202e", "\\u202e"}, {"\u2066", "\\u2066"}, {"\u2067", "\\u2067"}, {"\u2068", "\\u2068"},
      {"\u2069", "\\u2069"}, {"\u2028", "\\u2028"}, {"\u2029", "\\u2029"}, {"\u2027", "\u2027"},
      {"\u202f", "\u202f"},   {"\u2065", "\u2065"},   {"\u00e9", "\u00e9"},
      // Every other format character (category Cf) too: zero-width ones, the
      // marks that set a direction, the byte order mark, tags.
      {"\u200b", "\\u200b"}, {"\u200c", "\\u200c"}, {"\u200d", "\\u200d"}, {"\u200e", "\\u200e"},
      {"\u200f", "\\u200f"}, {"\u061c", "\\u061c"}, {"\ufeff", "\\ufeff"}, {"\u00ad", "\\u00ad"},
      {"\u2060", "\\u2060"}, {"\u206a", "\\u206a"}, {"\u180e", "\\u180e"}, {"\U000e0001", "\\U000e0001"},
      {"\u200a", "\u200a"},   {"\u2010", "\u2010"},   {"\U0001f600", "\U0001f600"},
  };
  for (const Case& c : cases) {
    // A letter on each side shows that just the character under test changes and that nothing
    // around it is lost.
    const std::string code = LinkCode::encode("localVolume", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt, "RECOVERY-PHRASE-VALUE", "a" + c.hint + "b");
    const QxctlResult shown = run({"link-inspect", "--code", code});
    EXPECT_NE(shown.out.find("  archive        : a" + c.shown + "b\n"), std::string::npos) << shown.out;
  }
}

// Each command that loads an owner key, a recovery phrase or a storage
// secret makes its process non-dumpable, so a crash leaves none of them in
// a core file.
TEST_F(KeyCommandsTest, CommandsThatLoadSecretsLeaveNoCoreFile) {
  const SymmetricKey key = storeOwnerKey("sam");
  const std::string phrase = VorpKeyMaterial::recoveryString(key);
  const std::string code = LinkCode::encode("awsS3", "b", std::nullopt, std::nullopt, "AKIDVALUE", "SECRETKEYVALUE",
                                            "RECOVERY-PHRASE-VALUE", "sam");
  // key-replace is given the key sam already holds, which is accepted, so all four commands can be
  // expected to end with status 0.
  const std::vector<std::vector<std::string>> commands = {
      {"keys", "--owner", "sam"},
      {"link-make", "--kind", "awsS3", "--recovery", "-", "--secret-key", "-"},
      {"link-inspect", "--code", code},
      {"key-replace", "--owner", "sam", "--recovery", phrase, "--confirm"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    // Refilled for each command. link-make takes both lines, the phrase first; the other three
    // read nothing here.
    input_ = {"RECOVERY-PHRASE-VALUE", "SECRETKEYVALUE"};
    // The flag belongs to the whole process and outlasts a command. Without this reset, the first
    // command would leave it off and the later ones would pass without doing anything themselves.
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    const QxctlResult r = run(command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(ProcessDumps::allowed());
  }
}

// Two runs with the same arguments but for --confirm: the first explains and changes nothing, the
// second replaces. The kept file is then opened to see that the old phrase really is in it.
TEST_F(KeyCommandsTest, KeyReplaceNamesWhatIsLostAndKeepsTheOldKeyFirst) {
  const SymmetricKey wrong = storeOwnerKey("sam");
  const SymmetricKey right = VorpKeyMaterial::generate();
  storedKeys_.push_back(right);
  const std::string warning =
      "Replacing sam's encryption key on this computer makes every backup made with the current key unreadable "
      "here, with everything else sealed with it. The current key is kept first, as a recovery file only you can "
      "read, in " + keptKeys_.path() + ".\n";

  input_ = {VorpKeyMaterial::recoveryString(right)};
  const QxctlResult unconfirmed = run({"key-replace", "--owner", "sam", "--recovery", "-"});
  EXPECT_EQ(unconfirmed.status, 2);
  EXPECT_EQ(unconfirmed.out, warning + "Nothing was changed. Run again with --confirm to replace the key.\n");
  EXPECT_EQ(keys_.ownerKey("sam"), wrong);
  // The unconfirmed run did not read the phrase, so the queued line is still there for the
  // confirmed run that follows.
  EXPECT_TRUE(prompts_.empty());

  const QxctlResult confirmed = run({"key-replace", "--owner", "sam", "--recovery", "-", "--confirm"});
  EXPECT_EQ(confirmed.status, 0);
  EXPECT_EQ(confirmed.err, "");
  EXPECT_EQ(keys_.ownerKey("sam"), right);
  const std::string prefix = "sam's key on this computer was replaced. The old key was kept as a recovery file: ";
  ASSERT_EQ(confirmed.out.rfind(prefix, 0), 0u) << confirmed.out;
  // The path is what stands between the fixed sentence and the end of the first line.
  const std::string kept = confirmed.out.substr(prefix.size(), confirmed.out.find('\n') - prefix.size());
  EXPECT_NE(FileSystem::readFile(kept).find(VorpKeyMaterial::recoveryString(wrong)), std::string::npos);
  // The remainder after the first line is the single command that undoes the replacement, with the
  // owner and the path quoted for a shell.
  EXPECT_EQ(confirmed.out.substr(confirmed.out.find('\n') + 1),
            "To put it back: qxctl key-replace --owner 'sam' --recovery-file '" + kept + "' --confirm\n");
}

// An upload a backup left unfinished under the owner's old key is vouched
// for with the new key as the key is replaced, so the next backup aborts it
// under the old key's name (an entry that records no name, by an earlier
// version, under the backups' name for it); another owner's entry, and one
// the old key did not name, are left as they were.
TEST_F(KeyCommandsTest, KeyReplaceVouchesForTheOldKeysUnfinishedUploads) {
  // An object's remote name depends on the key. An entry belongs to the old key if its recorded
  // name is the one `before` gives for its path, or if it records no name and its path's owner
  // normalises to sam. The five entries cover a match, another owner, sam's path under a foreign
  // name, and an unnamed entry for each of two owners.
  const SymmetricKey wrong = storeOwnerKey("sam");
  const SymmetricKey right = VorpKeyMaterial::generate();
  storedKeys_.push_back(right);
  const VorpCrypto before(wrong, {});
  const VorpCrypto after(right, {});
  const VorpCrypto bobs(VorpKeyMaterial::generate(), {});
  // Builds an entry with just the upload's ID and its remote name, the two values a vouch is
  // computed over together with the new key.
  const auto unfinished = [](const std::string& name, const std::string& id) {
    ResumeEntry entry;
    entry.state.uploadID = id;
    entry.remoteKey = name;
    return entry;
  };
  const std::string samsName = before.remoteKey("sam/vorp.db", "tessaly");
  {
    // The inner block ends this store before the command opens the same file through its own.
    ResumeStore resume(resumeState_);
    resume.record("sam/vorp.db", unfinished(samsName, "u1"));
    resume.record("bob/vorp.db", unfinished(bobs.remoteKey("bob/vorp.db", "tessaly"), "u2"));
    // The path's owner normalises to sam, but the name came from bob's key. The recorded name
    // decides, so this entry must be left alone.
    resume.record("Sam/vorp.db", unfinished(bobs.remoteKey("Sam/vorp.db", "tessaly"), "u3"));
    ResumeEntry unnamed = unfinished("", "u4");
    // Absent, not empty: this is how an entry that records no name looks.
    unnamed.remoteKey.reset();
    resume.record(" SAM/vorp.db", unnamed);
    unnamed.state.uploadID = "u5";
    resume.record("carol/vorp.db", unnamed);
  }
  input_ = {VorpKeyMaterial::recoveryString(right)};
  ASSERT_EQ(run({"key-replace", "--owner", "sam", "--recovery", "-", "--confirm"}).status, 0);

  const std::map<std::string, ResumeEntry> entries = ResumeStore(resumeState_).entries();
  ASSERT_EQ(entries.size(), 5u);
  // The name is derived from the path exactly as recorded, with its space and capitals. The
  // normalised owner serves to find the entry and not to compute the name.
  const std::string unnamedName = before.remoteKey(" SAM/vorp.db", "tessaly");
  EXPECT_EQ(entries.at(" SAM/vorp.db").remoteKey, unnamedName);
  // The vouch is made with the new key over the old key's name and the upload ID. The missing name
  // is filled in as well, so that the upload can be found under it.
  EXPECT_EQ(entries.at(" SAM/vorp.db").vouch, BackupEngine::vouch(after, unnamedName, "u4"));
  EXPECT_FALSE(entries.at("carol/vorp.db").remoteKey);
  EXPECT_FALSE(entries.at("carol/vorp.db").vouch);
  EXPECT_EQ(entries.at("sam/vorp.db").vouch, BackupEngine::vouch(after, samsName, "u1"));
  EXPECT_EQ(entries.at("sam/vorp.db").remoteKey, samsName);
  EXPECT_FALSE(entries.at("bob/vorp.db").vouch);
  EXPECT_FALSE(entries.at("Sam/vorp.db").vouch);
}

// Without --confirm nothing is read or changed, the phrase is not needed
// (it is given once, with --confirm), one typed on the command line is
// warned about, and what would be lost is said for what is stored.
TEST_F(KeyCommandsTest, KeyReplaceWithoutConfirmSaysWhatIsStoredAndNeedsNoPhrase) {
  // Three owners, one for each state of the keyring (no key, a damaged item, a whole key), each
  // tried with no phrase, with a dash and with a phrase on the command line. All nine runs end
  // with status 2 and leave the store as it was.
  const SymmetricKey held = storeOwnerKey("sam");
  const std::string damagedKey(33, 'd');
  store_->write(BuildConfig::appIdentifier, "owner-key.carol", damagedKey);
  const std::string phrase = VorpKeyMaterial::recoveryString(VorpKeyMaterial::generate());
  const std::string folder = keptKeys_.path();
  struct Case {
    std::string owner;
    std::string said;
  };
  // The wording follows what is stored. nora has nothing to lose, so the advice speaks of storing
  // a key, not of replacing one. For carol the bytes are kept as they are, since they do not form
  // a whole key.
  const Case owners[] = {
      {"nora",
       "nora has no encryption key on this computer, so no backup becomes unreadable: the recovery phrase's key "
       "becomes nora's key here.\nNothing was changed. Run again with --confirm to store the key.\n"},
      {"carol",
       "The stored key for carol on this computer is damaged. Replacing it keeps its bytes first, as they are, in "
       "a file only you can read, in " + folder + ".\nNothing was changed. Run again with --confirm to replace the "
       "key.\n"},
      {"sam", OwnerKeyStore::replacementWarning("sam", folder) +
                  "\nNothing was changed. Run again with --confirm to replace the key.\n"},
  };
  // Just the phrase typed on the command line brings a warning. The dash does not cause a read,
  // because the phrase is not needed until --confirm is given.
  const std::vector<std::pair<std::vector<std::string>, std::string>> recoveries = {
      {{}, ""}, {{"--recovery", "-"}, ""}, {{"--recovery", phrase}, commandLineWarning("--recovery")}};
  for (const Case& c : owners) {
    for (const auto& [recovery, warning] : recoveries) {
      std::vector<std::string> args = {"key-replace", "--owner", c.owner};
      args.insert(args.end(), recovery.begin(), recovery.end());
      // Three arguments mean that no recovery option was added. Otherwise there are five, and
      // args[4] is its value.
      SCOPED_TRACE(args.size() > 3 ? args[4] : "no phrase");
      input_ = {phrase};
      // Compared with the count before the run, because preparing the owners has already written
      // to the store.
      const int writesBefore = store_->writeCount();
      const QxctlResult r = run(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, c.said);
      // The sentence about a current key suits sam alone: nora has none, and carol's item is not a
      // usable one.
      if (c.owner != "sam") {
        EXPECT_EQ(r.out.find("current key"), std::string::npos);
      }
      EXPECT_EQ(r.err, warning);
      EXPECT_TRUE(prompts_.empty());
      EXPECT_EQ(store_->writeCount(), writesBefore);
    }
  }
  EXPECT_EQ(keys_.ownerKey("sam"), held);
}

// An item holding the key and a line break: keys calls it damaged, and a
// replacement keeps its bytes before it writes the new key.
TEST_F(KeyCommandsTest, KeyReplaceKeepsADamagedKeyAndNamesTheFile) {
  const SymmetricKey old = VorpKeyMaterial::generate();
  storedKeys_.push_back(old);
  const std::string oldBytes(reinterpret_cast<const char*>(old.bytes().data()), 32);
  store_->write(BuildConfig::appIdentifier, "owner-key.carol", oldBytes + "\n");
  const QxctlResult listed = run({"keys", "--owner", "carol"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.err,
            "ERROR: verification failed: the stored key for carol is 33 bytes, expected 32. It is damaged. Restore it "
            "from that owner's recovery key.\n");

  const SymmetricKey other = VorpKeyMaterial::generate();
  storedKeys_.push_back(other);
  input_ = {VorpKeyMaterial::recoveryString(other)};
  const QxctlResult r = run({"key-replace", "--owner", "carol", "--recovery", "-", "--confirm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string prefix =
      "carol's key on this computer is now the key of that recovery phrase. The damaged key that was stored was "
      "kept first, byte for byte, in: ";
  ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("No other key was stored"), std::string::npos);
  const std::string kept = r.out.substr(prefix.size(), r.out.find('\n') - prefix.size());
  // The file lies directly in the folder given for kept keys, not in a subfolder.
  EXPECT_EQ(Path::parent(kept), keptKeys_.path());
  // The file begins with the item's own bytes, with no heading before them, which is what lets
  // --recovery-file read the key back from it.
  EXPECT_EQ(FileSystem::readFile(kept).substr(0, 32), oldBytes);
  EXPECT_EQ(keys_.ownerKey("carol"), other);
}

// A damaged item still held the key an unfinished upload was started
// under: the key stored over it vouches for that upload, as for a key
// replaced whole (the app's restore over a damaged item does the same).
TEST_F(KeyCommandsTest, AKeyStoredOverADamagedItemVouchesForItsUnfinishedUploads) {
  const SymmetricKey old = VorpKeyMaterial::generate();
  storedKeys_.push_back(old);
  const std::string oldBytes(reinterpret_cast<const char*>(old.bytes().data()), 32);
  store_->write(BuildConfig::appIdentifier, "owner-key.carol", oldBytes + "\n");
  // This name comes from the old key, which now exists just as the first 32 bytes of the damaged
  // item. The entry can be matched only if key-replace reads the key out of those bytes.
  const std::string name = VorpCrypto(old, {}).remoteKey("carol/vorp.db", "tessaly");
  {
    ResumeEntry entry;
    entry.state.uploadID = "u1";
    entry.remoteKey = name;
    ResumeStore(resumeState_).record("carol/vorp.db", entry);
  }
  const SymmetricKey other = VorpKeyMaterial::generate();
  storedKeys_.push_back(other);
  input_ = {VorpKeyMaterial::recoveryString(other)};
  ASSERT_EQ(run({"key-replace", "--owner", "carol", "--recovery", "-", "--confirm"}).status, 0);
  // The same form of vouch as after replacing a whole key: new key, old name, upload ID.
  EXPECT_EQ(ResumeStore(resumeState_).entries().at("carol/vorp.db").vouch,
            BackupEngine::vouch(VorpCrypto(other, {}), name, "u1"));
}

// A kept key is put back with the command its sentence names: a replaced
// key from its recovery file, a damaged item from its bytes (its first 32).
// The backup made with that key before then opens again, to the same
// database.
TEST_F(KeyCommandsTest, AKeptKeyIsPutBackAndTheEarlierBackupOpensAgain) {
  struct Case {
    std::string name;
    std::string stored;  // after the first key's bytes
  };
  // The first case stores 32 bytes, a whole key, which is kept as a recovery file. The second
  // stores 33, which is kept byte for byte. Both have to lead back to the same key.
  const Case cases[] = {{"a replaced key", ""}, {"a damaged item", "\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessaly::test::TempDir dir;
    const SymmetricKey first = VorpKeyMaterial::generate();
    storedKeys_.push_back(first);
    store_->write(BuildConfig::appIdentifier, "owner-key.sam", raw(first) + c.stored);
    const std::string database = dir.file("vorp.db");
    // Uses the sqlite3 command-line program, which has to be installed where the tests run.
    tessaly::test::runCommand("sqlite3 " + database +
                              " \"CREATE TABLE message(guid TEXT PRIMARY KEY, text TEXT);"
                              " INSERT INTO message VALUES ('g1', 'first'), ('g2', 'kept');\"");
    const auto destination = std::make_shared<LocalDestination>(LocalDestination::volume(dir.file("dest"), "Drive"));
    // Sealed with the first key before it is replaced. The receipt is kept because the restore at
    // the end needs it to find this backup.
    const UploadReceipt earlier = BackupEngine(VorpCrypto(first, {}), destination, "tessaly", std::nullopt)
                                      .uploadFile("sam/vorp.db", database, true);

    const SymmetricKey second = VorpKeyMaterial::generate();
    storedKeys_.push_back(second);
    input_ = {VorpKeyMaterial::recoveryString(second)};
    const QxctlResult replaced = run({"key-replace", "--owner", "sam", "--recovery", "-", "--confirm"});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    const std::string marker = "To put it back: ";
    const size_t at = replaced.out.find(marker);
    ASSERT_NE(at, std::string::npos) << replaced.out;
    // The text from the marker to the end, less the final line break. This relies on the command
    // being the last line printed.
    const std::string command = replaced.out.substr(at + marker.size(), replaced.out.size() - at - marker.size() - 1);
    // The path lies between the quote that ends "--recovery-file '" and the next quote, so it must
    // not hold a quote itself.
    const size_t fileStart = command.find("--recovery-file '") + std::string("--recovery-file '").size();
    const std::string kept = command.substr(fileStart, command.find('\'', fileStart) - fileStart);
    EXPECT_EQ(command, "qxctl key-replace --owner 'sam' --recovery-file '" + kept + "' --confirm");
    EXPECT_EQ(keys_.ownerKey("sam"), second);

    // Runs the same arguments as the printed command. They are passed as a list, so the shell
    // quotes are left off.
    const QxctlResult back = run({"key-replace", "--owner", "sam", "--recovery-file", kept, "--confirm"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(keys_.ownerKey("sam"), first);

    // Loaded from the store again after the key was put back, so the restore uses what the command
    // stored and not the key this test still has in memory.
    const OwnerKeyring ring = *keys_.existingKeyring("sam");
    const std::string restored = dir.file("restored.db");
    BackupEngine(ring.crypto(), destination, "tessaly", std::nullopt).restore(earlier, restored);
    // Compares the schema and rows as SQL text, so the check is on the content of the two
    // databases and not on their file bytes.
    EXPECT_EQ(tessaly::test::runCommand("sqlite3 " + restored + " .dump"),
              tessaly::test::runCommand("sqlite3 " + database + " .dump"));
    // Leaves no key for sam in the keyring when the next case writes its own item.
    store_->remove(BuildConfig::appIdentifier, "owner-key.sam");
  }
}

// What --recovery-file reads, and what it refuses without changing anything.
TEST_F(KeyCommandsTest, ARecoveryFileGivesTheKeyItHoldsOrIsRefused) {
  const SymmetricKey held = storeOwnerKey("sam");
  const SymmetricKey other = VorpKeyMaterial::generate();
  const SymmetricKey third = VorpKeyMaterial::generate();
  storedKeys_.push_back(other);
  storedKeys_.push_back(third);
  const std::string otherBytes = raw(other);
  tessaly::test::TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    std::string err;  // empty: accepted, the key is `other`
  };
  // One path for all cases, because the expected errors name the file. Each case overwrites it.
  const std::string file = dir.file("key-file");
  // A phrase is found on a line of its own among other text, with spaces and a carriage return
  // around it dropped. Without a phrase, the first 32 bytes are the key, so 33 bytes work and 16
  // do not. The last case is one byte over the largest size accepted.
  const Case cases[] = {
      {"a phrase alone", VorpKeyMaterial::recoveryString(other) + "\n", ""},
      {"a phrase among words", "Keep this safe.\n\n  " + VorpKeyMaterial::recoveryString(other) + "  \r\nThanks\n", ""},
      {"32 bytes", otherBytes, ""},
      {"a damaged item's bytes", otherBytes + "\n", ""},
      {"two phrases", VorpKeyMaterial::recoveryString(other) + "\n" + VorpKeyMaterial::recoveryString(third) + "\n",
       "ERROR: verification failed: " + file + " holds more than one recovery phrase, so which key it keeps is not "
       "clear; nothing was read from it\n"},
      {"too short", otherBytes.substr(0, 16),
       "ERROR: verification failed: " + file + " holds no recovery phrase and no key (it is 16 bytes, a key is 32); "
       "nothing was read from it\n"},
      {"too long", std::string(OwnerKeyStore::maxKeptFileBytes + 1, 'x'),
       "ERROR: verification failed: " + file + " is larger than a kept key or a recovery file; nothing was read from "
       "it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted case leaves `other` in place, so the old key is put back before each one. The
    // last case is refused, so sam still holds `held` for the checks after the loop.
    keys_.setOwnerKey(held, "sam");
    tessaly::test::writeFile(file, c.content);
    const QxctlResult r = run({"key-replace", "--owner", "sam", "--recovery-file", file, "--confirm"});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    // A refusal must leave the stored key as it was, not merely report an error.
    EXPECT_EQ(keys_.ownerKey("sam"), c.err.empty() ? other : held);
    // Accepted cases leave a kept file behind, and a key in this folder counts as held here.
    // Emptying it keeps one case from affecting the next.
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(keptKeys_.path()))
      std::filesystem::remove(entry.path());
  }
  // The two options name two sources for one key, so giving both is an error and neither is
  // preferred.
  const QxctlResult both =
      run({"key-replace", "--owner", "sam", "--recovery", "-", "--recovery-file", file, "--confirm"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err, "ERROR: pass --recovery or --recovery-file, not both\n");
  const QxctlResult missing = run({"key-replace", "--owner", "sam", "--recovery-file", dir.file("none"), "--confirm"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(keys_.ownerKey("sam"), held);
}

// A link code for an owner carries the key to another computer, which
// stores it as that owner's: a key another owner here holds is refused
// there as a restore of it is, and nothing is printed.
TEST_F(KeyCommandsTest, LinkMakeRefusesAKeyAnotherOwnerHereHolds) {
  const SymmetricKey mo = storeOwnerKey("mo");
  const SymmetricKey bea = VorpKeyMaterial::generate();
  storedKeys_.push_back(bea);
  // bea's item is damaged, 33 bytes in place of 32, and the key inside it still counts as hers.
  store_->write(BuildConfig::appIdentifier, "owner-key.bea", raw(bea) + "\n");
  const SymmetricKey master = VorpKeyMaterial::generate();
  keychain_.setMasterKey(master);
  storedKeys_.push_back(master);
  const SymmetricKey fresh = VorpKeyMaterial::generate();
  storedKeys_.push_back(fresh);
  // Shared by the refusals that name another owner, after the owner's name.
  const std::string tail =
      " already holds that key on this computer, and one key belongs to one owner, or each could read the other's "
      "backups. Nothing was changed. Use nell's own recovery key.\n";
  struct Case {
    std::vector<std::string> owner;
    SymmetricKey typed;
    std::string err;  // after the code's warning; empty: a code is printed
  };
  // "Mo" is the owner mo once normalised, so mo's own key passes while a different key for Mo is
  // refused. nell has no key here, so an unused key is accepted for her. With no --owner there is
  // no name to check against, and mo's key gives a code.
  const Case cases[] = {
      {{"--owner", "nell"}, mo, "ERROR: verification failed: refusing to share the key for nell: mo" + tail},
      {{"--owner", "nell"}, bea, "ERROR: verification failed: refusing to share the key for nell: bea" + tail},
      {{"--owner", "nell"},
       master,
       "ERROR: verification failed: refusing to share the key for nell: that recovery key is the older shared key "
       "from before keys were split per person, and every owner on this computer can read what it seals. Nothing "
       "was changed. Use nell's own recovery key.\n"},
      {{"--owner", "nell"}, fresh, ""},
      {{"--owner", "Mo"}, mo, ""},
      // A phrase that is not the key this computer holds for the owner (one
      // letter mistyped, an old key) would have the other computer seal the
      // owner's backups with a key that is not theirs here.
      {{"--owner", "Mo"},
       fresh,
       "ERROR: verification failed: refusing to share the key for Mo: this computer holds a different key for that "
       "owner, and the other computer would seal Mo's backups with a key that is not Mo's. Nothing was changed. "
       "Check that the recovery key is Mo's own.\n"},
      {{}, mo, ""},
  };
  for (const Case& c : cases) {
    input_ = {VorpKeyMaterial::recoveryString(c.typed)};
    std::vector<std::string> args = {"link-make", "--kind", "localVolume", "--recovery", "-"};
    args.insert(args.end(), c.owner.begin(), c.owner.end());
    // The code carries the key (encoded): kept out of the outputs the
    // fixture searches for key material.
    const QxctlResult r = runQxctl(args, registry_);
    SCOPED_TRACE(c.err);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, kMakeWarning);
      // The output still ends in its line break, which decode accepts, so a code can be pasted
      // with one.
      EXPECT_EQ(LinkCode::decode(r.out).recoveryPhrase, VorpKeyMaterial::recoveryString(c.typed));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// A key kept by a replace stays its owner's: key-replace (by phrase or by
// the kept file) and link-make give it to no other owner, and the owner it
// was kept for puts it back with the command the replace printed.
TEST_F(KeyCommandsTest, AKeyKeptForOneOwnerIsGivenToNoOther) {
  // Replacing bea's key moves the old one from the keyring to a file, so the refusals below rest
  // on the kept file alone.
  const SymmetricKey beaOld = storeOwnerKey("bea");
  const SymmetricKey abe = storeOwnerKey("abe");
  const SymmetricKey beaNew = VorpKeyMaterial::generate();
  storedKeys_.push_back(beaNew);
  input_ = {VorpKeyMaterial::recoveryString(beaNew)};
  const QxctlResult replaced = run({"key-replace", "--owner", "bea", "--recovery", "-", "--confirm"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  const std::string marker = "--recovery-file '";
  // Steps past the opening quote, so that the path can be cut at the closing one.
  const size_t at = replaced.out.find(marker) + marker.size();
  const std::string kept = replaced.out.substr(at, replaced.out.find('\'', at) - at);

  const std::string tail =
      " the key for abe: bea already holds that key on this computer, and one key belongs to one owner, or each "
      "could read the other's backups. Nothing was changed. Use abe's own recovery key.\n";
  struct Case {
    std::vector<std::string> args;
    std::string verb;
  };
  // The same key reaches abe by a typed phrase, by the kept file and by a link code. The refusals
  // differ only in the verb.
  const Case cases[] = {
      {{"key-replace", "--owner", "abe", "--recovery", "-", "--confirm"}, "replace"},
      {{"key-replace", "--owner", "abe", "--recovery-file", kept, "--confirm"}, "replace"},
      {{"link-make", "--kind", "localVolume", "--recovery", "-", "--owner", "abe"}, "share"},
  };
  for (const Case& c : cases) {
    // args[3] tells the two key-replace cases apart: --recovery in one and --recovery-file in the
    // other.
    SCOPED_TRACE(c.args[0] + " " + c.args[3]);
    input_ = {VorpKeyMaterial::recoveryString(beaOld)};
    const QxctlResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: verification failed: refusing to " + c.verb + tail);
    EXPECT_EQ(keys_.ownerKey("abe"), abe);
  }

  // For bea the same file is accepted, since the file counts as hers.
  const QxctlResult back = run({"key-replace", "--owner", "bea", "--recovery-file", kept, "--confirm"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(keys_.ownerKey("bea"), beaOld);
}

// One key is never silently shared: key-replace with a key another owner
// here holds is refused naming that owner, and keys says which owners share
// one key instead of calling each readable by its owner alone.
TEST_F(KeyCommandsTest, AKeySharedByTwoOwnersIsRefusedAndReported) {
  const SymmetricKey mo = storeOwnerKey("mo");
  const SymmetricKey lena = storeOwnerKey("lena");
  const SymmetricKey fresh = VorpKeyMaterial::generate();
  storedKeys_.push_back(fresh);
  struct Case {
    SymmetricKey typed;
    int status;
    std::string err;
  };
  // Giving lena the key she already holds is not sharing and succeeds. The order matters for the
  // listing below: after the last case lena holds `fresh`, so she is not marked there.
  const Case cases[] = {
      {mo, 1,
       "ERROR: verification failed: refusing to replace the key for lena: mo already holds that key on this "
       "computer, and one key belongs to one owner, or each could read the other's backups. Nothing was changed. "
       "Use lena's own recovery key.\n"},
      {lena, 0, ""},
      {fresh, 0, ""},
  };
  for (const Case& c : cases) {
    input_ = {VorpKeyMaterial::recoveryString(c.typed)};
    // Taken before each run, because a refused key must leave lena with whatever the case before
    // gave her.
    const SymmetricKey before = *keys_.ownerKey("lena");
    const QxctlResult r = run({"key-replace", "--owner", "lena", "--recovery", "-", "--confirm"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(keys_.ownerKey("lena"), c.status == 0 ? c.typed : before);
  }

  // Two owners with one key, put there before anything refused it.
  tessaly::test::TempDir dest;
  makeArchives(dest, {"lena", "mo", "nell"});
  // Set through the key store, which does not refuse a shared key as the command does.
  keys_.setOwnerKey(mo, "nell");
  // With all three confirmed, the sharing lines are the only warnings left in the report.
  for (const char* owner : {"lena", "mo", "nell"}) keychain_.confirmRecoveryKeySaved(owner);
  const QxctlResult listed = run({"keys", "--dest", dest.path()});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out,
            "ENCRYPTION KEYS on this computer\n"
            "\n"
            "  lena\n"
            "    key on this computer: yes\n"
            "    recovery key saved:   confirmed\n"
            "  mo\n"
            "    key on this computer: yes\n"
            "    recovery key saved:   confirmed\n"
            "    ^ mo shares this key with nell on this computer: each can read the others' backups.\n"
            "  nell\n"
            "    key on this computer: yes\n"
            "    recovery key saved:   confirmed\n"
            "    ^ nell shares this key with mo on this computer: each can read the others' backups.\n"
            "\n"
            "No pre-split shared key on this computer, but the owners marked above\n"
            "share one key, so each of them can read the others' backups. Every other\n"
            "object this computer writes is sealed with one owner's key and readable\n"
            "by that owner alone.\n"
            "\n"
            "A host administering a shared destination sees run times, object counts,\n"
            "bytes and failures for every archive, and can decrypt none of them.\n");
  // An owner listed alone is still told whom it shares with.
  const QxctlResult one = run({"keys", "--owner", "Nell"});
  EXPECT_NE(one.out.find("    ^ Nell shares this key with mo on this computer"), std::string::npos) << one.out;
  // The closing for shared keys breaks its line between "readable" and "by", so this text, with a
  // space there, matches just the closing that says nobody shares.
  EXPECT_EQ(one.out.find("readable by that owner alone.\n\nA host"), std::string::npos);
}

// A damaged item keeps every key it was read as once key-replace keeps it
// in a file: no other owner is given one of them, and the command printed
// to put it back works; where the bytes stand for more than one key, none is
// promised and the file is refused, naming no key.
TEST_F(KeyCommandsTest, ADamagedItemIsReadAlikeInTheKeyringAndOnceKept) {
  const SymmetricKey first = VorpKeyMaterial::generate();
  const SymmetricKey other = VorpKeyMaterial::generate();
  storedKeys_.push_back(first);
  storedKeys_.push_back(other);
  const std::string phrase = VorpKeyMaterial::recoveryString(first);
  // A phrase written in lower case stands for the same key, so it has to be recognised in an item
  // as well.
  std::string lower = phrase;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::string item;
    // Whether the item's bytes stand for one key, so that it can be put back from the kept file.
    bool putBack;
  };
  // None of these items is a bare 32-byte key, so each counts as damaged. The last gives one key
  // by its first 32 bytes and another by the phrase on its second line, so there is no single key
  // to put back.
  const Case cases[] = {
      {"its phrase in lower case", lower, true},
      {"its phrase on a line", phrase + "\n", true},
      {"the key and a line break", raw(first) + "\n", true},
      {"the key and another key's phrase", raw(first) + "\n" + VorpKeyMaterial::recoveryString(other) + "\n", false},
  };
  const std::string refusedBob =
      "ERROR: verification failed: refusing to replace the key for bob: alice already holds that key on this "
      "computer, and one key belongs to one owner, or each could read the other's backups. Nothing was changed. Use "
      "bob's own recovery key.\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_->write(BuildConfig::appIdentifier, "owner-key.alice", c.item);
    input_ = {phrase};
    // Here the refusal rests on the damaged item still in the keyring.
    EXPECT_EQ(run({"key-replace", "--owner", "bob", "--recovery", "-", "--confirm"}).err, refusedBob);

    const SymmetricKey second = VorpKeyMaterial::generate();
    storedKeys_.push_back(second);
    input_ = {VorpKeyMaterial::recoveryString(second)};
    const QxctlResult replaced = run({"key-replace", "--owner", "alice", "--recovery", "-", "--confirm"});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    const std::string marker = "byte for byte, in: ";
    const size_t at = replaced.out.find(marker) + marker.size();
    const std::string kept = replaced.out.substr(at, replaced.out.find('\n', at) - at);
    EXPECT_EQ(Path::parent(kept), keptKeys_.path());

    input_ = {phrase};
    // alice now holds `second`, so the same refusal can come only from the kept file. The
    // identical sentence shows that both places are read alike.
    EXPECT_EQ(run({"key-replace", "--owner", "bob", "--recovery", "-", "--confirm"}).err, refusedBob);
    EXPECT_EQ(keys_.ownerKey("bob"), std::nullopt);

    // Run ahead of the branch, since both outcomes are checked: the key comes back, or the file is
    // refused and alice keeps `second`.
    const QxctlResult back = run({"key-replace", "--owner", "alice", "--recovery-file", kept, "--confirm"});
    if (c.putBack) {
      EXPECT_NE(replaced.out.find("\nTo put it back: qxctl key-replace --owner 'alice' --recovery-file '" + kept +
                                  "' --confirm\n"),
                std::string::npos)
          << replaced.out;
      EXPECT_EQ(back.status, 0) << back.err;
      EXPECT_EQ(keys_.ownerKey("alice"), first);
    } else {
      EXPECT_EQ(replaced.out.find("To put it back"), std::string::npos) << replaced.out;
      EXPECT_NE(replaced.out.find("\nIt can be read as more than one key, so no key can be put back from it alone. "
                                  "To use a recovery phrase written in it, pass that phrase with --recovery.\n"),
                std::string::npos)
          << replaced.out;
      EXPECT_EQ(back.status, 1);
      // The two keys are `first` and `other`. The message gives their number and shows neither.
      EXPECT_EQ(back.err, "ERROR: verification failed: " + kept +
                              " is a damaged key kept as it was stored, and it can be read as 2 different keys, so "
                              "which one to put back is not clear; nothing was read from it\n");
      EXPECT_EQ(keys_.ownerKey("alice"), second);
    }
    // `first` is used again in each case. Its item and its kept file are both removed, or the next
    // case's refusals could rest on what this one left.
    store_->remove(BuildConfig::appIdentifier, "owner-key.alice");
    std::filesystem::remove(kept);
  }
}

// No command writes or shares a key for an owner blank once trimmed, and a
// key such an owner already holds is no other owner's.
TEST_F(KeyCommandsTest, ABlankOwnerGetsNoKeyAndItsKeyIsNoOneElses) {
  const SymmetricKey key = VorpKeyMaterial::generate();
  storedKeys_.push_back(key);
  const std::string phrase = VorpKeyMaterial::recoveryString(key);
  struct Case {
    std::vector<std::string> args;
    std::string verb;
  };
  // The second case has neither a phrase nor --confirm and still ends with status 1, so the blank
  // name is refused ahead of the explanation that an unconfirmed run prints.
  const Case cases[] = {
      {{"key-replace", "--owner", " ", "--recovery", "-", "--confirm"}, "replace"},
      {{"key-replace", "--owner", "\t"}, "replace"},
      {{"link-make", "--kind", "localVolume", "--recovery", "-", "--owner", "  "}, "share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
    input_ = {phrase};
    const QxctlResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: verification failed: refusing to " + c.verb +
                         " a key for a blank owner name: a key belongs to one named owner. Nothing was changed.\n");
    // Nothing was written to the store before the loop, so the count must still be zero and not
    // merely unchanged.
    EXPECT_EQ(store_->writeCount(), 0);
  }

  // Stored before blank owners were refused.
  store_->write(BuildConfig::appIdentifier, "owner-key.", raw(key));
  input_ = {phrase};
  const QxctlResult bob = run({"key-replace", "--owner", "bob", "--recovery", "-", "--confirm"});
  // The account "owner-key." has no name after the dot, so the message describes its owner in
  // words where a name would otherwise stand.
  EXPECT_EQ(bob.err,
            "ERROR: verification failed: refusing to replace the key for bob: an owner with a blank name already "
            "holds that key on this computer, and one key belongs to one owner, or each could read the other's "
            "backups. Nothing was changed. Use bob's own recovery key.\n");
  EXPECT_EQ(keys_.ownerKey("bob"), std::nullopt);
  // Set through the key store, as key-replace would refuse it, to give alice the same key as the
  // blank owner.
  keys_.setOwnerKey(key, "alice");
  const QxctlResult listed = run({"keys", "--owner", "alice"});
  EXPECT_NE(listed.out.find("    ^ alice shares this key with an owner with a blank name on this computer: each can "
                            "read the others' backups.\n"),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("readable by that owner alone"), std::string::npos) << listed.out;
}

// keys counts a key kept for another owner as that owner's, as key-replace
// does.
TEST_F(KeyCommandsTest, KeysCountsAKeyKeptForAnotherOwner) {
  const SymmetricKey key = storeOwnerKey("bob");
  keychain_.confirmRecoveryKeySaved("bob");
  // alice has no item in the keyring. She counts as a holder of bob's key through this file alone:
  // its name says whom the key was kept for, and the phrase inside says which key it is.
  tessaly::test::writeFile(keptKeys_.path() + "/replaced-key-alice-2026-01-01T00-00-00Z.txt",
                           "Kept.\n\n" + VorpKeyMaterial::recoveryString(key) + "\n");
  const QxctlResult r = run({"keys", "--owner", "bob"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "ENCRYPTION KEYS on this computer\n"
            "\n"
            "  bob\n"
            "    key on this computer: yes\n"
            "    recovery key saved:   confirmed\n"
            "    ^ bob shares this key with alice on this computer: each can read the others' backups.\n"
            "\n"
            "No pre-split shared key on this computer, but the owners marked above\n"
            "share one key, so each of them can read the others' backups. Every other\n"
            "object this computer writes is sealed with one owner's key and readable\n"
            "by that owner alone.\n"
            "\n"
            "A host administering a shared destination sees run times, object counts,\n"
            "bytes and failures for every archive, and can decrypt none of them.\n");
}

// An owner whose key is the older shared key (stored before anything
// refused it) is told so, and the closing no longer says that key seals
// nothing new.
TEST_F(KeyCommandsTest, KeysMarksAnOwnerWhoseKeyIsTheOlderSharedKey) {
  // One key stored in both roles, as old's own and as the older shared key. The match between the
  // two brings the warning in the owner's block and changes the closing.
  const SymmetricKey master = storeOwnerKey("old");
  keychain_.setMasterKey(master);
  keychain_.confirmRecoveryKeySaved("old");
  const QxctlResult r = run({"keys", "--owner", "old"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "ENCRYPTION KEYS on this computer\n"
            "\n"
            "  old\n"
            "    key on this computer: yes\n"
            "    recovery key saved:   confirmed\n"
            "    ^ this is the older shared key, so every owner on this computer can read what it seals.\n"
            "\n"
            "An older shared key from before keys were split per person is still here.\n"
            "The owners marked above seal new backups with it, so every owner on this\n"
            "computer can read those. Removing it would orphan older objects, so it stays.\n"
            "\n"
            "A host administering a shared destination sees run times, object counts,\n"
            "bytes and failures for every archive, and can decrypt none of them.\n");
}

// The closing speaks of every object this computer writes, so it weighs
// every owner's key here, not only the owners asked about: two others
// sharing a key, or another sealing with the older shared key, are never
// hidden behind "readable by that owner alone" or "never to encrypt".
TEST_F(KeyCommandsTest, KeysClosingWeighsTheOwnersNotListed) {
  // What the listing says of ada, before its closing lines.
  const std::string ada =
      "ENCRYPTION KEYS on this computer\n"
      "\n"
      "  ada\n"
      "    key on this computer: yes\n"
      "    recovery key saved:   confirmed\n"
      "\n";
  const std::string tail =
      "\n"
      "A host administering a shared destination sees run times, object counts,\n"
      "bytes and failures for every archive, and can decrypt none of them.\n";
  // Just ada is listed and her block carries no warning, so the problem among the others can
  // appear only in the closing, which has to name them.
  storeOwnerKey("ada");
  keychain_.confirmRecoveryKeySaved("ada");
  const SymmetricKey shared = storeOwnerKey("mo");
  keys_.setOwnerKey(shared, "nell");
  const QxctlResult sharing = run({"keys", "--owner", "ada"});
  EXPECT_EQ(sharing.status, 0);
  EXPECT_EQ(sharing.out,
            ada +
                "No pre-split shared key on this computer, but mo and nell, not listed\n"
                "above, share one key, so each of them can read the others' backups.\n" +
                tail);

  // A new key for nell ends the sharing. mo's key then becomes the older shared key as well, which
  // moves the closing from the one case to the other.
  keys_.setOwnerKey(VorpKeyMaterial::generate(), "nell");
  keychain_.setMasterKey(shared);
  const QxctlResult legacy = run({"keys", "--owner", "ada"});
  EXPECT_EQ(legacy.status, 0);
  EXPECT_EQ(legacy.out,
            ada +
                "An older shared key from before keys were split per person is still here.\n"
                "mo, not listed above, seals new backups with it, so every owner on this\n"
                "computer can read those. Removing it would orphan older objects, so it stays.\n" +
                tail);
}

// The warning about --code comes ahead of the error, so it is given even when the text turns out
// not to be a code.
TEST_F(KeyCommandsTest, LinkInspectOfTextThatIsNoCodePrintsNothingAndExits1) {
  const QxctlResult r = run({"link-inspect", "--code", "hello there"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, commandLineWarning("--code") +
                       "ERROR: That does not look like a link code. A link code starts with QVORP1- and is one long "
                       "line.\n");
  // Without --code there is nothing to inspect, which is a usage exit and not a failure.
  EXPECT_EQ(run({"link-inspect"}).status, 2);
}

// Writes all the bytes and closes the writing end before it reads, so the reader meets the end of
// input after them and does not wait. The texts are short enough for the pipe to hold them with
// nobody reading yet.
std::optional<std::string> readFromPipe(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  std::optional<std::string> line = readSecretLine(fds[0], "unused prompt: ");
  ::close(fds[0]);
  return line;
}

// A carriage return before the line break is dropped, and a last line needs no line break. An
// empty line gives an empty string, while no input at all gives nullopt, so a caller can tell the
// two apart.
TEST(ReadSecretLine, ReadsOneLineFromAPipe) {
  EXPECT_EQ(readFromPipe("first line\nsecond\n"), "first line");
  EXPECT_EQ(readFromPipe("windows line\r\n"), "windows line");
  EXPECT_EQ(readFromPipe("no line end"), "no line end");
  EXPECT_EQ(readFromPipe("\n"), "");
  EXPECT_EQ(readFromPipe(""), std::nullopt);
}

TEST(ReadSecretLine, OnATerminalTheSecretIsNotEchoedAndEchoComesBack) {
  // A pseudo-terminal pair: the test types on the master side and reads there what a screen would
  // show. O_NOCTTY keeps it from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The other side can be opened only once it has been granted and unlocked, so these two calls
  // come before the open.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(terminal, &before), 0);
  // Echo has to be on at the start. Otherwise the typist would not wait for the reader, and
  // finding echo on at the end would prove nothing.
  ASSERT_TRUE(before.c_lflag & ECHO);

  // Types the secret once echo is off (input typed earlier would be flushed
  // when the reader changes the settings).
  std::thread typist([&] {
    // Polls the terminal settings until the reader has turned echo off. The loop also ends if the
    // settings can no longer be read.
    termios now{};
    while (::tcgetattr(terminal, &now) == 0 && (now.c_lflag & ECHO)) std::this_thread::yield();
    const std::string typed = "typed secret\n";
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  });
  // Blocks until the typist has sent a whole line, so the typing has to happen on another thread.
  const std::optional<std::string> line = readSecretLine(terminal, "Recovery phrase: ");
  typist.join();
  EXPECT_EQ(line, "typed secret");

  termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  // The user's shell would go on without echo if the reader did not restore it.
  EXPECT_TRUE(after.c_lflag & ECHO);
  // Nothing of the secret came back to the screen side.
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char screen[256];
  // The descriptor is non-blocking by now, so with nothing to read this returns -1 and does not
  // hang. The check below then searches an empty string.
  const ssize_t n = ::read(master, screen, sizeof screen);
  EXPECT_EQ(std::string(screen, n > 0 ? static_cast<size_t>(n) : 0).find("typed"), std::string::npos);
  ::close(terminal);
  ::close(master);
}

}  // namespace
}  // namespace tessaly::qxctl
