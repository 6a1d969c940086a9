// JoinModel between two Macs, each with its own temporary home and secret
// store: "Mac A" makes the link code, "Mac B" checks it and joins. Every
// refused join leaves Mac B exactly as it was.
#include "app/model/JoinModel.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/SecretStoreInMemory.h"
#include "app/model/BackupModel.h"
#include "app/ports/Clock.h"
#include "app/model/Executor.h"
#include "app/support/GatedSecretStore.h"
#include "backup/ArchiveBackup.h"
#include "backup/BackupEngine.h"
#include "backup/LinkCode.h"
#include "backup/LocalDestination.h"
#include "crypto/VorpCrypto.h"
#include "store/VorpStore.h"
#include "common/Path.h"
#include "crypto/VorpKeyMaterial.h"
#include "app/support/FakeUserInfo.h"
#include "app/support/TestDestinations.h"
#include "support/AccessKeys.h"
#include "support/TempDir.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace penwold {
namespace {

using tessaly::test::AccessKeys;
using test::makeDestination;

using Kind = DestinationConfig::Kind;
using tessaly::SecretStoreInMemory;
constexpr const char* kService = "org.tessaly.Penwold.test";

class FixedClock final : public Clock {
 public:
  tessaly::TimePoint now() const override { return tessaly::TimePoint{1765432100.0}; }
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The secret store of one Mac, which can refuse to store destination
// credentials while everything else works.
class GuardedStore final : public tessaly::SecretStore {
 public:
  explicit GuardedStore(std::shared_ptr<tessaly::SecretStore> inner) : inner(std::move(inner)) {}
  ReadResult read(const std::string& service, const std::string& account) override {
    return inner->read(service, account);
  }
  int32_t write(const std::string& service, const std::string& account, std::string_view value) override {
    if (failDestinationWrites && account.rfind("destination.", 0) == 0) return -25293;
    return inner->write(service, account, value);
  }
  int32_t remove(const std::string& service, const std::string& account) override {
    return inner->remove(service, account);
  }
  ListResult accounts(const std::string& service) override { return inner->accounts(service); }
  std::shared_ptr<tessaly::SecretStore> inner;
  bool failDestinationWrites = false;
};

// One Mac: a home, a secret store, a backup model and a join model.
struct Mac {
  // Jobs run inline unless `executor` says otherwise.
  explicit Mac(const std::string& login, std::shared_ptr<Executor> executor = std::make_shared<InlineExecutor>())
      : executor(std::move(executor)) {
    settings = tessaly::Path::join(home.path(), ".local/share/Tessaly");
    user = std::make_shared<test::FakeUserInfo>(home.path(), login, std::nullopt);
    join = std::make_unique<JoinModel>(store, kService, user, this->executor);
  }
  BackupModel& backup(const std::string& owner = "") {
    if (!backupModel) {
      BackupModel::Services services;
      services.executor = executor;
      services.secrets = store;
      services.clock = std::make_shared<FixedClock>();
      services.service = kService;
      // No test reaches a real store.
      services.adapter = test::bucketsIn(tessaly::Path::join(home.path(), "buckets"));
      backupModel = std::make_unique<BackupModel>(settings, owner.empty() ? user->login : owner, services);
    }
    return *backupModel;
  }
  std::string configPath() const { return tessaly::Path::join(settings, "destinations.json"); }

  // Declared first: the models, destroyed before it, cancel their jobs.
  std::shared_ptr<Executor> executor;
  tessaly::test::TempDir home;
  std::string settings;
  std::shared_ptr<SecretStoreInMemory> secrets = std::make_shared<SecretStoreInMemory>();
  // Calls from a worker wait until the test opens the gate.
  std::shared_ptr<test::GatedSecretStore> gated = std::make_shared<test::GatedSecretStore>(secrets);
  std::shared_ptr<GuardedStore> store = std::make_shared<GuardedStore>(gated);
  std::shared_ptr<test::FakeUserInfo> user;
  std::unique_ptr<JoinModel> join;
  std::unique_ptr<BackupModel> backupModel;
  std::string archiveOwner;  // the per-user default "archiveOwner"
  std::function<void(const std::string&)> setArchiveOwner = [this](const std::string& o) { archiveOwner = o; };
};

// Mac A: alice with a confirmed key and an AWS destination with keys.
struct Sharer {
  Sharer() {
    BackupModel& backup = mac.backup("alice");
    backup.createKey();
    phrase = backup.pendingRecoveryPhrase().toStdString();
    backup.confirmRecoveryKeySaved();
    aws.id = "AWS-1";
    aws.kind = Kind::awsS3;
    aws.bucket = "family-archive";
    aws.region = "eu-west-1";
    backup.addDestination(aws, AccessKeys("AKIDFAMILY", "s3cr3t-family-key"));
    folder.id = "FOLDER-1";
    folder.kind = Kind::dropboxFolder;
    folder.localRoot = "/home/alice/Dropbox/archive";
    backup.addDestination(folder, std::nullopt);
  }
  std::string code(const DestinationConfig& config) {
    mac.join->generateLinkCode(config, "alice");
    EXPECT_TRUE(mac.join->generateError().isNull()) << mac.join->generateError().toStdString();
    return mac.join->generatedCode().toStdString();
  }
  Mac mac{"alice"};
  std::string phrase;
  DestinationConfig aws;
  DestinationConfig folder;
};

TEST(JoinModelTest, JoiningAnExistingArchiveStoresRecordCredentialsKeyAndOwner) {
  Sharer a;
  const std::string code = a.code(a.aws);
  ASSERT_EQ(code.rfind("QVORP1-", 0), 0u);

  Mac b("alice");
  BackupModel& backup = b.backup("somebody");
  // Pasted with extra white space, wrapped by a chat app.
  b.join->setPastedCode(QString::fromStdString("  \n" + code.substr(0, 30) + "\n " + code.substr(30) + "  \n"));
  b.join->checkLinkCode({"alice"});
  ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::confirming) << b.join->stage().text;
  const tessaly::JoinPlan plan = *b.join->stage().plan;
  EXPECT_FALSE(plan.createsNewArchive);
  EXPECT_EQ(JoinModel::whatWillHappen(plan),
            (std::vector<std::string>{
                "Connect this computer to the shared AWS S3 storage (family-archive).",
                "Restore the archive's encryption key on this computer, so backups made with it can be read here.",
                "Add this computer's messages to the existing \"alice\" archive. Messages already there are merged, "
                "never replaced.",
                "Offer to run the archive automatically every day."}));

