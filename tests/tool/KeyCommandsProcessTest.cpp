// keys and link-make as the built program in a child process: keys against
// a real Secret Service that the test starts on a bus of its own (skipped,
// with the reason, only when it cannot start) and against none at all;
// link-make reading its secrets from standard input.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "platform/SecretStoreLibsecret.h"
#include "backup/LinkCode.h"
#include "backup/OwnerKeyStore.h"
#include "crypto/VorpKeyMaterial.h"
#include "common/Path.h"
#include "platform/FileSystem.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnvironment.h"
#include "support/SecretServiceSession.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::ChildResult;
using test::runChildProcess;

std::string hex(const SymmetricKey& key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : key.bytes()) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

class KeyCommandsProcessTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new test::SecretServiceSession();
    startProblem_ = new std::optional<std::string>(session_->start());
    if (!*startProblem_) bus_ = new test::ScopedEnvironment("DBUS_SESSION_BUS_ADDRESS", session_->busAddress());
  }
  static void TearDownTestSuite() {
    delete bus_;
    delete session_;
    delete startProblem_;
  }
  void SetUp() override {
    if (*startProblem_) GTEST_SKIP() << "no Secret Service for this test: " << **startProblem_;
  }

  static test::SecretServiceSession* session_;
  static std::optional<std::string>* startProblem_;
  static test::ScopedEnvironment* bus_;
};

test::SecretServiceSession* KeyCommandsProcessTest::session_ = nullptr;
std::optional<std::string>* KeyCommandsProcessTest::startProblem_ = nullptr;
test::ScopedEnvironment* KeyCommandsProcessTest::bus_ = nullptr;

TEST_F(KeyCommandsProcessTest, KeysFindsTheKeyTheAppStoredForTheNormalisedOwner) {
  // What the app does: the owner's key under the app identifier's service.
  const VorpKeychain keychain(BuildConfig::appIdentifier, std::make_shared<SecretStoreLibsecret>());
  const OwnerKeyStore keys(keychain);
  const SymmetricKey key = keys.loadOrCreateOwnerKey("sam_home_mac").key;

  const ChildResult r = runChildProcess(QXCTL_PATH, {"keys", "--owner", " Sam:Home/Mac "}, session_->environment());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("   Sam:Home/Mac \n    key on this computer: yes\n    recovery key saved:   NOT confirmed\n"
                       "    ^ backups are blocked until the recovery key is confirmed saved.\n"),
            std::string::npos)
      << r.out;

  keychain.confirmRecoveryKeySaved("SAM:home/mac");
  const ChildResult confirmed =
      runChildProcess(QXCTL_PATH, {"keys", "--owner", " Sam:Home/Mac "}, session_->environment());
  EXPECT_NE(confirmed.out.find("    recovery key saved:   confirmed\n\nNo pre-split"), std::string::npos)
      << confirmed.out;

  std::string base32 = VorpKeyMaterial::recoveryString(key);
  for (const ChildResult& run : {r, confirmed}) {
    for (const std::string& form :
         {hex(key), VorpKeyMaterial::recoveryString(key), std::string(base32.begin(), base32.begin() + 4)}) {
      EXPECT_EQ((run.out + run.err).find(form), std::string::npos);
    }
  }
}

// The session's environment with another settings folder: the same user,
// the same keyring, another XDG_DATA_HOME.
std::vector<std::string> withDataHome(std::vector<std::string> environment, const std::string& dataHome) {
  for (std::string& variable : environment)
    if (variable.rfind("XDG_DATA_HOME=", 0) == 0) variable = "XDG_DATA_HOME=" + dataHome;
  return environment;
}

std::string variable(const std::vector<std::string>& environment, const std::string& name) {
  for (const std::string& entry : environment)
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  return "";
}

// The keyring is one per user: key writes for two settings folders of that
// user hold one lock, so of two owners given one key at once, one gets it
// and the other is refused naming the first.
TEST_F(KeyCommandsProcessTest, TwoSettingsFoldersOverOneKeyringNeverGiveTwoOwnersOneKey) {
  test::TempDir folders;
  const OwnerKeyStore keys(VorpKeychain(BuildConfig::appIdentifier, std::make_shared<SecretStoreLibsecret>()));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const SymmetricKey key = VorpKeyMaterial::generate();
    const std::string phrase = VorpKeyMaterial::recoveryString(key);
    const std::string lena = "lena" + std::to_string(round);
    const std::string nell = "nell" + std::to_string(round);
    test::StartedChild first(QXCTL_PATH, {"key-replace", "--owner", lena, "--recovery", phrase, "--confirm"},
                             withDataHome(session_->environment(), folders.file("first")));
    test::StartedChild second(QXCTL_PATH, {"key-replace", "--owner", nell, "--recovery", phrase, "--confirm"},
                              withDataHome(session_->environment(), folders.file("second")));
    const ChildResult a = first.wait();
    const ChildResult b = second.wait();
    EXPECT_EQ((a.status == 0) + (b.status == 0), 1) << a.err << b.err;
    const ChildResult& refused = a.status == 0 ? b : a;
    EXPECT_NE(refused.err.find(" already holds that key on this computer"), std::string::npos) << refused.err;
    EXPECT_EQ((keys.ownerKey(lena) == key) + (keys.ownerKey(nell) == key), 1);
  }
}

