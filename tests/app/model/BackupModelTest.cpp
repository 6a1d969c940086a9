// BackupModel over a temporary home: destinations.json, the owner's key and
// recovery phrase, the connection test, backups to a folder destination (in
// one piece, in parts, interrupted and resumed) and to the S3 kinds on a
// loopback S3 server, the shared status, and what never reaches a file or
// the output: the phrase, a secret key, the key's hex.
#include "app/model/BackupModel.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <variant>

#include "platform/FileSystem.h"
#include "platform/SecretStoreInMemory.h"
#include "app/model/Executor.h"
#include "app/ports/Clock.h"
#include "app/screens/backup/ArchiveLocationsPanelState.h"
#include "app/support/Gate.h"
#include "app/support/GatedSecretStore.h"
#include "app/support/TestDestinations.h"
#include "backup/ArchiveBackup.h"
#include "backup/BackupEngine.h"
#include "backup/BackupError.h"
#include "backup/HostHealthNaming.h"
#include "backup/LocalDestination.h"
#include "backup/OwnerHealthPublisher.h"
#include "backup/OwnerHealthRecord.h"
#include "backup/S3Destination.h"
#include "backup/ScriptedDestination.h"
#include "common/Iso8601.h"
#include "common/Path.h"
#include "crypto/VorpCrypto.h"
#include "crypto/VorpKeyMaterial.h"
#include "records/VorpError.h"
#include "settings/ConfigFile.h"
#include "store/ArchiveInfo.h"
#include "store/VorpStore.h"
#include "support/AccessKeys.h"
#include "support/ForwardingDestination.h"
#include "support/S3rverPeer.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

// Readable failure output.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace penwold {
namespace {

using tessaly::test::AccessKeys;
using test::folderDestination;
using test::makeDestination;

using tessaly::SecretStoreInMemory;
using Kind = DestinationConfig::Kind;
using Credentials = BackupModel::Credentials;

constexpr const char* kService = "org.tessaly.Penwold.test";

class FixedClock final : public Clock {
 public:
  tessaly::TimePoint now() const override { return value; }
  tessaly::TimePoint value{1765000000.0};
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Every file under `folder` whose bytes contain `needle`.
std::vector<std::string> filesContaining(const std::string& folder, const std::string& needle) {
  std::vector<std::string> hits;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    if (readAll(entry.path().string()).find(needle) != std::string::npos) hits.push_back(entry.path().string());
  }
  return hits;
}

// Forwards to a destination and counts the parts a large upload sends.
class CountingDestination final : public tessaly::test::ForwardingDestination {
 public:
  explicit CountingDestination(std::shared_ptr<const tessaly::BackupDestination> inner) : inner(std::move(inner)) {}
  std::shared_ptr<const tessaly::BackupDestination> inner;
  mutable std::atomic<int> partsSent{0};
  mutable std::atomic<int64_t> bytesSent{0};
  mutable std::atomic<int> rangeReads{0};
  // Runs on the uploading thread before each part is sealed.
  std::function<void()> beforePart;
  // Runs on the uploading thread before each ranged read, with its length.
  std::function<void(int64_t length)> beforeRangeRead;
  // Runs before each single put, with the put's stop.
  std::function<void(const std::string& key, const CancelTest& stop)> beforePut;

  void put(const std::string& key, std::span<const uint8_t> body, const CancelTest& stop) const override {
    if (beforePut) beforePut(key, stop);
    inner->put(key, body, stop);
  }
  void putIf(const std::string& key, std::span<const uint8_t> body, const std::optional<std::string>& expected,
             const CancelTest& stop) const override {
    if (beforePut) beforePut(key, stop);
    inner->putIf(key, body, expected, stop);
  }
  tessaly::ResumeState storeLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                                  const std::optional<tessaly::ResumeState>& resume, const ProgressCallback& progress,
                                  const CheckpointCallback& checkpoint, const CancelTest& isCancelled,
                                  const BeforeCompleting& beforeCompleting) const override {
    const Transform counted = [&](Bytes& part) {
      if (beforePart) beforePart();
      ++partsSent;
      bytesSent += static_cast<int64_t>(part.size());
      transform(part);
    };
    return inner->putLarge(key, localFile, counted, resume, progress, checkpoint, isCancelled, beforeCompleting);
  }
  Bytes getRange(const std::string& key, int64_t offset, int64_t length, const CancelTest& stop) const override {
    ++rangeReads;
    if (beforeRangeRead) beforeRangeRead(length);
    return inner->getRange(key, offset, length, stop);
  }

 private:
  const tessaly::BackupDestination& next() const override { return *inner; }
};