  b.join->confirmJoin(plan, b.setArchiveOwner, backup);
  ASSERT_EQ(b.join->stage(), JoinStage::joined(plan));
  EXPECT_EQ(b.archiveOwner, "alice");
  EXPECT_EQ(backup.owner(), "alice");
  EXPECT_TRUE(b.join->pastedCode().isEmpty());
  ASSERT_EQ(backup.destinations().size(), 1u);
  const DestinationConfig& record = backup.destinations()[0];
  EXPECT_EQ(record.kind, Kind::awsS3);
  EXPECT_EQ(record.bucket, "family-archive");
  EXPECT_EQ(record.region, "eu-west-1");
  EXPECT_FALSE(record.localRoot);
  EXPECT_EQ(record.id.size(), 36u);
  const auto credentials = backup.keychain().credentials(record.id);
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->accessKeyID, "AKIDFAMILY");
  EXPECT_EQ(credentials->secretAccessKey, "s3cr3t-family-key");
  // The same key as Mac A's, confirmed.
  EXPECT_EQ(b.secrets->items().at({kService, "owner-key.alice"}), a.mac.secrets->items().at({kService, "owner-key.alice"}));
  EXPECT_TRUE(backup.hasKey());
  EXPECT_TRUE(backup.recoveryConfirmed());
  // The file holds no secret and no code.
  const std::string file = readAll(b.configPath());
  EXPECT_EQ(file.find("AKIDFAMILY"), std::string::npos);
  EXPECT_EQ(file.find("s3cr3t"), std::string::npos);

  // A second confirmation does nothing.
  const auto items = b.secrets->items();
  b.join->confirmJoin(plan, b.setArchiveOwner, backup);
  EXPECT_EQ(backup.destinations().size(), 1u);
  EXPECT_EQ(b.secrets->items(), items);
}

// The plan Mac `b` shows for a pasted code, waiting for confirmation.
tessaly::JoinPlan confirming(Mac& b, const std::string& code, const std::vector<std::string>& owners) {
  b.join->setPastedCode(QString::fromStdString(code));
  b.join->checkLinkCode(owners);
  EXPECT_EQ(b.join->stage().kind, JoinStage::Kind::confirming) << b.join->stage().text;
  return b.join->stage().plan.value_or(tessaly::JoinPlan{});
}

// The join's keyring calls run in the background: each working stage is
// published before the keyring answers, and the main thread never waits
// for it.
TEST(JoinModelTest, TheWorkingStagesShowWhileTheKeyringAnswers) {
  Sharer a;
  const std::string code = a.code(a.aws);
  Mac b("alice", std::make_shared<ThreadPoolExecutor>());
  BackupModel& backup = b.backup("somebody");
  const tessaly::JoinPlan plan = confirming(b, code, {"alice"});

  std::vector<JoinStage> stages;
  QObject::connect(b.join.get(), &JoinModel::stageChanged, [&] { stages.push_back(b.join->stage()); });
  b.join->confirmJoin(plan, b.setArchiveOwner, backup);
  EXPECT_EQ(b.join->stage(), JoinStage::working(JoinModel::restoringText));
  b.gated->gate.awaitArrivals(1);  // the restore waits at the keyring
  QCoreApplication::processEvents();
  EXPECT_EQ(b.join->stage(), JoinStage::working(JoinModel::restoringText));
  EXPECT_EQ(b.secrets->items().count({kService, "owner-key.alice"}), 0u);
  EXPECT_TRUE(backup.destinations().empty());

  b.gated->gate.open();
  while (b.join->stage().kind == JoinStage::Kind::working) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(stages, (std::vector<JoinStage>{JoinStage::working(JoinModel::restoringText),
                                            JoinStage::working(JoinModel::connectingText), JoinStage::joined(plan)}));
  EXPECT_EQ(b.archiveOwner, "alice");
  ASSERT_EQ(backup.destinations().size(), 1u);
  EXPECT_TRUE(backup.keychain().credentials(backup.destinations()[0].id));
  EXPECT_EQ(b.gated->mainThreadCalls, 1);  // the line above
}