// Whichever settings folder a key write is for, it waits for the user's key
// lock, which another settings folder's write holds, and then sees what that
// write stored.
TEST_F(KeyCommandsProcessTest, AKeyWriteWaitsForTheUsersKeyLockWhateverItsSettingsFolder) {
  test::TempDir folders;
  const std::vector<std::string> environment = withDataHome(session_->environment(), folders.file("other"));
  const std::string lock = Path::join(variable(environment, "XDG_RUNTIME_DIR"), "Tessaly/owner-keys.lock");
  FileSystem::createFolders(Path::parent(lock), FileSystem::privateFolderMode);
  std::optional<FileSystem::FileLock> otherFolder = FileSystem::FileLock::tryAcquire(lock);
  ASSERT_TRUE(otherFolder.has_value());

  const OwnerKeyStore keys(VorpKeychain(BuildConfig::appIdentifier, std::make_shared<SecretStoreLibsecret>()));
  const SymmetricKey key = VorpKeyMaterial::generate();
  test::StartedChild nell(QXCTL_PATH,
                          {"key-replace", "--owner", "nell", "--recovery", VorpKeyMaterial::recoveryString(key),
                           "--confirm"},
                          environment);
  // Long enough for a write that ignored the lock to have ended; one that
  // waits is still waiting whatever the wait.
  for (int i = 0; i < 40 && nell.running(); ++i) ::usleep(50'000);
  keys.setOwnerKey(key, "lena");
  otherFolder.reset();
  const ChildResult r = nell.wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("refusing to replace the key for nell: lena already holds that key"), std::string::npos)
      << r.err;
  EXPECT_EQ(keys.ownerKey("nell"), std::nullopt);
}

// keys, as the program runs it, counts a key kept in the settings folder's
// kept keys as held by the owner it was kept for.
TEST_F(KeyCommandsProcessTest, KeysCountsTheKeysKeptInTheSettingsFolder) {
  test::TempDir folders;
  const OwnerKeyStore keys(VorpKeychain(BuildConfig::appIdentifier, std::make_shared<SecretStoreLibsecret>()));
  const SymmetricKey key = VorpKeyMaterial::generate();
  keys.setOwnerKey(key, "kept-bob");
  test::writeFile(folders.file("data/Tessaly/replaced-keys/replaced-key-kept-alice-2026-01-01T00-00-00Z.txt"),
                  "Kept.\n\n" + VorpKeyMaterial::recoveryString(key) + "\n");
  const ChildResult r = runChildProcess(QXCTL_PATH, {"keys", "--owner", "kept-bob"},
                                        withDataHome(session_->environment(), folders.file("data")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    ^ kept-bob shares this key with kept-alice on this computer"), std::string::npos) << r.out;
}

TEST(KeyCommandsProcess, KeysWithoutASecretServiceFailsAndKeepsNothingElsewhere) {
  test::TempDir home;
  const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + home.path(),
                                             "XDG_RUNTIME_DIR=" + home.path(),
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.file("no-bus")};
  const ChildResult r = runChildProcess(QXCTL_PATH, {"keys", "--owner", "sam"}, environment);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "ERROR: no keyring service is running, so sam's encryption key could not be read. Start your "
            "desktop's keyring (GNOME Keyring, KWallet or another Secret Service), or log in to a desktop "
            "session that runs one, then try again.\n");
}

TEST(KeyCommandsProcess, LinkMakeReadsDashValuesFromStandardInput) {
  test::TempDir dir;
  const std::string err = dir.file("err");
  const std::string out =
      test::runCommand("printf 'my recovery phrase\\nsecret+/key\\n' | " + std::string(QXCTL_PATH) +
                       " link-make --kind awsS3 --recovery - --secret-key - --access-key AK 2>" + err);
  const LinkCode::Payload p = LinkCode::decode(out);
  EXPECT_EQ(p.recoveryPhrase, "my recovery phrase");
  EXPECT_EQ(p.secretKey, "secret+/key");
  EXPECT_EQ(p.accessKeyID, "AK");
  // Not a terminal: no prompt, only the code's warning.
  EXPECT_EQ(test::runCommand("cat " + err),
            "WARNING: this code grants access to the archive. Treat it like a password.\n");

  // Standard input at its end at once (the child runner gives /dev/null).
  const ChildResult none =
      runChildProcess(QXCTL_PATH, {"link-make", "--kind", "awsS3", "--recovery", "-"}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "ERROR: no value for --recovery on standard input\n");
}

}  // namespace
}  // namespace tessaly