// A small archive: the store's schema and a table of rows.
void makeArchive(const std::string& path, int paddingMiB = 0) {
  { tessaly::VorpStore store(path); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql = "CREATE TABLE IF NOT EXISTS pad(b BLOB); INSERT INTO pad VALUES (zeroblob(100));";
  for (int i = 0; i < paddingMiB; ++i) sql += "INSERT INTO pad VALUES (randomblob(1048576));";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

class BackupModelTest : public ::testing::Test {
 protected:
  BackupModelTest() {
    settings = tessaly::Path::join(home.path(), ".local/share/Tessaly");
    archiveRoot = tessaly::Path::join(settings, "Vorp");
    vault = tessaly::Path::join(home.path(), "vault");
    std::filesystem::create_directories(vault);
  }

  std::unique_ptr<BackupModel> makeModel(const std::string& owner = "Alice",
                                         std::shared_ptr<Executor> executor = nullptr) {
    BackupModel::Services services;
    this->executor = executor ? executor : std::make_shared<InlineExecutor>();
    services.executor = this->executor;
    services.secrets = keyring ? keyring : secrets;
    services.clock = clock;
    services.service = kService;
    services.adapter = [this](BackupModel::DestinationPtr built, const DestinationConfig& config) {
      return adapter ? adapter(std::move(built), config) : built;
    };
    services.waiting = tessaly::RetryPolicy::Waiting{[](uint64_t) {}, [] { return uint64_t{7}; }};
    return std::make_unique<BackupModel>(settings, owner, services);
  }

  std::string configPath() const { return tessaly::Path::join(settings, "destinations.json"); }

  // The owner's keyring as a connection test or a backup gets it, or the
  // sentence that says why not.
  static std::variant<tessaly::OwnerKeyring, std::string> keyringOf(const BackupModel& model) {
    return BackupModel::keyringFor(model.keyStore(), model.owner().toStdString());
  }
  // The destination a connection test or a backup builds from a record.
  static BackupModel::DestinationPtr destinationOf(const BackupModel& model, const DestinationConfig& config) {
    return BackupModel::buildDestination(config, model.keychain(), nullptr, {});
  }

  static DestinationConfig folderConfig(const std::string& root, const std::string& id = "FOLDER-1") {
    DestinationConfig c;
    c.id = id;
    c.kind = Kind::localVolume;
    c.localRoot = root;
    return c;
  }

  // A model whose owner has a confirmed key, and its phrase.
  std::string readyOwner(BackupModel& model) {
    model.createKey();
    finishKeyJob(model);
    const std::string phrase = model.pendingRecoveryPhrase().toStdString();
    model.confirmRecoveryKeySaved();
    finishKeyJob(model);
    return phrase;
  }

  // Lets the key operation just started finish, on any executor.
  void finishKeyJob(BackupModel& model) {
    if (auto* manual = dynamic_cast<ManualExecutor*>(executor.get())) manual->runAll();
    while (model.isBusy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  // Starts an operation while `gated` holds the keyring: the model is busy
  // and says `working` at once, and still once the job waits there.
  static void startHeld(test::GatedSecretStore& gated, BackupModel& model, const char* working,
                        const std::function<void()>& start) {
    gated.gate.close();
    const int arrived = gated.gate.arrivals();
    start();
    EXPECT_TRUE(model.isBusy());
    EXPECT_EQ(model.progressText(), QString::fromUtf8(working));
    gated.gate.awaitArrivals(arrived + 1);  // the job waits at the keyring
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.isBusy());
  }

  std::vector<uint8_t> ownerKeyBytes(const std::string& owner) {
    const auto items = secrets->items();
    return std::vector<uint8_t>(items.at({kService, "owner-key." + owner}).begin(),
                                items.at({kService, "owner-key." + owner}).end());
  }

  tessaly::test::TempDir home;
  std::string settings;
  std::string archiveRoot;
  std::string vault;
  std::shared_ptr<SecretStoreInMemory> secrets = std::make_shared<SecretStoreInMemory>();
  // The store the model talks to when set, else `secrets`.
  std::shared_ptr<tessaly::SecretStore> keyring;
  // The executor of the model made last.
  std::shared_ptr<Executor> executor;
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
  BackupModel::DestinationAdapter adapter;

  // The first destination built, a folder sending parts of 1 MiB, wrapped
  // in one that counts what it is sent and read; `arm` then sets their
  // faults and hooks. A status read builds its destination on another
  // thread while the backup builds its own: both get the one that counts.
  std::shared_ptr<tessaly::test::ScriptedDestination> scripted;
  std::shared_ptr<CountingDestination> counting;
  std::mutex firstBuild;
  void countFirstDestination(std::function<void()> arm = {}) {
    adapter = [this, arm = std::move(arm)](BackupModel::DestinationPtr built,
                                           const DestinationConfig&) -> BackupModel::DestinationPtr {
      const std::lock_guard lock(firstBuild);
      if (!counting) {
        scripted = std::make_shared<tessaly::test::ScriptedDestination>(
            *dynamic_cast<const tessaly::LocalDestination*>(built.get()));
        scripted->singlePutLimit = 1 << 20;
        counting = std::make_shared<CountingDestination>(scripted);
        if (arm) arm();
      }
      return counting;
    };
  }

  // A model whose owner is ready backs up a three-part archive to a folder,
  // to its end.
  struct FinishedBackup {
    std::unique_ptr<BackupModel> model;
    std::string vorp;
  };
  FinishedBackup backUpThreePartArchive() {
    FinishedBackup run;
    run.model = makeModel();
    readyOwner(*run.model);
    const DestinationConfig folder = folderConfig(vault);
    run.model->addDestination(folder, std::nullopt);
    run.vorp = tessaly::Path::join(archiveRoot, "alice/vorp.db");
    makeArchive(run.vorp, 40);
    run.model->backUp("alice", QString::fromStdString(run.vorp), folder);
    QCoreApplication::processEvents();
    return run;
  }

  // A backup of a three-part archive to a folder, started on worker threads
  // by a model whose owner is ready; its gate then holds it at the step the
  // test armed (countFirstDestination).
  struct StartedBackup {
    std::string vorp;
    std::shared_ptr<ThreadPoolExecutor> workers;
    std::unique_ptr<BackupModel> model;
  };
  StartedBackup startThreePartBackup() {
    StartedBackup started;
    started.vorp = tessaly::Path::join(archiveRoot, "alice/vorp.db");
    makeArchive(started.vorp, 40);  // three parts
    started.workers = std::make_shared<ThreadPoolExecutor>();
    started.model = makeModel("alice", started.workers);
    readyOwner(*started.model);
    const DestinationConfig folder = folderConfig(vault);
    started.model->addDestination(folder, std::nullopt);
    started.model->backUp("alice", QString::fromStdString(started.vorp), folder);
    return started;
  }

  // The app quits while `gate` holds the backup: the model goes, then the
  // step in flight goes on and the workers are shut down. Returns the
  // archive's path.
  std::string quitWhileHeldAt(test::Gate& gate) {
    StartedBackup started = startThreePartBackup();
    gate.awaitArrivals(1);
    started.model.reset();
    gate.open();
    started.workers->shutdown();
    QCoreApplication::processEvents();
    return started.vorp;
  }
};

// MARK: destinations.json

TEST_F(BackupModelTest, DestinationsFileMatchesGoldenAndHoldsNoSecret) {
  auto model = makeModel();
  EXPECT_TRUE(model->destinations().empty());
  EXPECT_TRUE(model->lastError().isNull());
  EXPECT_FALSE(tessaly::FileSystem::exists(configPath()));

  DestinationConfig aws;
  aws.id = "7B0C8E52-5A2E-4E7A-9C1B-0D2E3F405162";
  aws.kind = Kind::awsS3;
  aws.bucket = "family-archive";
  aws.region = "eu-west-1";
  model->addDestination(aws, AccessKeys("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY")
                                 .withRegion("eu-west-1")
                                 .withBucket("family-archive"));
  DestinationConfig folder = folderConfig("/media/alice/Backup Drive/tessaly", "3F2A1B0C-9D8E-4F70-8162-5344A5B6C7D8");
  model->addDestination(folder, std::nullopt);
  clock->value = tessaly::TimePoint{1765432100.0};  // 2025-12-11T05:48:20Z
  model->markVerified(folder);

  EXPECT_EQ(readAll(configPath()),
            readAll(std::string(TESSALY_SOURCE_DIR) + "/tests/app/data/destinations.golden.json"));
  struct stat st {};
  ASSERT_EQ(::stat(configPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Read back equal; the folder destination stored no credentials.
  auto again = makeModel();
  EXPECT_EQ(again->destinations(), model->destinations());
  EXPECT_EQ(secrets->items().count({kService, "destination." + folder.id}), 0u);
  EXPECT_EQ(secrets->items().count({kService, "destination." + aws.id}), 1u);
}

struct UnreadableCase {
  const char* name;
  std::string bytes;
  std::string reason;
};

TEST_F(BackupModelTest, UnreadableFileKeepsItsBytesAndRefusesChangesBeforeTheSecretStore) {
  const std::vector<UnreadableCase> cases = {
      {"zero bytes", "", "the file is empty, which usually means a previous save was interrupted"},
      {"not JSON", "[{\"id\": ", ""},
      {"unknown kind", R"([{"id":"A","kind":"ftpServer","enabled":true},{"id":"B","kind":"awsS3","enabled":true}])",
       ""},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.name);
    tessaly::test::writeFile(configPath(), c.bytes);
    auto model = makeModel();
    EXPECT_TRUE(model->loadFailed());
    EXPECT_TRUE(model->destinations().empty());
    const std::string error = model->lastError().toStdString();
    const std::string head = "Your backup destination list at " + configPath() + " could not be read (";
    EXPECT_EQ(error.rfind(head, 0), 0u) << error;
    EXPECT_NE(error.find("). Your destinations are NOT shown and will NOT be changed until that file is repaired "
                         "or moved aside. Backups already stored are untouched."),
              std::string::npos);
    if (!c.reason.empty()) { EXPECT_EQ(error, head + c.reason + error.substr(head.size() + c.reason.size())); }
    if (std::string(c.name) == "unknown kind") { EXPECT_NE(error.find("ftpServer"), std::string::npos); }

    const int writes = secrets->writeCount();
    DestinationConfig cloud;
    cloud.id = "NEW";
    cloud.kind = Kind::backblazeB2;
    cloud.bucket = "b";
    cloud.region = "us-west-004";
    model->addDestination(cloud, AccessKeys("key", "secret"));
    const std::string refusal = "Your backup destination list at " + configPath() +
                                " could not be read, so it is not being changed. Repair the file or move it "
                                "aside, then restart Penwold.";
    EXPECT_EQ(model->lastError().toStdString(), refusal);
    EXPECT_EQ(secrets->writeCount(), writes);
    EXPECT_TRUE(model->destinations().empty());
    secrets->write(kService, "destination.A", "{}");
    model->removeDestination(makeDestination("A", Kind::awsS3));
    EXPECT_EQ(secrets->items().count({kService, "destination.A"}), 1u);
    EXPECT_EQ(readAll(configPath()), c.bytes);
    secrets->remove(kService, "destination.A");
  }
}

TEST_F(BackupModelTest, DuplicateIdIsRefusedAndSaveFailureIsReported) {
  auto model = makeModel();
  model->addDestination(folderConfig(vault, "SAME"), std::nullopt);
  model->addDestination(folderConfig("/elsewhere", "SAME"), std::nullopt);
  EXPECT_EQ(model->lastError().toStdString(),
            "A destination with the id SAME is already in your list. The destination was not added.");
  ASSERT_EQ(model->destinations().size(), 1u);
  EXPECT_EQ(model->destinations()[0].localRoot, vault);

  // Credentials that cannot be stored: nothing is added.
  secrets->failWith(SecretStoreInMemory::Operation::write, -25293);
  DestinationConfig r2 = makeDestination("R2", Kind::cloudflareR2, "b");
  model->addDestination(r2, AccessKeys("a", "s").withAccount("acct"));
  EXPECT_EQ(model->lastError().toStdString(),
            "Could not store the credentials securely: the keyring answered with an error, so the backup "
            "destination's sign-in details were not saved. Try again; if it keeps failing, log out and back in to "
            "restart the keyring. The destination was not added.");
  EXPECT_EQ(model->destinations().size(), 1u);
  secrets->failWith(SecretStoreInMemory::Operation::write, 0);

  // A failed removal of the credentials still removes the destination.
  secrets->failWith(SecretStoreInMemory::Operation::remove, -25293);
  model->removeDestination(folderConfig(vault, "SAME"));
  EXPECT_TRUE(model->destinations().empty());
  EXPECT_EQ(readAll(configPath()), "[]");
}

struct MakeCase {
  const char* name;
  DestinationConfig config;
  std::optional<Credentials> credentials;
  std::string id;  // empty: fails with `error`
  std::string error;
};

TEST_F(BackupModelTest, BuildDestinationBuildsEveryKindOrSaysWhatIsMissing) {
  const std::string root = vault;
  const Credentials keys = AccessKeys("AK", "SK").withAccount("acct0123");
  const std::vector<MakeCase> cases = {
      {"r2", makeDestination("1", Kind::cloudflareR2, "bkt"), keys, "cloudflare-r2", ""},
      {"r2 without item", makeDestination("2", Kind::cloudflareR2, "bkt"), std::nullopt, "",
       "destination not configured: Cloudflare R2 is missing its account id, keys, or bucket"},
      {"aws", makeDestination("3", Kind::awsS3, "bkt", "us-east-1"), keys, "aws-s3", ""},
      // The credentials' own region is never used.
      {"aws without region", makeDestination("4", Kind::awsS3, "bkt"), AccessKeys("AK", "SK").withRegion("us-east-1"),
       "", "destination not configured: AWS S3 is missing its keys, bucket, or region"},
      {"deep archive", makeDestination("5", Kind::awsGlacierDeepArchive, "bkt", "us-east-1"), keys,
       "aws-s3-deep-archive", ""},
      {"b2", makeDestination("6", Kind::backblazeB2, "bkt", "us-west-004"), keys, "backblaze-b2", ""},
      {"b2 without bucket", makeDestination("7", Kind::backblazeB2, std::nullopt, "us-west-004"), keys, "",
       "destination not configured: Backblaze B2 is missing its keys, bucket, or region"},
      {"volume", folderDestination("8", Kind::localVolume, root), std::nullopt, "local-external-drive-or-nas", ""},
      {"icloud", folderDestination("9", Kind::iCloudDrive, root), std::nullopt, "icloud-drive", ""},
      {"dropbox", folderDestination("10", Kind::dropboxFolder, root), std::nullopt, "synced-dropbox", ""},
      {"google", folderDestination("11", Kind::googleDriveFolder, root), std::nullopt, "synced-google-drive", ""},
      {"folder without root", makeDestination("12", Kind::dropboxFolder), std::nullopt, "",
       "destination not configured: no folder chosen"},
      {"bad region", makeDestination("13", Kind::awsS3, "bkt", "us east"), keys, "",
       "destination not configured: region \"us east\" does not form a valid S3 endpoint"},
  };
  auto model = makeModel();
  for (const MakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.credentials) model->keychain().setCredentials(*c.credentials, c.config.id);
    if (c.id.empty()) {
      try {
        destinationOf(*model, c.config);
        ADD_FAILURE() << "built";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      continue;
    }
    const auto destination = destinationOf(*model, c.config);
    EXPECT_EQ(destination->id(), c.id);
    if (const auto* local = dynamic_cast<const tessaly::LocalDestination*>(destination.get())) {
      EXPECT_EQ(local->root(), root);
    }
  }
  // A secret store that cannot be read is passed on.
  secrets->failWith(SecretStoreInMemory::Operation::read, -25308);
  EXPECT_THROW(destinationOf(*model, folderDestination("8", Kind::localVolume, root)), tessaly::VorpError);
}

// MARK: owner key and recovery phrase

TEST_F(BackupModelTest, CreateConfirmRestoreAndOwnerSwitch) {
  auto model = makeModel(" Alice ");
  EXPECT_EQ(model->owner(), "alice");
  EXPECT_FALSE(model->hasKey());
  EXPECT_EQ(std::get<std::string>(keyringOf(*model)), "Create alice's encryption key first.");

  model->createKey();
  const QString phrase = model->pendingRecoveryPhrase();
  ASSERT_EQ(phrase.size(), 64);
  EXPECT_TRUE(model->hasKey());
  EXPECT_FALSE(model->recoveryConfirmed());
  EXPECT_TRUE(model->lastResult().isNull());  // new key, no legacy key: no note
  EXPECT_EQ(std::get<std::string>(keyringOf(*model)),
            "Save alice's recovery key first. Without it, nobody (including us) can ever read this backup again.");

  model->createKey();  // the same key again
  EXPECT_EQ(model->pendingRecoveryPhrase(), phrase);
  EXPECT_EQ(model->lastResult(),
            "alice already had an encryption key. This is that same key, not a new one, so anything already backed "
            "up stays readable.");

  model->confirmRecoveryKeySaved();
  EXPECT_TRUE(model->pendingRecoveryPhrase().isNull());
  EXPECT_TRUE(model->recoveryConfirmed());
  ASSERT_TRUE(std::holds_alternative<tessaly::OwnerKeyring>(keyringOf(*model)));
  model->refreshKeyState();
  EXPECT_TRUE(model->recoveryConfirmed());

  // On another Mac: the phrase typed in lower case with spaces restores the
  // same key and marks it confirmed.
  auto otherSecrets = std::make_shared<SecretStoreInMemory>();
  std::swap(secrets, otherSecrets);
  auto other = makeModel("alice");
  EXPECT_FALSE(other->hasKey());
  other->restoreKey("  " + phrase.toLower().replace('-', ' ') + "\n");
  EXPECT_TRUE(other->hasKey());
  EXPECT_TRUE(other->recoveryConfirmed());
  EXPECT_EQ(other->lastResult(),
            "alice's encryption key was restored. Backups made with that key are readable again. This does not "
            "unlock any other person's archive.");
  EXPECT_EQ(ownerKeyBytes("alice"), [&] {
    std::swap(secrets, otherSecrets);
    auto bytes = ownerKeyBytes("alice");
    std::swap(secrets, otherSecrets);
    return bytes;
  }());
  // Restoring the same phrase again only confirms.
  other->restoreKey(phrase);
  EXPECT_TRUE(other->hasKey());

  // A different key is refused and nothing changes.
  const auto before = secrets->items();
  other->restoreKey(
      QString::fromStdString(tessaly::VorpKeyMaterial::recoveryString(tessaly::VorpKeyMaterial::generate())));
  EXPECT_TRUE(other->lastError().startsWith("That recovery key was not accepted: "));
  EXPECT_EQ(secrets->items(), before);
  // A phrase of the wrong length stores nothing.
  other->restoreKey("ABCD-EFGH");
  EXPECT_TRUE(other->lastError().startsWith("That recovery key was not accepted: "));
  EXPECT_EQ(secrets->items(), before);

  // A phrase staged for one owner is gone when the owner changes; the same
  // owner written differently changes nothing.
  other->showRecoveryKey();
  EXPECT_EQ(other->pendingRecoveryPhrase(), phrase);
  QSignalSpy ownerSpy(other.get(), &BackupModel::ownerChanged);
  other->setOwner(" ALICE ");
  EXPECT_EQ(ownerSpy.count(), 0);
  EXPECT_EQ(other->pendingRecoveryPhrase(), phrase);
  other->setOwner("Bob");
  EXPECT_EQ(other->owner(), "bob");
  EXPECT_TRUE(other->pendingRecoveryPhrase().isNull());
  EXPECT_FALSE(other->hasKey());
  EXPECT_FALSE(other->recoveryConfirmed());
  other->showRecoveryKey();
  EXPECT_EQ(other->lastError(), "There is no encryption key for bob yet.");
}

// A recovery key typed for an owner who already holds a different one is
// refused, and the key that seals the owner's backups stays.
TEST_F(BackupModelTest, ARestoreRefusesADifferentKeyAndKeepsTheCurrentOne) {
  auto model = makeModel("alice");
  model->createKey();
  const QString current = model->pendingRecoveryPhrase();
  const QString other =
      QString::fromStdString(tessaly::VorpKeyMaterial::recoveryString(tessaly::VorpKeyMaterial::generate()));
  model->restoreKey(other);
  EXPECT_TRUE(model->lastError().startsWith("That recovery key was not accepted: "));
  model->showRecoveryKey();
  EXPECT_EQ(model->pendingRecoveryPhrase(), current);
}

// A new computer that made a key of its own before the old recovery key was
// typed: the restore refuses, and names the engine's way to replace the key
// made here (which says what is lost before anything changes). A phrase that
// is no key, or one another owner here holds, is not sent there.
TEST_F(BackupModelTest, ARefusedRestoreOverAKeyMadeHereNamesTheWayOn) {
  auto model = makeModel("o'neil");
  model->createKey();
  const QString old =
      QString::fromStdString(tessaly::VorpKeyMaterial::recoveryString(tessaly::VorpKeyMaterial::generate()));
  const auto before = secrets->items();
  model->restoreKey(old);
  EXPECT_EQ(model->lastError().toStdString(),
            "That recovery key was not accepted: verification failed: refusing to restore the key for o'neil: this "
            "computer already holds a different key for that owner, and replacing it would make everything sealed "
            "with it unreadable. Check that the recovery key belongs to this archive. If it does, and the key here "
            "is one this computer made before, replace that key with the recovery key's from a terminal: qxctl "
            "key-replace --owner 'o'\\''neil' --recovery - (it says what that loses and changes nothing; run it "
            "again with --confirm to replace the key, the current one kept first as a recovery file).");
  EXPECT_EQ(secrets->items(), before);

  model->restoreKey("ABCD-EFGH");
  EXPECT_EQ(model->lastError().indexOf("key-replace"), -1) << model->lastError().toStdString();
  const tessaly::SymmetricKey mos = tessaly::VorpKeyMaterial::generate();
  tessaly::OwnerKeyStore(tessaly::VorpKeychain(kService, secrets)).setOwnerKey(mos, "mo");
  auto fresh = makeModel("nell");
  fresh->restoreKey(QString::fromStdString(tessaly::VorpKeyMaterial::recoveryString(mos)));
  EXPECT_TRUE(fresh->lastError().startsWith("That recovery key was not accepted: "));
  EXPECT_EQ(fresh->lastError().indexOf("key-replace"), -1) << fresh->lastError().toStdString();
}

// A damaged stored key (here the key and a line break) may be the only
// copy of that key: a restore keeps its bytes in a private file in the
// settings folder before it writes the restored key, and says where.
TEST_F(BackupModelTest, ARestoreOverADamagedKeyKeepsItFirstAndSaysWhere) {
  const tessaly::SymmetricKey old = tessaly::VorpKeyMaterial::generate();
  const std::string oldBytes(reinterpret_cast<const char*>(old.bytes().data()), 32);
  secrets->write(kService, "owner-key.alice", oldBytes + "\n");
  auto model = makeModel();
  const tessaly::SymmetricKey restored = tessaly::VorpKeyMaterial::generate();
  model->restoreKey(QString::fromStdString(tessaly::VorpKeyMaterial::recoveryString(restored)));
  EXPECT_TRUE(model->hasKey());
  const std::string result = model->lastResult().toStdString();
  const std::string prefix = "alice's encryption key was restored. Backups made with that key are readable again. "
                             "This does not unlock any other person's archive. The damaged key that was stored was "
                             "kept first, byte for byte, in ";
  ASSERT_EQ(result.rfind(prefix, 0), 0u) << result;
  const std::string kept = result.substr(prefix.size(), result.find(". To put it back: ") - prefix.size());
  EXPECT_EQ(tessaly::Path::parent(kept), tessaly::Path::join(settings, "replaced-keys"));
  EXPECT_EQ(tessaly::FileSystem::readFile(kept).substr(0, 32), oldBytes);
  EXPECT_EQ(result.substr(prefix.size() + kept.size()),
            ". To put it back: qxctl key-replace --owner 'alice' --recovery-file '" + kept + "' --confirm");
}

// A damaged item whose bytes stand for more than one key (here a key, then
// another key's phrase) is kept all the same, but no command is promised to
// put it back from that file: the file gives no one key.
TEST_F(BackupModelTest, ARestoreOverADamagedKeyOfTwoKeysPromisesNoPutBack) {
  const tessaly::SymmetricKey old = tessaly::VorpKeyMaterial::generate();
  const std::string oldBytes(reinterpret_cast<const char*>(old.bytes().data()), 32);
  secrets->write(kService, "owner-key.alice",
                 oldBytes + "\n" + tessaly::VorpKeyMaterial::recoveryString(tessaly::VorpKeyMaterial::generate()));
  auto model = makeModel();
  model->restoreKey(
      QString::fromStdString(tessaly::VorpKeyMaterial::recoveryString(tessaly::VorpKeyMaterial::generate())));
  EXPECT_TRUE(model->hasKey());
  const std::string result = model->lastResult().toStdString();
  EXPECT_EQ(result.find("To put it back"), std::string::npos) << result;
  const std::string tail = ". It can be read as more than one key, so no key can be put back from it alone.";
  ASSERT_GT(result.size(), tail.size());
  EXPECT_EQ(result.substr(result.size() - tail.size()), tail) << result;
}

// No key is created or restored for an owner blank once trimmed.
TEST_F(BackupModelTest, ABlankOwnerGetsNoKey) {
  auto model = makeModel(" ");
  model->createKey();
  EXPECT_EQ(model->lastError(),
            "Could not create the encryption key: verification failed: refusing to create a key for a blank owner "
            "name: a key belongs to one named owner. Nothing was changed.");
  model->restoreKey(
      QString::fromStdString(tessaly::VorpKeyMaterial::recoveryString(tessaly::VorpKeyMaterial::generate())));
  EXPECT_EQ(model->lastError(),
            "That recovery key was not accepted: verification failed: refusing to restore a key for a blank owner "
            "name: a key belongs to one named owner. Nothing was changed.");
  EXPECT_FALSE(model->hasKey());
  EXPECT_EQ(secrets->items().count({kService, "owner-key."}), 0u);
}

TEST_F(BackupModelTest, KeyStoreFailuresNeverLeadToANewKey) {
  secrets->write(kService, "owner-key.alice", "short");
  auto model = makeModel();
  EXPECT_FALSE(model->hasKey());
  EXPECT_EQ(model->lastError(),
            "Could not read the keyring: verification failed: the stored key for alice is 5 bytes, expected 32. It "
            "is damaged. Restore it from that owner's recovery key. Do not create a new key until this is resolved. "
            "A second key would make everything already backed up unreadable.");
  model->createKey();
  EXPECT_TRUE(model->lastError().startsWith("Could not create the encryption key: "));
  EXPECT_EQ(secrets->items().at({kService, "owner-key.alice"}), "short");
  EXPECT_TRUE(model->pendingRecoveryPhrase().isNull());

  // A store that cannot be read at all.
  secrets->remove(kService, "owner-key.alice");
  secrets->failWith(SecretStoreInMemory::Operation::read, -25308);
  model->createKey();
  EXPECT_EQ(model->lastError(),
            "Could not create the encryption key: the keyring is locked, so alice's encryption key could not be read. "
            "Unlock it and try again.");
  EXPECT_EQ(secrets->items().count({kService, "owner-key.alice"}), 0u);
  model->restoreKey(
      QString::fromStdString(tessaly::VorpKeyMaterial::recoveryString(tessaly::VorpKeyMaterial::generate())));
  EXPECT_TRUE(model->lastError().startsWith("That recovery key was not accepted: "));
  EXPECT_EQ(secrets->items().count({kService, "owner-key.alice"}), 0u);
}

TEST_F(BackupModelTest, NewKeyBesideTheLegacyKeySaysSo) {
  secrets->write(kService, "master-encryption-key", std::string(32, 'k'));
  auto model = makeModel();
  EXPECT_TRUE(model->hasLegacyKey());
  model->createKey();
  EXPECT_EQ(
      model->lastResult(),
      "This is alice's own key. Only alice's computer can read what it seals from now on. Your earlier backup was made "
      "with the older shared key, which is kept on this computer so that backup stays readable.");
}

// Each key operation is busy and says what it does before the keyring
// answers, publishes only once it has, and never calls the keyring on the
// main thread.
TEST_F(BackupModelTest, KeyOperationsShowTheirWorkWhileTheKeyringAnswers) {
  auto gated = std::make_shared<test::GatedSecretStore>(secrets);
  keyring = gated;
  auto model = makeModel("alice", std::make_shared<ThreadPoolExecutor>());
  QString phrase;
  struct Case {
    const char* working;
    std::function<void()> start;
    std::function<void()> published;
  };
  const std::vector<Case> cases = {
      {"Creating the encryption key…", [&] { model->createKey(); },
       [&] {
         phrase = model->pendingRecoveryPhrase();
         EXPECT_EQ(phrase.size(), 64);
         EXPECT_TRUE(model->hasKey());
       }},
      {"Recording that you saved the recovery key…", [&] { model->confirmRecoveryKeySaved(); },
       [&] {
         EXPECT_TRUE(model->pendingRecoveryPhrase().isNull());
         EXPECT_TRUE(model->recoveryConfirmed());
       }},
      {"Reading the encryption key…", [&] { model->showRecoveryKey(); },
       [&] { EXPECT_EQ(model->pendingRecoveryPhrase(), phrase); }},
      {"Restoring the encryption key…", [&] { model->restoreKey(phrase); },
       [&] { EXPECT_TRUE(model->lastResult().startsWith("alice's encryption key was restored.")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.working);
    startHeld(*gated, *model, c.working, c.start);
    const QString result = model->lastResult();
    model->createKey();  // a second operation meanwhile is ignored
    EXPECT_EQ(model->progressText(), QString::fromUtf8(c.working));
    gated->gate.open();
    while (model->isBusy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(model->progressText().isNull());
    EXPECT_TRUE(model->lastError().isNull()) << model->lastError().toStdString();
    c.published();
  }
  // A connection test reads the key and the credentials in its job too.
  const DestinationConfig folder = folderConfig(vault);
  model->addDestination(folder, std::nullopt);
  gated->gate.close();
  const int arrived = gated->gate.arrivals();
  model->testConnection(folder);
  EXPECT_TRUE(model->isBusy());
  gated->gate.awaitArrivals(arrived + 1);
  gated->gate.open();
  while (model->isBusy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(model->lastResult().startsWith("External drive or NAS works.")) << model->lastError().toStdString();
  EXPECT_EQ(gated->mainThreadCalls, 0);  // not even the first read of the key state
}

// After a change of owner the previous owner's key is not offered as the new
// owner's: the key state is unknown until the keyring answers for them.
TEST_F(BackupModelTest, AChangeOfOwnerHidesTheKeyStateUntilTheKeyringAnswers) {
  auto gated = std::make_shared<test::GatedSecretStore>(secrets);
  keyring = gated;
  gated->gate.open();
  auto model = makeModel("alice", std::make_shared<ThreadPoolExecutor>());
  model->createKey();
  while (model->isBusy() || !model->isKeyStateKnown()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(model->hasKey());
  gated->gate.close();
  const int arrived = gated->gate.arrivals();
  model->setOwner(QStringLiteral("bob"));
  EXPECT_FALSE(model->isKeyStateKnown());
  gated->gate.awaitArrivals(arrived + 1);
  QCoreApplication::processEvents();
  EXPECT_FALSE(model->isKeyStateKnown());
  gated->gate.open();
  while (!model->isKeyStateKnown()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(model->hasKey());  // bob has none
}

// An exception that no handler expects still ends the operation: the model
// is no longer busy, says what failed, and takes the next operation.
TEST_F(BackupModelTest, AKeyOperationThatThrowsLeavesTheModelIdle) {
  auto gated = std::make_shared<test::GatedSecretStore>(secrets);
  keyring = gated;
  auto model = makeModel("alice");
  const QString phrase =
      QString::fromStdString(tessaly::VorpKeyMaterial::recoveryString(tessaly::VorpKeyMaterial::generate()));
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { model->createKey(); }, "Could not create the encryption key: "},
      {[&] { model->showRecoveryKey(); }, "Could not read the encryption key: "},
      {[&] { model->confirmRecoveryKeySaved(); }, "Could not record that you saved the recovery key: "},
      {[&] { model->restoreKey(phrase); }, "That recovery key was not accepted: "},
  };
  gated->vanish = true;
  for (const auto& [start, failure] : cases) {
    SCOPED_TRACE(failure);
    model->setLastError(QString());
    start();
    EXPECT_FALSE(model->isBusy());
    EXPECT_TRUE(model->progressText().isNull());
    EXPECT_EQ(model->lastError().toStdString(), failure + "an unexpected error");
  }
  gated->vanish = false;
  model->createKey();
  EXPECT_TRUE(model->hasKey());
}

// Adding a destination with credentials and removing one write the
// keyring in a job: busy and saying so before the keyring answers, the list
// changed only once it has, and no keyring call on the main thread. The
// protection notes of the list are read in the background as well.
TEST_F(BackupModelTest, DestinationChangesWriteTheKeyringInTheBackground) {
  auto gated = std::make_shared<test::GatedSecretStore>(secrets);
  keyring = gated;
  auto model = makeModel("alice", std::make_shared<ThreadPoolExecutor>());
  const auto settle = [&] {
    while (model->isBusy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  };
  DestinationConfig aws;
  aws.id = "AWS-1";
  aws.kind = Kind::awsS3;
  aws.bucket = "family-archive";
  aws.region = "eu-west-1";
  const Credentials keys = AccessKeys("AKIDEXAMPLE", "secret");

  struct Case {
    const char* working;
    std::function<void()> start;
    std::size_t listedMeanwhile;
    std::size_t listedAfter;
    std::size_t itemsAfter;
  };
  const std::vector<Case> cases = {
      {"Saving the destination…", [&] { model->addDestination(aws, keys); }, 0, 1, 1},
      {"Removing the destination…", [&] { model->removeDestination(aws); }, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.working);
    startHeld(*gated, *model, c.working, c.start);
    EXPECT_EQ(model->destinations().size(), c.listedMeanwhile);
    gated->gate.open();
    settle();
    EXPECT_TRUE(model->progressText().isNull());
    EXPECT_TRUE(model->lastError().isNull()) << model->lastError().toStdString();
    EXPECT_EQ(model->destinations().size(), c.listedAfter);
    EXPECT_EQ(secrets->items().count({kService, "destination.AWS-1"}), c.itemsAfter);
    EXPECT_EQ(tessaly::ConfigFile::load<std::vector<DestinationConfig>>(configPath()).value()->size(), c.listedAfter);
  }

  // The notes follow the list: one per destination that can be built.
  const DestinationConfig folder = folderConfig(vault);
  const DestinationConfig bare = makeDestination("BARE", Kind::backblazeB2, "b", "us-west-004");
  model->addDestination(folder, std::nullopt);
  model->addDestination(aws, keys);
  model->addDestination(bare, std::nullopt);
  settle();
  while (model->protectionNotes().size() < 2) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const tessaly::VorpKeychain direct(kService, secrets);
  for (const DestinationConfig& config : {folder, aws})
    EXPECT_EQ(model->protectionNote(config.id),
              BackupModel::buildDestination(config, direct, tessaly::HttpSession::shared(), {})->protectionNote());
  EXPECT_FALSE(model->protectionNote(bare.id));
  EXPECT_EQ(gated->mainThreadCalls, 0);  // not even the first read of the key state
}

// A change of the list runs beside a backup: it is not refused, does not
// take over the backup's progress text, and the model stays busy until
// both have ended.
TEST_F(BackupModelTest, AChangeOfTheListBesideABackupKeepsTheModelBusyUntilBothEnd) {
  auto manual = std::make_shared<ManualExecutor>();
  auto model = makeModel("alice", manual);
  const DestinationConfig folder = folderConfig(vault);
  model->addDestination(folder, std::nullopt);
  manual->runAll();
  model->backUp("alice", QString::fromStdString(tessaly::Path::join(archiveRoot, "alice/vorp.db")), folder);
  model->addDestination(makeDestination("B2", Kind::backblazeB2, "b", "us-west-004"), AccessKeys("key", "secret"));
  EXPECT_EQ(model->progressText(), "Preparing…");
  ASSERT_TRUE(manual->runOne(Executor::Lane::work));  // the backup: refused, no key
  EXPECT_EQ(model->lastError(), "Create alice's encryption key first.");
  EXPECT_TRUE(model->isBusy());
  manual->runAll();
  EXPECT_FALSE(model->isBusy());
  EXPECT_EQ(model->destinations().size(), 2u);
}

// An exception that no handler expects ends a change of the list too: an
// add says what failed and adds nothing, a removal takes the record out as
// a failed removal always did.
TEST_F(BackupModelTest, AChangeOfTheListWhoseKeyringThrowsLeavesTheModelIdle) {
  auto gated = std::make_shared<test::GatedSecretStore>(secrets);
  keyring = gated;
  auto model = makeModel("alice");
  const DestinationConfig folder = folderConfig(vault);
  model->addDestination(folder, std::nullopt);
  gated->vanish = true;
  model->addDestination(makeDestination("B2", Kind::backblazeB2, "b", "us-west-004"), AccessKeys("key", "secret"));
  EXPECT_FALSE(model->isBusy());
  EXPECT_TRUE(model->progressText().isNull());
  EXPECT_EQ(model->lastError().toStdString(),
            "Could not store the credentials securely: an unexpected error. The destination was not added.");
  EXPECT_EQ(model->destinations().size(), 1u);
  model->removeDestination(folder);
  EXPECT_FALSE(model->isBusy());
  EXPECT_TRUE(model->destinations().empty());
  EXPECT_EQ(readAll(configPath()), "[]");
}

// A phrase typed from paper with one character wrong still reads as a key.
// Where the owner's backup lies, it is refused because nothing there opens
// with it: nothing is stored and nothing marked saved; the right phrase is
// taken. On a folder and on an S3 server.
TEST_F(BackupModelTest, ARestoredPhraseMustOpenTheOwnersBackupWhereOneLies) {
  std::unique_ptr<tessaly::test::S3rverPeer> peer;
  tessaly::test::TempDir storage;
  std::vector<std::pair<DestinationConfig, std::optional<Credentials>>> places{{folderConfig(vault), std::nullopt}};
  // The S3 test peer where it is installed.
  if (!tessaly::test::S3rverPeer::unavailableReason()) {
    peer = std::make_unique<tessaly::test::S3rverPeer>(TESSALY_SOURCE_DIR, storage.path());
    adapter = [endpoint = peer->endpoint()](BackupModel::DestinationPtr built, const DestinationConfig&) {
      return test::toS3Peer(std::move(built), endpoint);
    };
    places.emplace_back(makeDestination("AWS", Kind::awsS3, "bucket", "us-east-1"),
                        AccessKeys("S3RVER", "S3RVER").withAccount("acct0123"));
  }
  for (const auto& [config, credentials] : places) {
    const std::string name = DestinationKinds::displayName(config.kind);
    SCOPED_TRACE(name);
    settings = tessaly::Path::join(home.path(), "lost-" + config.id);
    secrets = std::make_shared<SecretStoreInMemory>();
    // The computer that was lost: its key seals its backup there.
    auto lost = makeModel("alice");
    const std::string phrase = readyOwner(*lost);
    const std::string vorp = tessaly::Path::join(settings, "Vorp/alice/vorp.db");
    makeArchive(vorp);
    lost->addDestination(config, credentials);
    lost->backUp("alice", QString::fromStdString(vorp), config);
    ASSERT_TRUE(lost->lastError().isNull()) << lost->lastError().toStdString();

    // The new computer, with the destination set up again and no key yet.
    secrets = std::make_shared<SecretStoreInMemory>();
    settings = tessaly::Path::join(home.path(), "new-" + config.id);
    auto model = makeModel("alice");
    model->addDestination(config, credentials);
    const auto before = secrets->items();
    std::string misread = phrase;
    misread[0] = misread[0] == 'A' ? 'B' : 'A';
    model->restoreKey(QString::fromStdString(misread));
    finishKeyJob(*model);
    EXPECT_EQ(model->lastError().toStdString(), "That recovery key was not accepted: no backup at " + name +
                                                    " opens with this key — check the phrase");
    EXPECT_EQ(secrets->items(), before);
    EXPECT_FALSE(model->hasKey());
    EXPECT_FALSE(model->recoveryConfirmed());

    // The phrase as written on paper, in lower case with spaces.
    QString typed = QString::fromStdString(phrase).toLower().replace('-', ' ');
    model->restoreKey(typed);
    finishKeyJob(*model);
    EXPECT_TRUE(model->hasKey());
    EXPECT_TRUE(model->recoveryConfirmed());
    EXPECT_TRUE(model->lastResult().startsWith("alice's encryption key was restored."))
        << model->lastError().toStdString();
  }
}

// The only destination that holds the owner's backup is turned off, or its
// drive is unplugged: a misread phrase is still refused there, or not
// stored for want of a check, never taken as nothing there.
TEST_F(BackupModelTest, ARestoredPhraseIsCheckedWhereTheBackupLiesTurnedOffOrUnplugged) {
  auto lost = makeModel("alice");
  const std::string phrase = readyOwner(*lost);
  const std::string vorp = tessaly::Path::join(settings, "Vorp/alice/vorp.db");
  makeArchive(vorp);
  lost->addDestination(folderConfig(vault), std::nullopt);
  lost->backUp("alice", QString::fromStdString(vorp), folderConfig(vault));
  ASSERT_TRUE(lost->lastError().isNull()) << lost->lastError().toStdString();
  std::string misread = phrase;
  misread[0] = misread[0] == 'A' ? 'B' : 'A';

  secrets = std::make_shared<SecretStoreInMemory>();
  settings = tessaly::Path::join(home.path(), "new");
  auto model = makeModel("alice");
  DestinationConfig off = folderConfig(vault);
  off.enabled = false;
  model->addDestination(off, std::nullopt);
  const auto before = secrets->items();
  model->restoreKey(QString::fromStdString(misread));
  finishKeyJob(*model);
  EXPECT_EQ(model->lastError().toStdString(),
            "That recovery key was not accepted: no backup at External drive or NAS opens with this key — check the "
            "phrase");
  EXPECT_EQ(secrets->items(), before);

  // The drive unplugged: its folder is not there.
  const std::string unplugged = vault + ".unplugged";
  std::filesystem::rename(vault, unplugged);
  model->restoreKey(QString::fromStdString(misread));
  finishKeyJob(*model);
  EXPECT_EQ(model->lastError().toStdString(),
            "That recovery key was not accepted: this key could not be checked against the backup at External "
            "drive or NAS (destination not configured: " + vault + " is not there), so it was not stored — try "
            "again when External drive or NAS can be reached");
  EXPECT_EQ(secrets->items(), before);
  EXPECT_FALSE(model->hasKey());

  std::filesystem::rename(unplugged, vault);
  model->restoreKey(QString::fromStdString(phrase));
  finishKeyJob(*model);
  EXPECT_TRUE(model->hasKey());
  EXPECT_TRUE(model->lastResult().startsWith("alice's encryption key was restored.")) << model->lastError().toStdString();
}

// A destination list that cannot be read, or a destination that cannot be
// asked, does not let a key be stored as if it had been checked.
TEST_F(BackupModelTest, ARestoreIsNotStoredUncheckedWhenTheDestinationListCannotBeRead) {
  tessaly::test::writeFile(configPath(), "[{\"id\": ");
  auto model = makeModel("alice");
  ASSERT_TRUE(model->loadFailed());
  const auto before = secrets->items();
  model->restoreKey(
      QString::fromStdString(tessaly::VorpKeyMaterial::recoveryString(tessaly::VorpKeyMaterial::generate())));
  finishKeyJob(*model);
  EXPECT_EQ(model->lastError().toStdString(),
            "That recovery key was not accepted: your backup destination list at " + configPath() +
                " could not be read, so this key could not be checked against a backup there and was not stored. "
                "Repair the file or move it aside, then restart Penwold.");
  EXPECT_EQ(secrets->items(), before);
  EXPECT_FALSE(model->recoveryConfirmed());
}

TEST_F(BackupModelTest, ARestoreIsNotStoredUncheckedWhenTheDestinationCannotBeAsked) {
  struct Silent final : tessaly::test::ForwardingDestination {
    explicit Silent(BackupModel::DestinationPtr inner) : inner(std::move(inner)) {}
    BackupModel::DestinationPtr inner;
    Bytes get(const std::string&, const CancelTest&) const override {
      throw tessaly::BackupError::transport("no answer");
    }
    Bytes getRange(const std::string&, int64_t, int64_t, const CancelTest&) const override {
      throw tessaly::BackupError::transport("no answer");
    }
    const tessaly::BackupDestination& next() const override { return *inner; }
  };
  adapter = [](BackupModel::DestinationPtr built, const DestinationConfig&) -> BackupModel::DestinationPtr {
    return std::make_shared<Silent>(std::move(built));
  };
  auto model = makeModel("alice");
  model->addDestination(folderConfig(vault), std::nullopt);
  const auto before = secrets->items();
  model->restoreKey(
      QString::fromStdString(tessaly::VorpKeyMaterial::recoveryString(tessaly::VorpKeyMaterial::generate())));
  finishKeyJob(*model);
  EXPECT_EQ(model->lastError().toStdString(),
            "That recovery key was not accepted: this key could not be checked against the backup at External "
            "drive or NAS (transport: no answer), so it was not stored — try again when External drive or NAS can "
            "be reached");
  EXPECT_EQ(secrets->items(), before);
  EXPECT_FALSE(model->recoveryConfirmed());
}

// alice's backup lies at one destination; at another lies only bob's,
// which no record there says is bob's: his record is lost, or his copy of
// an earlier archive was kept under a name his record does not name. bob's
// phrase opens that copy, but not alice's backup, so it is refused as
// alice's whichever destination is asked first; alice's own phrase is
// taken.
TEST_F(BackupModelTest, ARestoredPhraseThatOpensAnotherOwnersCopySomewhereIsRefusedWhereTheOwnersBackupLies) {
  const auto stop = tessaly::BackupDestination::neverStopped();
  const tessaly::RetryPolicy::Waiting wait{[](uint64_t) {}, [] { return uint64_t{7}; }};
  const BackupModel::DestinationBuilder build = [](const DestinationConfig& config) {
    return BackupModel::buildDestination(config, Credentials{}, nullptr, {});
  };
  // Backs up a new archive of `owner` named `name` to `config` with `key`.
  const auto backUp = [&](const DestinationConfig& config, const tessaly::SymmetricKey& key, const std::string& owner,
                          const std::string& name) {
    const std::string database = tessaly::Path::join(home.path(), name + "/vorp.db");
    makeArchive(database);
    tessaly::BackupEngine engine(tessaly::VorpCrypto(key, {}), build(config), BackupModel::objectPrefix,
                                 std::nullopt);
    return tessaly::ArchiveBackup(engine, owner).run(database);
  };
  const tessaly::SymmetricKey alices = tessaly::VorpKeyMaterial::generate();
  const tessaly::SymmetricKey bobs = tessaly::VorpKeyMaterial::generate();
  const DestinationConfig first = folderConfig(vault, "FIRST");
  backUp(first, alices, "alice", "alice");

  struct Case {
    const char* what;
    std::function<void(const DestinationConfig&)> leave;
  };
  const std::vector<Case> cases{
      {"bob's record lost",
       [&](const DestinationConfig& config) {
         backUp(config, bobs, "bob", "bob-lost");
         build(config)->remove(tessaly::HostHealthNaming::healthKey("bob", BackupModel::objectPrefix), stop);
       }},
      {"bob's earlier archive kept",
       [&](const DestinationConfig& config) {
         backUp(config, bobs, "bob", "bob-earlier");
         ASSERT_EQ(backUp(config, bobs, "bob", "bob-later").kept.size(), 1u);
       }},
  };
  const std::optional<std::string> refused("no backup at External drive or NAS opens with this key — check the phrase");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string root = tessaly::Path::join(home.path(), "second-" + std::to_string(i));
    std::filesystem::create_directories(root);
    const DestinationConfig second = folderConfig(root, "SECOND");
    cases[i].leave(second);
    for (const auto& order : {std::vector{first, second}, std::vector{second, first}}) {
      EXPECT_EQ(BackupModel::restoreRefusal("alice", tessaly::VorpKeyMaterial::recoveryString(bobs), order, build,
                                            wait, stop),
                refused);
      EXPECT_EQ(BackupModel::restoreRefusal("alice", tessaly::VorpKeyMaterial::recoveryString(alices), order, build,
                                            wait, stop),
                std::nullopt);
    }
  }
}

// MARK: connection test and backups

TEST_F(BackupModelTest, ConnectionTestLeavesNothingAndRecordsOnlyItsOwnTime) {
  auto model = makeModel();
  readyOwner(*model);
  const DestinationConfig folder = folderConfig(vault);
  model->addDestination(folder, std::nullopt);
  clock->value = tessaly::TimePoint{1765500000.0};
  model->testConnection(folder);
  EXPECT_FALSE(model->isBusy());
  EXPECT_TRUE(model->lastError().isNull()) << model->lastError().toStdString();
  const std::string size = std::to_string(std::strlen(BackupModel::connectionTestText) + 33);
  EXPECT_EQ(model->lastResult().toStdString(),
            "External drive or NAS works. Wrote " + size +
                " encrypted bytes, read them back, confirmed they decrypt, and removed the test object.");
  // The test says the folder works; it holds no copy, so it is not current.
  EXPECT_EQ(model->destinations()[0].lastTestedAt, tessaly::TimePoint{1765500000.0});
  EXPECT_FALSE(model->destinations()[0].lastVerifiedAt);
  const auto locations = ArchiveLocationsPanelState::locations(model->destinations(), home.path());
  EXPECT_TRUE(locations.currentCopies(clock->value, 30).empty());
  EXPECT_EQ(locations.unprovenLocations().size(), 1u);
  model->testConnection(folder);
  EXPECT_TRUE(model->lastError().isNull());
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(vault))
    if (e.is_regular_file()) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty());

  // A folder that cannot be written (a file stands where the folder should
  // be, so this holds for root too): the failure, no stamp.
  const std::string blocked = tessaly::Path::join(home.path(), "blocked");
  tessaly::test::writeFile(blocked, "x");
  const DestinationConfig bad = folderConfig(tessaly::Path::join(blocked, "inside"), "BAD");
  model->addDestination(bad, std::nullopt);
  model->testConnection(bad);
  EXPECT_TRUE(model->lastError().startsWith("External drive or NAS did not work: "))
      << model->lastError().toStdString();
  EXPECT_FALSE(model->destinations()[1].lastVerifiedAt);
  EXPECT_FALSE(model->destinations()[1].lastTestedAt);
  EXPECT_FALSE(model->isBusy());
}

TEST_F(BackupModelTest, ChecksBeforeAJobChangeOnlyTheError) {
  auto manual = std::make_shared<ManualExecutor>();
  auto model = makeModel("alice", manual);
  const DestinationConfig folder = folderConfig(vault);
  model->addDestination(folder, std::nullopt);
  const std::string vorp = tessaly::Path::join(archiveRoot, "alice/vorp.db");

  // The key is read in the job: busy until the keyring has answered.
  model->backUp("alice", QString::fromStdString(vorp), folder);
  EXPECT_TRUE(model->isBusy());
  EXPECT_EQ(model->progressText(), "Preparing…");
  manual->runAll();
  EXPECT_EQ(model->lastError(), "Create alice's encryption key first.");
  EXPECT_FALSE(model->isBusy());
  EXPECT_TRUE(model->progressText().isNull());
  model->testConnection(folder);
  manual->runAll();
  EXPECT_EQ(model->lastError(), "Create alice's encryption key first.");
  EXPECT_FALSE(model->isBusy());
  readyOwner(*model);
  model->backUp("Bob", QString::fromStdString(vorp), folder);
  EXPECT_EQ(model->lastError(),
            "This computer holds the key for alice, not bob. Back up bob's archive from bob's own computer, so it is "
            "sealed with "
            "their key and stays readable only by them.");
  model->backUp(" ALICE", QString::fromStdString(vorp), folder);
  manual->runAll();
  EXPECT_EQ(model->lastError(), "There is no vorp for alice yet. Run a scan first.");
  EXPECT_FALSE(model->isBusy());
  makeArchive(vorp);
  bool running = true;
  model->setArchivingRunCheck([&] { return running; });
  model->backUp("alice", QString::fromStdString(vorp), folder);
  EXPECT_EQ(model->lastError(),
            "An archiving run is in progress. Back up when it has finished, so the copy holds everything it "
            "archived.");
  EXPECT_FALSE(model->isBusy());
  running = false;

  model->testConnection(folder);
  EXPECT_TRUE(model->isBusy());
  EXPECT_TRUE(model->lastError().isNull());
  model->backUp("alice", QString::fromStdString(vorp), folder);  // ignored while busy
  EXPECT_TRUE(model->lastError().isNull());
  EXPECT_TRUE(model->progressText().isNull());
}

TEST_F(BackupModelTest, SmallArchiveIsVerifiedAndOpensToASoundDatabase) {
  auto model = makeModel();
  const std::string phrase = readyOwner(*model);
  const DestinationConfig folder = folderConfig(vault);
  model->addDestination(folder, std::nullopt);
  const std::string vorp = tessaly::Path::join(archiveRoot, "alice/vorp.db");
  makeArchive(vorp);
  clock->value = tessaly::TimePoint{1765600000.0};
  model->backUp("alice", QString::fromStdString(vorp), folder);
  QCoreApplication::processEvents();
  EXPECT_FALSE(model->isBusy());
  EXPECT_TRUE(model->lastError().isNull()) << model->lastError().toStdString();
  EXPECT_EQ(model->lastResult(), "alice's archive is backed up to External drive or NAS, encrypted and verified.");
  EXPECT_TRUE(model->progressText().isNull());
  EXPECT_EQ(model->destinations()[0].lastVerifiedAt, tessaly::TimePoint{1765600000.0});

  const tessaly::VorpCrypto crypto(tessaly::VorpKeyMaterial::key(phrase), {});
  const std::string object = tessaly::Path::join(vault, crypto.remoteKey("alice/vorp.db", "tessaly"));
  const std::string stored = readAll(object);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("SQLite format 3"), std::string::npos);
  const std::string healthKey = "tessaly/_health/alice.json";
  const auto record = tessaly::OwnerHealthRecord::decode(readAll(tessaly::Path::join(vault, healthKey)));
  EXPECT_TRUE(record.lastRunSucceeded);
  EXPECT_EQ(record.storedBytes, static_cast<int64_t>(stored.size()));
  EXPECT_EQ(record.lastRunAt, tessaly::TimePoint{1765600000.0});

  const auto plain = crypto.open(std::vector<uint8_t>(stored.begin(), stored.end()));
  const std::string restored = tessaly::Path::join(home.path(), "restored.db");
  tessaly::test::writeFile(restored, std::string(plain.begin(), plain.end()));
  EXPECT_EQ(tessaly::test::queryFile(restored, "PRAGMA integrity_check")[0][0], "ok");
  { tessaly::VorpStore opened(restored, tessaly::VorpStore::OpenMode::inspect); }
}

// The screen shows what the engine decided: another archive of the owner
// whose copy lay under the owner's name (another computer's, or a lost
// one's) was kept, and where.
TEST_F(BackupModelTest, ABackupOverAnotherArchivesCopySaysWhereItIsKept) {
  auto model = makeModel();
  const std::string phrase = readyOwner(*model);
  const DestinationConfig folder = folderConfig(vault);
  model->addDestination(folder, std::nullopt);
  const std::string other = tessaly::Path::join(home.path(), "other/vorp.db");
  makeArchive(other);
  const std::string vorp = tessaly::Path::join(archiveRoot, "alice/vorp.db");
  makeArchive(vorp);
  model->backUp("alice", QString::fromStdString(other), folder);
  QCoreApplication::processEvents();
  ASSERT_TRUE(model->lastError().isNull()) << model->lastError().toStdString();
  const std::string otherID = tessaly::ArchiveInfo::archiveID(other).value();

  model->backUp("alice", QString::fromStdString(vorp), folder);
  QCoreApplication::processEvents();
  EXPECT_TRUE(model->lastError().isNull()) << model->lastError().toStdString();
  const tessaly::VorpCrypto crypto(tessaly::VorpKeyMaterial::key(phrase), {});
  const std::string kept = "alice/archives/" + otherID + "/vorp.db";
  EXPECT_EQ(model->lastResult().toStdString(),
            "alice's archive is backed up to External drive or NAS, encrypted and verified. A copy of another "
            "archive of alice (archive " + otherID + ") lay under alice's name on External drive or NAS: it is kept "
            "there as " + kept + " (stored as " + crypto.remoteKey(kept, "tessaly") + ").");
  EXPECT_TRUE(tessaly::FileSystem::exists(tessaly::Path::join(vault, crypto.remoteKey(kept, "tessaly"))));
}

// A computer still on an earlier build stores its copy over this one's and
// keeps nothing: the screen no longer shows the destination current and
// says why, and so does the next backup, after which it is current again.
TEST_F(BackupModelTest, ACopyReplacedByAnEarlierBuildIsShownAndSaid) {
  std::shared_ptr<const tessaly::BackupDestination> built;
  bool unreachable = false;
  adapter = [&built, &unreachable](BackupModel::DestinationPtr d,
                                   const DestinationConfig&) -> BackupModel::DestinationPtr {
    if (unreachable) throw std::runtime_error("the destination cannot be reached");
    built = d;
    return d;
  };
  auto model = makeModel();
  const std::string phrase = readyOwner(*model);
  const DestinationConfig folder = folderConfig(vault);
  model->addDestination(folder, std::nullopt);
  const std::string vorp = tessaly::Path::join(archiveRoot, "alice/vorp.db");
  makeArchive(vorp);
  model->backUp("alice", QString::fromStdString(vorp), folder);
  QCoreApplication::processEvents();
  ASSERT_TRUE(model->lastError().isNull()) << model->lastError().toStdString();
  // Judged just after the last verification.
  const auto rows = [&] {
    return ArchiveLocationsPanelState::make(model->destinations(), archiveRoot,
                                            model->destinations()[0].lastVerifiedAt.value(), model->copyNotes())
        .rows;
  };
  model->checkCopies(vorp);
  QCoreApplication::processEvents();
  EXPECT_TRUE(model->copyNotes().empty());
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, "Current");

  {
    // As a build that names no archive in its record stores and records.
    const std::string earlier = tessaly::Path::join(home.path(), "earlier/vorp.db");
    makeArchive(earlier);
    const tessaly::VorpCrypto crypto(tessaly::VorpKeyMaterial::key(phrase), {});
    tessaly::BackupEngine engine(crypto, built, "tessaly", std::nullopt);
    const tessaly::UploadReceipt receipt = engine.uploadDatabase("alice/vorp.db", earlier, true);
    tessaly::OwnerHealthRecord old;
    old.owner = "alice";
    old.lastRunSucceeded = true;
    old.objectCount = 1;
    old.storedBytes = receipt.storedBytes;
    tessaly::OwnerHealthPublisher("alice", "tessaly", built).publish(old, tessaly::BackupDestination::neverStopped());
  }
  model->checkCopies(vorp);
  QCoreApplication::processEvents();
  ASSERT_EQ(model->copyNotes().count(folder.id), 1u);
  const std::string note = model->copyNotes().at(folder.id);
  EXPECT_NE(note.find("was replaced by a backup from a computer running an earlier version — update it"),
            std::string::npos)
      << note;
  EXPECT_EQ(rows()[0].status, "Out of date");
  EXPECT_EQ(rows()[0].note, note);
  // Looked at again while the destination cannot be reached: the copy is
  // still not known to be there.
  unreachable = true;
  model->checkCopies(vorp);
  QCoreApplication::processEvents();
  EXPECT_EQ(rows()[0].status, "Out of date");
  EXPECT_EQ(rows()[0].note, note);
  unreachable = false;
  {
    // Another archive of alice, backed up by this build, keeps the earlier
    // build's copy and stores its own: this archive's copy is still
    // nowhere there.
    const std::string other = tessaly::Path::join(home.path(), "other/vorp.db");
    makeArchive(other);
    const tessaly::VorpCrypto crypto(tessaly::VorpKeyMaterial::key(phrase), {});
    tessaly::BackupEngine engine(crypto, built, "tessaly", std::nullopt);
    EXPECT_EQ(tessaly::ArchiveBackup(engine, "alice").run(other).kept.size(), 1u);
  }
  model->checkCopies(vorp);
  QCoreApplication::processEvents();
  EXPECT_EQ(rows()[0].status, "Out of date");
  EXPECT_EQ(rows()[0].note, note);

  model->backUp("alice", QString::fromStdString(vorp), folder);
  QCoreApplication::processEvents();
  EXPECT_NE(model->lastResult().toStdString().find(note), std::string::npos) << model->lastResult().toStdString();
  EXPECT_TRUE(model->copyNotes().empty());
  EXPECT_EQ(rows()[0].status, "Current");
}

// An upload that another backup of the archive keeps replacing: the failure
// says that the next backup starts over, and not that it resumes.
TEST_F(BackupModelTest, AnUploadReplacedByAnotherBackupSaysTheNextBackupStartsOver) {
  countFirstDestination([&] { scripted->replacesEveryUpload = true; });
  const FinishedBackup run = backUpThreePartArchive();
  const auto& model = run.model;
  EXPECT_EQ(model->lastError(),
            "Backup to External drive or NAS failed: another backup of this archive replaced the upload under way; "
            "the next backup starts over.");
  EXPECT_EQ(scripted->largePuts, 2);
  EXPECT_FALSE(model->isBusy());
}

TEST_F(BackupModelTest, InterruptedLargeBackupStartsOverTextThenResumesWithOnlyTheMissingParts) {
  countFirstDestination([&] {
    scripted->failAfterCheckpoints = 2;  // part 3 never goes up
  });
  FinishedBackup run = backUpThreePartArchive();
  auto& model = run.model;
  const std::string& vorp = run.vorp;
  EXPECT_EQ(model->lastError(),
            "Backup to External drive or NAS failed: transport: link down. Anything already uploaded is kept, so "
            "restarting resumes rather than starting over.");
  EXPECT_TRUE(model->progressText().isNull());
  EXPECT_FALSE(model->isBusy());
  EXPECT_FALSE(model->destinations()[0].lastVerifiedAt);
  EXPECT_EQ(counting->partsSent, 2);
  const auto failed =
      tessaly::OwnerHealthRecord::decode(readAll(tessaly::Path::join(vault, "tessaly/_health/alice.json")));
  EXPECT_FALSE(failed.lastRunSucceeded);
  EXPECT_EQ(failed.lastFailureReason, "backup did not complete");
  EXPECT_EQ(failed.storedBytes, 0);
  EXPECT_TRUE(tessaly::FileSystem::exists(tessaly::Path::join(settings, "resume-state.json")));

  // After a restart of the app, the rerun sends only the part that is missing.
  scripted->failAfterCheckpoints.reset();
  counting->partsSent = 0;
  counting->bytesSent = 0;
  auto manual = std::make_shared<ManualExecutor>();
  model = makeModel("alice", manual);
  model->backUp("alice", QString::fromStdString(vorp), model->destinations()[0]);
  EXPECT_TRUE(model->isBusy());
  EXPECT_EQ(model->progressText(), "Preparing…");
  manual->runAll();
  QCoreApplication::processEvents();  // reports that come after the result are dropped
  EXPECT_EQ(model->lastResult(),
            "alice's archive is backed up to External drive or NAS, encrypted and verified. Resumed from a previous "
            "interrupted upload.");
  EXPECT_TRUE(model->progressText().isNull());
  EXPECT_FALSE(model->isBusy());
  // Read back part by part: a completed backup counts as a copy.
  EXPECT_EQ(model->destinations()[0].lastVerifiedAt, clock->value);
  EXPECT_EQ(counting->partsSent, 1);
  EXPECT_LE(counting->bytesSent, tessaly::BackupDestination::partBytes);

  // Every part opens with the owner's key to the snapshot's bytes, and the
  // snapshot is a sound database.
  const tessaly::VorpCrypto crypto = std::get<tessaly::OwnerKeyring>(keyringOf(*model)).crypto();
  const std::string object = readAll(tessaly::Path::join(vault, crypto.remoteKey("alice/vorp.db", "tessaly")));
  EXPECT_EQ(object.find("SQLite format 3"), std::string::npos);
  std::string plain;
  const size_t stride = tessaly::BackupDestination::partBytes + tessaly::VorpCrypto::envelopeOverhead;
  for (size_t at = 0; at < object.size(); at += stride) {
    const std::string envelope = object.substr(at, stride);
    const auto part = crypto.open(std::vector<uint8_t>(envelope.begin(), envelope.end()));
    plain.append(part.begin(), part.end());
  }
  const std::string restored = tessaly::Path::join(home.path(), "restored.db");
  tessaly::test::writeFile(restored, plain);
  EXPECT_EQ(tessaly::test::queryFile(restored, "PRAGMA integrity_check")[0][0], "ok");
  EXPECT_EQ(tessaly::test::queryFile(restored, "SELECT count(*) FROM pad")[0][0], "41");
}

TEST_F(BackupModelTest, ProgressPostsFractionAndPartTexts) {
  adapter = [](BackupModel::DestinationPtr built, const DestinationConfig&) -> BackupModel::DestinationPtr {
    auto scripted = std::make_shared<tessaly::test::ScriptedDestination>(
        *dynamic_cast<const tessaly::LocalDestination*>(built.get()));
    scripted->singlePutLimit = 1 << 20;
    return scripted;
  };
  // The program's executor: the reports queue up before the result does.
  auto model = makeModel("alice", std::make_shared<ThreadPoolExecutor>());
  readyOwner(*model);
  const DestinationConfig folder = folderConfig(vault);
  model->addDestination(folder, std::nullopt);
  const std::string vorp = tessaly::Path::join(archiveRoot, "alice/vorp.db");
  makeArchive(vorp, 20);
  std::vector<std::pair<QString, double>> seen;
  QObject::connect(model.get(), &BackupModel::progressTextChanged,
                   [&] { seen.emplace_back(model->progressText(), model->progressFraction()); });
  model->backUp("alice", QString::fromStdString(vorp), folder);
  while (model->isBusy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().first, "Preparing…");
  // A folder does not count its parts in advance.
  EXPECT_EQ(seen[1].first, "Uploading…");
  EXPECT_GT(seen[1].second, 0.0);
  EXPECT_LT(seen[1].second, 1.0);
  EXPECT_EQ(seen.back().first, QString());
  EXPECT_EQ(model->progressFraction(), 1.0);
  EXPECT_EQ(model->lastResult(), "alice's archive is backed up to External drive or NAS, encrypted and verified.");
}

// Quitting while a backup uploads: the model goes while a part is on its
// way. The upload stops after that part (nothing is posted to the model that
// is gone), what was stored is kept, and the next backup sends only the
// rest.
TEST_F(BackupModelTest, QuittingDuringAnUploadStopsItAfterThePartInFlightAndTheNextBackupResumes) {
  test::Gate firstPart;
  countFirstDestination([&] {
    counting->beforePart = [&firstPart, parts = std::make_shared<int>(0)] {
      if (++*parts == 1) firstPart.pass();
    };
  });
  const std::string vorp = quitWhileHeldAt(firstPart);
  EXPECT_EQ(counting->partsSent, 1);
  EXPECT_TRUE(tessaly::FileSystem::exists(tessaly::Path::join(settings, "resume-state.json")));
  // A stop on quit is no failure to report to the destination.
  EXPECT_FALSE(tessaly::FileSystem::exists(tessaly::Path::join(vault, "tessaly/_health/alice.json")));

  counting->partsSent = 0;
  auto model = makeModel("alice");
  model->backUp("alice", QString::fromStdString(vorp), model->destinations()[0]);
  EXPECT_EQ(model->lastResult(),
            "alice's archive is backed up to External drive or NAS, encrypted and verified. Resumed from a previous "
            "interrupted upload.");
  EXPECT_EQ(counting->partsSent, 2);
}

// Quitting while the stored object is read back: the read-back stops
// after the part in flight, not after every part of the archive. The
// completion was accepted, so nothing is left to resume; the next backup
// starts over and succeeds.
TEST_F(BackupModelTest, QuittingDuringTheReadBackStopsItAfterThePartInFlight) {
  test::Gate firstRead;
  const auto readBacks = std::make_shared<int>(0);
  countFirstDestination([&] {
    counting->beforeRangeRead = [&firstRead, readBacks](int64_t length) {
      // The looks at what lies under the owner's name, before anything is
      // stored and before the upload completes, read its head alone: no
      // read-back.
      if (length == tessaly::BackupEngine::headBytes) return;
      if (++*readBacks == 1) firstRead.pass();
    };
  });
  const std::string vorp = quitWhileHeldAt(firstRead);
  EXPECT_EQ(counting->partsSent, 3);
  EXPECT_EQ(*readBacks, 1);
  EXPECT_FALSE(tessaly::FileSystem::exists(tessaly::Path::join(vault, "tessaly/_health/alice.json")));

  counting->partsSent = 0;
  counting->beforeRangeRead = nullptr;
  auto model = makeModel("alice");
  model->backUp("alice", QString::fromStdString(vorp), model->destinations()[0]);
  EXPECT_EQ(model->lastError().toStdString(), "");
  // The quit came before the archive recorded the copy as its own: the
  // copy is kept aside once as the user's own (3 parts) before this one is
  // stored (3 parts).
  const std::string result = model->lastResult().toStdString();
  EXPECT_EQ(result.rfind("alice's archive is backed up to External drive or NAS, encrypted and verified. Your own "
                         "earlier backup of this archive, which this computer had not recorded as stored there, lay "
                         "under alice's name on External drive or NAS: it is yours, kept there once, as alice/archives/",
                         0),
            0u)
      << result;
  EXPECT_EQ(counting->partsSent, 6);
}

// Quitting while the health record goes to a store that takes the PUT and
// never answers: the publication is given the job's stop and ends with it,
// rather than holding the quit through every attempt.
TEST_F(BackupModelTest, QuittingWhileTheHealthRecordIsPublishedEndsThePublication) {
  test::Gate publishing;
  std::atomic<bool> endedByItsStop{false};
  countFirstDestination([&] {
    counting->beforePut = [&](const std::string& key, const tessaly::BackupDestination::CancelTest& stop) {
      if (key.find("/_health/") == std::string::npos) return;
      publishing.pass();
      for (int i = 0; i < 2000 && !stop(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!stop()) throw tessaly::BackupError::notConfigured("the store never answered");
      endedByItsStop = true;
      throw tessaly::BackupError::cancelled();
    };
  });
  quitWhileHeldAt(publishing);
  EXPECT_EQ(counting->partsSent, 3);
  EXPECT_TRUE(endedByItsStop);
  EXPECT_FALSE(tessaly::FileSystem::exists(tessaly::Path::join(vault, "tessaly/_health/alice.json")));
}

// The app's quit stops a backup this way: after the part being stored,
// saying so meanwhile; what is stored stays for the next backup, and the
// stop is neither a failure on screen nor one reported to the destination.
TEST_F(BackupModelTest, StoppingABackupEndsItAfterThePartInFlightAndSaysSo) {
  test::Gate firstPart;
  countFirstDestination([&] {
    counting->beforePart = [&firstPart, parts = std::make_shared<int>(0)] {
      if (++*parts == 1) firstPart.pass();
    };
  });
  {
    auto idle = makeModel("alice");
    idle->stopBackup();  // nothing running: nothing to stop
    EXPECT_FALSE(idle->isBackingUp());
  }

  auto [vorp, executor, model] = startThreePartBackup();
  EXPECT_TRUE(model->isBackingUp());
  firstPart.awaitArrivals(1);
  model->stopBackup();
  EXPECT_EQ(model->progressText(), QString::fromUtf8(BackupModel::stoppingText));
  firstPart.open();
  while (model->isBackingUp()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A progress report of the part in flight does not take the text back.
    if (model->isBackingUp()) { EXPECT_EQ(model->progressText(), QString::fromUtf8(BackupModel::stoppingText)); }
  }
  EXPECT_EQ(counting->partsSent, 1);
  EXPECT_FALSE(model->isBusy());
  EXPECT_TRUE(model->progressText().isNull());
  EXPECT_TRUE(model->lastError().isNull());
  EXPECT_TRUE(tessaly::FileSystem::exists(tessaly::Path::join(settings, "resume-state.json")));
  EXPECT_FALSE(tessaly::FileSystem::exists(tessaly::Path::join(vault, "tessaly/_health/alice.json")));
  executor->shutdown();
}

// A large backup interrupted after two parts; the nightly run then adds a
// message. The next backup abandons the interrupted upload (finishing it
// would only be replaced at once) and stores the archive as it is, sending
// no more than a fresh backup: a restore holds the new message, and the screen,
// the destination row and the health record all date the copy by the
// snapshot it holds (when the backup started), not by when it ended.
TEST_F(BackupModelTest, ABackupAfterAnInterruptionHoldsWhatChangedSinceAndIsDatedByItsSnapshot) {
  countFirstDestination([&] {
    scripted->failAfterCheckpoints = 2;
  });
  auto model = makeModel();
  readyOwner(*model);
  const DestinationConfig folder = folderConfig(vault);
  model->addDestination(folder, std::nullopt);
  const std::string vorp = tessaly::Path::join(archiveRoot, "alice/vorp.db");
  makeArchive(vorp, 40);
  model->backUp("alice", QString::fromStdString(vorp), folder);
  QCoreApplication::processEvents();
  ASSERT_FALSE(model->lastError().isNull());

  tessaly::test::queryFile(vorp, "INSERT INTO pad VALUES (zeroblob(7))");
  scripted->failAfterCheckpoints.reset();
  counting->partsSent = 0;
  const tessaly::TimePoint startedAt{1765600000.0};
  clock->value = startedAt;
  // The upload takes its time.
  counting->beforePart = [this] { clock->value = tessaly::TimePoint{clock->value.secondsSince1970 + 600}; };
  model->backUp("alice", QString::fromStdString(vorp), folder);
  QCoreApplication::processEvents();
  EXPECT_EQ(model->lastResult(), "alice's archive is backed up to External drive or NAS, encrypted and verified.");
  EXPECT_EQ(counting->partsSent, 3);  // the archive as it is, and nothing of the abandoned upload
  EXPECT_EQ(model->destinations()[0].lastVerifiedAt, startedAt);
  const auto record =
      tessaly::OwnerHealthRecord::decode(readAll(tessaly::Path::join(vault, "tessaly/_health/alice.json")));
  EXPECT_TRUE(record.lastRunSucceeded);
  EXPECT_EQ(record.lastRunAt, startedAt);

  const tessaly::VorpCrypto crypto = std::get<tessaly::OwnerKeyring>(keyringOf(*model)).crypto();
  const std::string object = readAll(tessaly::Path::join(vault, crypto.remoteKey("alice/vorp.db", "tessaly")));
  std::string plain;
  const size_t stride = tessaly::BackupDestination::partBytes + tessaly::VorpCrypto::envelopeOverhead;
  for (size_t at = 0; at < object.size(); at += stride) {
    const std::string envelope = object.substr(at, stride);
    const auto part = crypto.open(std::vector<uint8_t>(envelope.begin(), envelope.end()));
    plain.append(part.begin(), part.end());
  }
  const std::string restored = tessaly::Path::join(home.path(), "restored.db");
  tessaly::test::writeFile(restored, plain);
  EXPECT_EQ(tessaly::test::queryFile(restored, "SELECT count(*) FROM pad")[0][0], "42");
}

// MARK: shared status

TEST_F(BackupModelTest, SharedStatusBelongsToItsDestinationAndASupersededReadIsDropped) {
  auto manual = std::make_shared<ManualExecutor>();
  auto model = makeModel("alice", manual);
  const std::string vaultB = tessaly::Path::join(home.path(), "vaultB");
  const DestinationConfig a = folderConfig(vault, "A");
  const DestinationConfig b = folderConfig(vaultB, "B");
  model->addDestination(a, std::nullopt);
  model->addDestination(b, std::nullopt);
  manual->runAll();  // the list's protection notes
  tessaly::OwnerHealthRecord record;
  record.owner = "bob";
  record.lastRunAt = tessaly::TimePoint{1765000000.0};
  record.lastRunSucceeded = true;
  record.objectCount = 1;
  record.storedBytes = 1234;
  tessaly::test::writeFile(tessaly::Path::join(vault, "tessaly/_health/bob.json"), record.encoded());

  model->loadSharedStatus(a, {"alice", "bob"});
  model->loadSharedStatus(b, {"alice", "bob"});
  ASSERT_EQ(manual->pending(), 2u);
  manual->runOne();  // the read of A, superseded by the read of B
  EXPECT_TRUE(model->hostHealth().empty());
  manual->runOne();
  ASSERT_EQ(model->hostHealth().size(), 2u);
  EXPECT_EQ(model->hostHealthDestinationID(), "B");
  EXPECT_FALSE(model->hostHealth()[1].record);

  model->loadSharedStatus(a, {"alice", "bob"});
  manual->runAll();
  EXPECT_EQ(model->hostHealthDestinationID(), "A");
  ASSERT_TRUE(model->hostHealth()[1].record);
  EXPECT_EQ(model->hostHealth()[1].record->storedBytes, 1234);

  // No owners: emptied at once without touching the destination or the
  // secret store.
  secrets->failWith(SecretStoreInMemory::Operation::read, -25308);
  model->loadSharedStatus(a, {});
  EXPECT_TRUE(model->hostHealth().empty());
  EXPECT_EQ(manual->pending(), 0u);
  // A destination that cannot be built (its credentials are read in the
  // job) keeps what was shown.
  model->loadSharedStatus(a, {"alice"});
  manual->runAll();
  EXPECT_EQ(model->lastError(),
            "Could not read the shared status for External drive or NAS: the keyring is locked, so the backup "
            "destination's sign-in details could not be read. Unlock it and try again.");
}

// MARK: S3 kinds on a loopback S3 server

TEST_F(BackupModelTest, CloudKindsTestAndBackUpAgainstAnS3Server) {
  if (auto reason = tessaly::test::S3rverPeer::unavailableReason()) GTEST_SKIP() << *reason;
  tessaly::test::TempDir storage;
  tessaly::test::S3rverPeer peer(TESSALY_SOURCE_DIR, storage.path());
  const std::string endpoint = peer.endpoint();
  // The provider's host is the loopback server; everything else (id, name,
  // note, bucket, keys, region, storage class) is what the factory built.
  adapter = [endpoint](BackupModel::DestinationPtr built, const DestinationConfig&) {
    return test::toS3Peer(std::move(built), endpoint);
  };
  auto model = makeModel();
  readyOwner(*model);
  const std::string vorp = tessaly::Path::join(archiveRoot, "alice/vorp.db");
  makeArchive(vorp);
  const Credentials s3rver = AccessKeys("S3RVER", "S3RVER").withAccount("acct0123");
  const std::vector<DestinationConfig> configs = {
      makeDestination("R2", Kind::cloudflareR2, "bucket"),
      makeDestination("AWS", Kind::awsS3, "bucket", "us-east-1"),
      makeDestination("B2", Kind::backblazeB2, "bucket", "us-west-004"),
  };
  for (const DestinationConfig& config : configs) {
    SCOPED_TRACE(config.id);
    model->addDestination(config, s3rver);
    model->testConnection(config);
    const std::string name = DestinationKinds::displayName(config.kind);
    EXPECT_EQ(model->lastResult().toStdString().rfind(name + " works. Wrote ", 0), 0u)
        << model->lastError().toStdString();
    model->backUp("alice", QString::fromStdString(vorp), config);
    EXPECT_EQ(model->lastResult().toStdString(),
              "alice's archive is backed up to " + name + ", encrypted and verified.")
        << model->lastError().toStdString();
    EXPECT_TRUE(model->destinations().back().lastVerifiedAt);
  }
  // Wrong keys: the failure names the kind.
  const DestinationConfig wrong = makeDestination("WRONG", Kind::awsS3, "bucket", "us-east-1");
  model->addDestination(wrong, AccessKeys("S3RVER", "not-the-secret"));
  model->testConnection(wrong);
  EXPECT_TRUE(model->lastError().startsWith("AWS S3 did not work: HTTP 403")) << model->lastError().toStdString();
}

// MARK: secret hygiene

TEST_F(BackupModelTest, NoSecretReachesAFileOrTheOutput) {
  std::string messages;
  static std::string* sink = nullptr;
  sink = &messages;
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& m) { *sink += m.toStdString() + "\n"; });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();

  auto model = makeModel();
  const std::string phrase = readyOwner(*model);
  const std::string secretKey = "wJalrXUtnFEMI-K7MDENG-bPxRfiCYEXAMPLEKEY";
  model->addDestination(makeDestination("AWS", Kind::awsS3, "bucket", "us-east-1"), AccessKeys("AKID", secretKey));
  model->testConnection(model->destinations()[0]);  // fails: no such host here
  const DestinationConfig folder = folderConfig(vault);
  model->addDestination(folder, std::nullopt);
  const std::string vorp = tessaly::Path::join(archiveRoot, "alice/vorp.db");
  makeArchive(vorp);
  model->backUp("alice", QString::fromStdString(vorp), folder);
  model->showRecoveryKey();
  model->confirmRecoveryKeySaved();
  QCoreApplication::processEvents();

  const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  qInstallMessageHandler(previous);
  const std::string keyHex = hex(ownerKeyBytes("alice"));
  std::string keyHexUpper = keyHex;
  for (char& c : keyHexUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& secret : {phrase, secretKey, keyHex, keyHexUpper}) {
    EXPECT_TRUE(filesContaining(home.path(), secret).empty());
    EXPECT_EQ(out.find(secret), std::string::npos);
    EXPECT_EQ(messages.find(secret), std::string::npos);
    EXPECT_EQ(model->lastError().toStdString().find(secret), std::string::npos);
    EXPECT_EQ(model->lastResult().toStdString().find(secret), std::string::npos);
  }
  EXPECT_EQ(readAll(configPath()).find("AKID"), std::string::npos);
}

}  // namespace
}  // namespace penwold