// The app quits while the key is being restored: the join stops before
// the credentials and takes the key back, so nothing is left half joined.
TEST(JoinModelTest, AJoinCancelledMidwayLeavesTheKeyringAsItWas) {
  Sharer a;
  const std::string code = a.code(a.aws);
  Mac b("alice", std::make_shared<ThreadPoolExecutor>());
  BackupModel& backup = b.backup("somebody");
  const tessaly::JoinPlan plan = confirming(b, code, {"alice"});
  const auto before = b.secrets->items();
  b.join->confirmJoin(plan, b.setArchiveOwner, backup);
  b.gated->gate.awaitArrivals(1);
  b.join.reset();  // the model goes: its job is cancelled
  b.gated->gate.open();
  b.executor->shutdown();  // waits for the job
  QCoreApplication::processEvents();
  EXPECT_EQ(b.secrets->items(), before);
  EXPECT_TRUE(backup.destinations().empty());
  EXPECT_TRUE(b.archiveOwner.empty());
}

// A keyring that throws what no handler expects still ends the join: the
// stage does not stay at working.
TEST(JoinModelTest, AJoinWhoseKeyringThrowsFails) {
  Sharer a;
  Mac b("alice");
  BackupModel& backup = b.backup("somebody");
  const tessaly::JoinPlan plan = confirming(b, a.code(a.aws), {"alice"});
  b.gated->vanish = true;
  b.join->confirmJoin(plan, b.setArchiveOwner, backup);
  EXPECT_EQ(b.join->stage(), JoinStage::failed("The storage could not be saved: an unexpected error"));
  EXPECT_TRUE(backup.destinations().empty());
  EXPECT_TRUE(b.archiveOwner.empty());
}

TEST(JoinModelTest, JoiningAsANewArchiveGetsNoKeyFromTheCode) {
  Sharer a;
  Mac b("bob");
  BackupModel& backup = b.backup("bob");
  const tessaly::JoinPlan plan = confirming(b, a.code(a.aws), {});
  EXPECT_TRUE(plan.createsNewArchive);
  EXPECT_EQ(plan.owner, "bob");
  EXPECT_EQ(JoinModel::whatWillHappen(plan)[1],
            "Create a new encryption key for \"bob\" on this computer. The key in the code belongs to another person's "
            "archive and is not kept here.");
  b.join->confirmJoin(plan, b.setArchiveOwner, backup);
  ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::joined);
  EXPECT_EQ(b.archiveOwner, "bob");
  EXPECT_EQ(backup.destinations().size(), 1u);
  for (const auto& [id, value] : b.secrets->items()) {
    EXPECT_EQ(id.second.rfind("owner-key.", 0), std::string::npos) << id.second;
    EXPECT_EQ(value.find(a.phrase), std::string::npos);
  }
  // The backup screen then offers to create bob's own key.
  EXPECT_FALSE(backup.hasKey());
  backup.createKey();
  EXPECT_NE(b.secrets->items().at({kService, "owner-key.bob"}), a.mac.secrets->items().at({kService, "owner-key.alice"}));
}

TEST(JoinModelTest, AFolderCodeJoinsWithTheFolderChosenHere) {
  Sharer a;
  Mac b("alice");
  BackupModel& backup = b.backup();
  b.join->setPastedCode(QString::fromStdString(a.code(a.folder)));
  b.join->checkLinkCode({"alice"});
  ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::confirming);
  const tessaly::JoinPlan plan = *b.join->stage().plan;
  EXPECT_TRUE(plan.needsFolderChoice);
  const std::string shared = tessaly::Path::join(b.home.path(), "Dropbox/shared");
  std::filesystem::create_directories(shared);
  b.join->setChosenFolder(QString::fromStdString(shared));
  b.join->confirmJoin(plan, b.setArchiveOwner, backup);
  ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::joined) << b.join->stage().text;
  EXPECT_EQ(backup.destinations()[0].localRoot, shared);
  EXPECT_FALSE(backup.keychain().credentials(backup.destinations()[0].id));
}

// A code made from a phrase typed with one character wrong (link-make takes
// it as typed) joins nowhere the owner's backup lies: nothing opens there
// with its key, so nothing is stored; a code with the right phrase joins.
// A folder that is not there (not synced yet) is no folder with nothing in
// it: the key could not be checked, so it is not stored either.
TEST(JoinModelTest, ACodeWhosePhraseOpensNoneOfTheOwnersBackupDoesNotJoin) {
  Mac b("alice");
  const std::string shared = tessaly::Path::join(b.home.path(), "Dropbox/shared");
  const tessaly::SymmetricKey key = tessaly::VorpKeyMaterial::generate();
  {
    // The owner's backup, stored by the computer that keeps the archive.
    const std::string database = tessaly::Path::join(b.home.path(), "elsewhere/vorp.db");
    { tessaly::VorpStore store(database); }
    tessaly::BackupEngine engine(tessaly::VorpCrypto(key, {}),
                                 std::make_shared<tessaly::LocalDestination>(
                                     tessaly::LocalDestination::syncedFolder(shared, "Dropbox")),
                                 BackupModel::objectPrefix, std::nullopt);
    tessaly::ArchiveBackup(engine, "alice").run(database);
  }
  const std::string phrase = tessaly::VorpKeyMaterial::recoveryString(key);
  std::string misread = phrase;
  misread[0] = misread[0] == 'A' ? 'B' : 'A';
  const auto code = [](const std::string& recovery) {
    return tessaly::LinkCode::encode("dropboxFolder", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, recovery, std::string("alice"));
  };
  BackupModel& backup = b.backup("alice");
  const auto itemsBefore = b.secrets->items();
  struct Case {
    std::string recovery;
    std::string folder;
    std::string refusal;
  };
  const Case refused[] = {
      {misread, shared,
       "That code's recovery key was not accepted: no backup at Dropbox folder opens with this key — check the "
       "phrase\n\nNothing on this computer has been changed."},
      {phrase, shared + "-not-synced",
       "That code's recovery key was not accepted: this key could not be checked against the backup at Dropbox "
       "folder (destination not configured: " + shared + "-not-synced is not there), so it was not stored — try "
       "again when Dropbox folder can be reached\n\nNothing on this computer has been changed."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.folder);
    const tessaly::JoinPlan plan = confirming(b, code(c.recovery), {"alice"});
    b.join->setChosenFolder(QString::fromStdString(c.folder));
    b.join->confirmJoin(plan, b.setArchiveOwner, backup);
    ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::failed);
    EXPECT_EQ(b.join->stage().text, c.refusal);
    EXPECT_EQ(b.secrets->items(), itemsBefore);
    EXPECT_TRUE(backup.destinations().empty());
    EXPECT_EQ(b.archiveOwner, "");
  }

  const tessaly::JoinPlan plan = confirming(b, code(phrase), {"alice"});
  b.join->setChosenFolder(QString::fromStdString(shared));
  b.join->confirmJoin(plan, b.setArchiveOwner, backup);
  ASSERT_EQ(b.join->stage(), JoinStage::joined(plan)) << b.join->stage().text;
  EXPECT_EQ(tessaly::OwnerKeyStore(tessaly::VorpKeychain(kService, b.secrets)).ownerKey("alice"), key);
}

struct RefusalCase {
  const char* name;
  std::function<std::string(Sharer&)> code;                 // what is pasted
  std::function<void(Mac&)> prepare;                        // before the check
  std::function<void(Mac&)> beforeConfirm;                  // after the check (may be empty)
  std::string text;                                         // the failed stage's text, or its start
};

TEST(JoinModelTest, EveryRefusedJoinChangesNothing) {
  const std::vector<RefusalCase> cases = {
      {"blank", [](Sharer&) { return std::string(" \n\t "); }, {}, {}, "Paste the code you were given first."},
      {"cut in half",
       [](Sharer& a) {
         const std::string c = a.code(a.aws);
         return c.substr(0, c.size() / 2);
       },
       {},
       {},
       "That link code is incomplete or was altered in transit. Chat apps sometimes cut long codes in half. Ask for "
       "it again and paste the whole thing."},
      {"not a code",
       [](Sharer&) { return std::string("hello there"); },
       {},
       {},
       "That does not look like a link code. A link code starts with QVORP1- and is one long line."},
      {"cloud code without keys",
       [](Sharer& a) {
         return tessaly::LinkCode::encode("awsS3", std::string("b"), std::string("us-east-1"), std::nullopt,
                                          std::nullopt, std::nullopt, a.phrase, std::string("alice"));
       },
       {},
       {},
       "This code has no storage keys in it, so this computer could not reach the shared storage. Ask for a new "
       "code."},
      {"unknown kind",
       [](Sharer& a) {
         return tessaly::LinkCode::encode("ftpServer", std::nullopt, std::nullopt, std::nullopt, std::string("k"),
                                          std::string("s"), a.phrase, std::string("alice"));
       },
       {},
       {},
       "This code is for a kind of storage this version does not know about (\"ftpServer\")."},
      {"folder not chosen",
       [](Sharer& a) { return a.code(a.folder); },
       {},
       {},
       "Choose the shared folder on this computer first."},
      {"a different key is already here",
       [](Sharer& a) { return a.code(a.aws); },
       [](Mac& b) { b.backup("alice").createKey(); },
       {},
       "That code's recovery key was not accepted: "},
      // The code was whole: the refusal says what is wrong here instead of
      // asking for the code again.
      {"the key here is damaged",
       [](Sharer& a) { return a.code(a.aws); },
       [](Mac& b) { b.secrets->write(kService, "owner-key.alice", std::string(33, 'k')); },
       {},
       "That code's recovery key was not accepted: verification failed: the stored key for alice is 33 bytes, "
       "expected 32. It is damaged. Restore it from that owner's recovery key.\n\nNothing on this computer has been "
       "changed. The code itself was read whole, so asking for it again will not help."},
      {"destination list unreadable",
       [](Sharer& a) { return a.code(a.aws); },
       [](Mac& b) { tessaly::test::writeFile(b.configPath(), "{"); },
       {},
       "The storage could not be saved: Your backup destination list at "},
      {"nothing can be stored",
       [](Sharer& a) { return a.code(a.aws); },
       {},
       [](Mac& b) { b.secrets->failWith(SecretStoreInMemory::Operation::write, -25293); },
       "That code's recovery key was not accepted: "},
      // Only the destination's credentials fail: the key went in first and
      // comes out again.
      {"credentials cannot be stored after the key",
       [](Sharer& a) { return a.code(a.aws); },
       {},
       [](Mac& b) { b.store->failDestinationWrites = true; },
       "The storage could not be saved: Could not store the credentials securely: "},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sharer a;
    Mac b("alice");
    if (c.prepare) c.prepare(b);
    BackupModel& backup = b.backup("alice");
    const auto itemsBefore = b.secrets->items();
    const bool fileBefore = std::filesystem::exists(b.configPath());
    const std::string bytesBefore = fileBefore ? readAll(b.configPath()) : "";
    const QString ownerBefore = backup.owner();

    b.join->setPastedCode(QString::fromStdString(c.code(a)));
    b.join->checkLinkCode({"alice"});
    if (b.join->stage().kind == JoinStage::Kind::confirming) {
      if (c.beforeConfirm) c.beforeConfirm(b);
      b.join->confirmJoin(*b.join->stage().plan, b.setArchiveOwner, backup);
    }
    ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::failed);
    EXPECT_EQ(b.join->stage().text.rfind(c.text, 0), 0u) << b.join->stage().text;
    b.secrets->failWith(SecretStoreInMemory::Operation::write, 0);
    EXPECT_EQ(b.secrets->items(), itemsBefore);
    EXPECT_EQ(std::filesystem::exists(b.configPath()), fileBefore);
    if (fileBefore) { EXPECT_EQ(readAll(b.configPath()), bytesBefore); }
    EXPECT_TRUE(backup.destinations().empty());
    EXPECT_EQ(b.archiveOwner, "");
    EXPECT_EQ(backup.owner(), ownerBefore);
  }
}

// The restore a join performs never gives an owner the key another owner
// on this computer holds: it is refused naming that owner, and nothing
// changes. The owner's own key, or a key nobody here holds, joins.
TEST(JoinModelTest, AJoinWithAKeyAnotherOwnerHoldsHereIsRefusedNamingThem) {
  const tessaly::SymmetricKey mo = tessaly::VorpKeyMaterial::generate();
  const tessaly::SymmetricKey nell = tessaly::VorpKeyMaterial::generate();
  struct Case {
    std::string name;
    tessaly::SymmetricKey inCode;
    bool nellHasKey;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"another owner's key", mo, false,
       "That code's recovery key was not accepted: verification failed: refusing to restore the key for nell: mo "
       "already holds that key on this computer, and one key belongs to one owner, or each could read the other's "
       "backups. Nothing was changed. Use nell's own recovery key."},
      {"the owner's own key", nell, true, std::nullopt},
      {"a key nobody here holds", nell, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mac b("nell");
    const tessaly::OwnerKeyStore keys(tessaly::VorpKeychain(kService, b.secrets));
    keys.setOwnerKey(mo, "mo");
    if (c.nellHasKey) keys.setOwnerKey(nell, "nell");
    BackupModel& backup = b.backup("nell");
    const auto itemsBefore = b.secrets->items();
    const std::string code =
        tessaly::LinkCode::encode("awsS3", std::string("family-archive"), std::string("eu-west-1"), std::nullopt,
                                  std::string("AKIDFAMILY"), std::string("s3cr3t-family-key"),
                                  tessaly::VorpKeyMaterial::recoveryString(c.inCode), std::string("nell"));
    const tessaly::JoinPlan plan = confirming(b, code, {"nell"});
    ASSERT_FALSE(plan.createsNewArchive);
    b.join->confirmJoin(plan, b.setArchiveOwner, backup);
    if (c.refusal) {
      ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::failed);
      EXPECT_EQ(b.join->stage().text.rfind(*c.refusal, 0), 0u) << b.join->stage().text;
      EXPECT_EQ(b.secrets->items(), itemsBefore);
      EXPECT_EQ(b.archiveOwner, "");
    } else {
      ASSERT_EQ(b.join->stage(), JoinStage::joined(plan));
      EXPECT_EQ(keys.ownerKey("nell"), c.inCode);
    }
    EXPECT_EQ(keys.ownerKey("mo"), mo);
  }
}

// A code's key becomes an owner's key here only when the code was made for
// that owner: a code for alice, or one naming no owner, joins bob's
// archive without touching bob's key, and says so before anything changes.
TEST(JoinModelTest, OnlyACodeMadeForTheOwnerHereGivesItsKey) {
  const tessaly::SymmetricKey inCode = tessaly::VorpKeyMaterial::generate();
  const tessaly::SymmetricKey bobs = tessaly::VorpKeyMaterial::generate();
  const std::string keeps =
      "Leave the encryption key of \"bob\" on this computer as it is. The code was not made for \"bob\", so the key "
      "in it is not kept here.";
  const std::string restores =
      "Restore the archive's encryption key on this computer, so backups made with it can be read here.";
  struct Case {
    std::string name;
    std::optional<std::string> codeOwner;
    bool bobHasKey;
    bool stored;  // the code's key becomes bob's
  };
  const Case cases[] = {
      {"a code for alice, bob's key here", std::string("alice"), true, false},
      {"a code for alice, no key here", std::string("alice"), false, false},
      {"a code naming no owner, bob's key here", std::nullopt, true, false},
      {"a code naming no owner, no key here", std::nullopt, false, false},
      {"a code for bob", std::string(" Bob "), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mac b("bob");
    const tessaly::OwnerKeyStore keys(tessaly::VorpKeychain(kService, b.secrets));
    if (c.bobHasKey) keys.setOwnerKey(bobs, "bob");
    BackupModel& backup = b.backup("bob");
    const std::string code =
        tessaly::LinkCode::encode("awsS3", std::string("family-archive"), std::string("eu-west-1"), std::nullopt,
                                  std::string("AKIDFAMILY"), std::string("s3cr3t-family-key"),
                                  tessaly::VorpKeyMaterial::recoveryString(inCode), c.codeOwner);
    const tessaly::JoinPlan plan = confirming(b, code, {"bob"});
    EXPECT_EQ(plan.owner, "bob");
    EXPECT_FALSE(plan.createsNewArchive);
    EXPECT_EQ(plan.restoresKey, c.stored);
    EXPECT_EQ(JoinModel::whatWillHappen(plan)[1], c.stored ? restores : keeps);

    std::vector<JoinStage> stages;
    QObject::connect(b.join.get(), &JoinModel::stageChanged, [&] { stages.push_back(b.join->stage()); });
    b.join->confirmJoin(plan, b.setArchiveOwner, backup);
    ASSERT_EQ(b.join->stage(), JoinStage::joined(plan)) << b.join->stage().text;
    EXPECT_EQ(stages.front(), JoinStage::working(c.stored ? JoinModel::restoringText : JoinModel::connectingText));
    EXPECT_EQ(b.archiveOwner, "bob");
    ASSERT_EQ(backup.destinations().size(), 1u);
    EXPECT_TRUE(backup.keychain().credentials(backup.destinations()[0].id));
    std::optional<tessaly::SymmetricKey> expected;
    if (c.stored) {
      expected = inCode;
    } else if (c.bobHasKey) {
      expected = bobs;
    }
    EXPECT_EQ(keys.ownerKey("bob"), expected);
    EXPECT_EQ(b.secrets->items().count({kService, "owner-key.alice"}), 0u);
    EXPECT_EQ(b.secrets->items().count({kService, tessaly::VorpKeychain::confirmedAccount("bob")}), c.stored ? 1u : 0u);
  }
}

// A second computer of one owner: bob's own code, bob's archive not here
// yet. The code's key becomes bob's key here and the backup screen has it;
// but a computer that already holds another key for bob, or whose other
// owner holds the code's key, refuses, saying so, and nothing changes.
TEST(JoinModelTest, AnOwnersOwnCodeGivesTheirKeyToTheirSecondComputer) {
  const tessaly::SymmetricKey inCode = tessaly::VorpKeyMaterial::generate();
  const tessaly::SymmetricKey other = tessaly::VorpKeyMaterial::generate();
  struct Case {
    std::string name;
    std::optional<tessaly::SymmetricKey> bobs;  // bob's key here before the join
    std::optional<tessaly::SymmetricKey> mos;   // mo's key here
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"no key here", std::nullopt, std::nullopt, std::nullopt},
      {"the same key here already", inCode, std::nullopt, std::nullopt},
      {"another key for bob here", other, std::nullopt,
       "That code's recovery key was not accepted: verification failed: refusing to restore the key for bob: this "
       "computer already holds a different key for that owner, and replacing it would make everything sealed with "
       "it unreadable."},
      {"mo holds the code's key here", std::nullopt, inCode,
       "That code's recovery key was not accepted: verification failed: refusing to restore the key for bob: mo "
       "already holds that key on this computer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mac b("bob");
    const tessaly::OwnerKeyStore keys(tessaly::VorpKeychain(kService, b.secrets));
    if (c.bobs) keys.setOwnerKey(*c.bobs, "bob");
    if (c.mos) keys.setOwnerKey(*c.mos, "mo");
    BackupModel& backup = b.backup("bob");
    const auto itemsBefore = b.secrets->items();
    const std::string code =
        tessaly::LinkCode::encode("awsS3", std::string("family-archive"), std::string("eu-west-1"), std::nullopt,
                                  std::string("AKIDFAMILY"), std::string("s3cr3t-family-key"),
                                  tessaly::VorpKeyMaterial::recoveryString(inCode), std::string("Bob"));
    const tessaly::JoinPlan plan = confirming(b, code, {});
    EXPECT_EQ(plan.owner, "bob");
    EXPECT_TRUE(plan.createsNewArchive);
    EXPECT_TRUE(plan.restoresKey);
    EXPECT_EQ(JoinModel::whatWillHappen(plan)[1],
              "Restore the archive's encryption key on this computer, so backups made with it can be read here.");
    b.join->confirmJoin(plan, b.setArchiveOwner, backup);
    if (c.refusal) {
      ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::failed);
      EXPECT_EQ(b.join->stage().text.rfind(*c.refusal, 0), 0u) << b.join->stage().text;
      EXPECT_EQ(b.secrets->items(), itemsBefore);
      EXPECT_EQ(b.archiveOwner, "");
      EXPECT_TRUE(backup.destinations().empty());
      EXPECT_EQ(keys.ownerKey("bob"), c.bobs);
    } else {
      ASSERT_EQ(b.join->stage(), JoinStage::joined(plan)) << b.join->stage().text;
      EXPECT_EQ(b.archiveOwner, "bob");
      EXPECT_EQ(keys.ownerKey("bob"), inCode);
      // The backup screen seals and restores with bob's own key.
      EXPECT_TRUE(backup.hasKey());
    }
    EXPECT_EQ(keys.ownerKey("mo"), c.mos);
  }
}

TEST(JoinModelTest, ThePlanShownIsThePlanCarriedOut) {
  Sharer a;
  const std::string awsCode = a.code(a.aws);
  DestinationConfig other = makeDestination("AWS-2", Kind::awsS3, "another-bucket", "us-east-1");
  a.mac.backup().addDestination(other, AccessKeys("AK2", "SK2"));
  const std::string otherCode = a.code(other);
  Mac b("alice");
  BackupModel& backup = b.backup();
  b.join->setPastedCode(QString::fromStdString(awsCode));
  b.join->checkLinkCode({"alice"});
  const tessaly::JoinPlan plan = *b.join->stage().plan;
  b.join->setPastedCode(QString::fromStdString(otherCode));  // edited after the plan was shown
  b.join->confirmJoin(plan, b.setArchiveOwner, backup);
  ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::joined);
  EXPECT_EQ(backup.destinations()[0].bucket, "family-archive");
}

TEST(JoinModelTest, LinkCodesCarryWhatTheDestinationHasAndNeverHideAReadFailure) {
  Sharer a;
  JoinModel& join = *a.mac.join;
  // No key for that owner.
  join.generateLinkCode(a.aws, "carol");
  EXPECT_EQ(
      join.generateError(),
      "There is no encryption key for carol on this computer yet, so there is nothing to share. Create the key first.");
  EXPECT_TRUE(join.generatedCode().isNull());
  // Credentials that cannot be read: an error, never a code without keys.
  a.mac.secrets->failWith(SecretStoreInMemory::Operation::read, -25308, std::string("destination.AWS-1"));
  join.generateLinkCode(a.aws, "alice");
  EXPECT_EQ(join.generateError(),
            "Could not build a link code: the keyring is locked, so the backup destination's sign-in details could "
            "not be read. Unlock it and try again.");
  EXPECT_TRUE(join.generatedCode().isNull());
  a.mac.secrets->failWith(SecretStoreInMemory::Operation::read, 0, std::string("destination.AWS-1"));
  // A key another owner here holds too (stored before anything refused
  // it): no code carries it on.
  const tessaly::OwnerKeyStore keys(tessaly::VorpKeychain(kService, a.mac.secrets));
  keys.setOwnerKey(*keys.ownerKey("alice"), "mo");
  join.generateLinkCode(a.aws, "alice");
  EXPECT_EQ(join.generateError(),
            "Could not build a link code: verification failed: refusing to share the key for alice: mo already holds "
            "that key on this computer, and one key belongs to one owner, or each could read the other's backups. "
            "Nothing was changed. Use alice's own recovery key.");
  EXPECT_TRUE(join.generatedCode().isNull());
  a.mac.secrets->remove(kService, "owner-key.mo");
  // A recovery key not yet saved here: the joining computer would take it
  // as saved and back up with a key whose phrase no one wrote down.
  a.mac.secrets->remove(kService, tessaly::VorpKeychain::confirmedAccount("alice"));
  join.generateLinkCode(a.aws, "alice");
  EXPECT_EQ(join.generateError(),
            "Save alice's recovery key first. The computer that joins with the code takes it as saved, and without "
            "it nobody (including us) can ever read alice's backups again.");
  EXPECT_TRUE(join.generatedCode().isNull());
  a.mac.backup().keychain().confirmRecoveryKeySaved("alice");
  // A destination without an item: a code without keys.
  DestinationConfig bare = makeDestination("BARE", Kind::backblazeB2, "b", "us-west-004");
  join.generateLinkCode(bare, "alice");
  const auto payload = tessaly::LinkCode::decode(join.generatedCode().toStdString());
  EXPECT_FALSE(payload.accessKeyID);
  EXPECT_EQ(payload.recoveryPhrase, a.phrase);
  EXPECT_EQ(payload.ownerHint, "alice");
  // R2 with an account id and no endpoint: the code carries the endpoint,
  // and the joining Mac gets the account id back from it.
  DestinationConfig r2 = makeDestination("R2", Kind::cloudflareR2, "bkt");
  a.mac.backup().keychain().setCredentials(AccessKeys("AK", "SK").withAccount("acct0123"), "R2");
  join.generateLinkCode(r2, "alice");
  const auto r2Payload = tessaly::LinkCode::decode(join.generatedCode().toStdString());
  ASSERT_TRUE(r2Payload.endpoint);
  EXPECT_EQ(JoinModel::r2AccountID(r2Payload.endpoint), "acct0123");
  Mac b("alice");
  BackupModel& backup = b.backup();
  b.join->setPastedCode(join.generatedCode());
  b.join->checkLinkCode({"alice"});
  b.join->confirmJoin(*b.join->stage().plan, b.setArchiveOwner, backup);
  ASSERT_EQ(b.join->stage().kind, JoinStage::Kind::joined) << b.join->stage().text;
  EXPECT_EQ(backup.keychain().credentials(backup.destinations()[0].id)->accountID, "acct0123");
  EXPECT_NO_THROW(BackupModel::buildDestination(backup.destinations()[0], backup.keychain(), nullptr, {}));
}

// A key kept in the keep folder for another owner (here bea's, replaced)
// is still that owner's: no link code carries it on as alice's.
TEST(JoinModelTest, ALinkCodeNeverCarriesAKeyKeptForAnotherOwner) {
  Sharer a;
  const std::string folder = tessaly::Path::join(a.mac.settings, tessaly::OwnerKeyStore::keepFolderName);
  JoinModel join(a.mac.store, kService, a.mac.user, a.mac.executor, folder);
  const tessaly::OwnerKeyStore keys(tessaly::VorpKeychain(kService, a.mac.secrets), std::nullopt, folder);
  join.generateLinkCode(a.aws, "alice");
  EXPECT_FALSE(join.generatedCode().isNull()) << join.generateError().toStdString();

  keys.setOwnerKey(*keys.ownerKey("alice"), "bea");
  keys.replaceOwnerKey("bea", tessaly::VorpKeyMaterial::recoveryString(tessaly::VorpKeyMaterial::generate()), folder,
                       tessaly::TimePoint::now());
  join.generateLinkCode(a.aws, "alice");
  EXPECT_EQ(join.generateError(),
            "Could not build a link code: verification failed: refusing to share the key for alice: bea already "
            "holds that key on this computer, and one key belongs to one owner, or each could read the other's "
            "backups. Nothing was changed. Use alice's own recovery key.");
  EXPECT_TRUE(join.generatedCode().isNull());
}

// A link code is built in the background: the sheet sees the model busy
// before the keyring answers, the main thread never calls the keyring, a
// result cleared meanwhile (the sheet closed) is dropped, and an exception
// no handler expects ends in an error.
TEST(JoinModelTest, ALinkCodeIsBuiltWhileTheKeyringAnswers) {
  Sharer a;
  const int startUp = a.mac.gated->mainThreadCalls;
  JoinModel join(a.mac.store, kService, a.mac.user, std::make_shared<ThreadPoolExecutor>());
  join.generateLinkCode(a.aws, "alice");
  EXPECT_TRUE(join.isGenerating());
  a.mac.gated->gate.awaitArrivals(1);  // the job waits at the keyring
  QCoreApplication::processEvents();
  EXPECT_TRUE(join.isGenerating());
  EXPECT_TRUE(join.generatedCode().isNull());
  EXPECT_TRUE(join.generateError().isNull());
  a.mac.gated->gate.open();
  while (join.isGenerating()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(join.generateError().isNull()) << join.generateError().toStdString();
  const auto payload = tessaly::LinkCode::decode(join.generatedCode().toStdString());
  EXPECT_EQ(payload.accessKeyID, "AKIDFAMILY");
  EXPECT_EQ(payload.recoveryPhrase, a.phrase);
  EXPECT_EQ(a.mac.gated->mainThreadCalls, startUp);

  // Cleared before the keyring answered: no code appears afterwards.
  auto manual = std::make_shared<ManualExecutor>();
  JoinModel held(a.mac.store, kService, a.mac.user, manual);
  held.generateLinkCode(a.aws, "alice");
  held.clearLinkCodeResult();
  EXPECT_FALSE(held.isGenerating());
  manual->runAll();
  EXPECT_TRUE(held.generatedCode().isNull());
  EXPECT_TRUE(held.generateError().isNull());

  a.mac.gated->vanish = true;
  a.mac.join->generateLinkCode(a.aws, "alice");
  EXPECT_FALSE(a.mac.join->isGenerating());
  EXPECT_EQ(a.mac.join->generateError(), "Could not build a link code: an unexpected error");
  EXPECT_TRUE(a.mac.join->generatedCode().isNull());
}

TEST(JoinModelTest, R2AccountIDOnlyFromTheR2Host) {
  const std::string suffix =
      JoinModel::r2Endpoint(makeDestination("x", Kind::cloudflareR2), AccessKeys().withAccount("A"))
          ->substr(std::string("https://A").size());
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"https://acct" + suffix, "acct"},
      {"https://acct" + suffix + "/", "acct"},
      {"https://acct" + suffix + ":443", "acct"},
      {"https://" + suffix.substr(1), std::nullopt},
      {"https://s3.eu-west-1.amazonaws.com", std::nullopt},
      {"acct" + suffix, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [endpoint, account] : cases) EXPECT_EQ(JoinModel::r2AccountID(endpoint), account) << endpoint.value_or("none");
  EXPECT_FALSE(JoinModel::r2Endpoint(makeDestination("x", Kind::awsS3), AccessKeys().withAccount("A")));
}

}  // namespace
}  // namespace penwold
