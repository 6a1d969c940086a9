// The Backup screen on the offscreen platform: the key section from the
// create card through the recovery panel to nothing, the restore and add
// sheets, the destination rows, banners and progress, with a picture of
// every state (<build>/screenshots/backup-*.png).
#include "app/screens/backup/BackupView.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/SecretStoreInMemory.h"
#include "app/screens/backup/AddDestinationView.h"
#include "app/model/BackupModel.h"
#include "app/screens/backup/RecoveryKeyPanel.h"
#include "app/screens/backup/RestoreKeyView.h"
#include "app/ports/Clock.h"
#include "common/Path.h"
#include "crypto/VorpKeyMaterial.h"
#include "app/support/FakeClipboard.h"
#include "app/support/GatedSecretStore.h"
#include "app/support/FakeFileDialogs.h"
#include "app/support/Screenshot.h"
#include "app/support/TestDestinations.h"
#include "app/common/Formatters.h"
#include "settings/ArchiveLayout.h"
#include "store/VorpStore.h"
#include "support/S3rverPeer.h"
#include "support/AccessKeys.h"
#include "support/TempDir.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace penwold {
namespace {

using tessaly::test::AccessKeys;
using test::folderDestination;
using test::makeDestination;

using Kind = DestinationConfig::Kind;
constexpr const char* kService = "org.tessaly.Penwold.test";

class FixedClock final : public Clock {
 public:
  tessaly::TimePoint now() const override { return value; }
  tessaly::TimePoint value{1765432100.0};
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <typename T>
T* find(QWidget& root, const char* name) {
  return root.findChild<T*>(QString::fromUtf8(name));
}

// Visible to the user: the widget and all its parents are shown.
bool shown(QWidget* w) { return w && w->isVisibleTo(w->window()) && w->isVisible(); }

class BackupViewTest : public ::testing::Test {
 protected:
  BackupViewTest() {
    settings = tessaly::Path::join(home.path(), ".local/share/Tessaly");
    env.executor = std::make_shared<InlineExecutor>();
    env.clock = clock;
    env.secrets = secrets;
    env.clipboard = clipboard;
    env.fileDialogs = dialogs;
  }

  std::unique_ptr<BackupModel> makeModel() {
    BackupModel::Services services;
    services.executor = env.executor;
    services.secrets = keyring ? keyring : secrets;
    services.clock = clock;
    services.service = kService;
    services.adapter = [this](BackupModel::DestinationPtr built, const DestinationConfig& config) {
      return adapter ? adapter(std::move(built), config) : built;
    };
    return std::make_unique<BackupModel>(settings, "alice", services);
  }

  std::unique_ptr<BackupView> makeView(BackupModel& model) {
    BackupAppFacts facts;
    facts.owners = [this] { return owners; };
    facts.destinationRoot = [this] { return root; };
    auto view = std::make_unique<BackupView>(facts, model, env);
    view->resize(760, 1100);
    view->show();
    QApplication::processEvents();
    return view;
  }

  // Alice's archive in <home>/Vorp, backed up to a folder at <home>/drive:
  // the model, and that destination.
  std::pair<std::unique_ptr<BackupModel>, DestinationConfig> backedUpToADrive() {
    root = tessaly::Path::join(home.path(), "Vorp");
    const std::string mine = tessaly::ArchiveLayout(root).storePath("alice");
    { tessaly::VorpStore store(mine); }
    const DestinationConfig config =
        folderDestination("F", Kind::localVolume, tessaly::Path::join(home.path(), "drive"));
    auto model = makeModel();
    model->createKey();
    model->confirmRecoveryKeySaved();
    model->addDestination(config, std::nullopt);
    model->backUp("alice", QString::fromStdString(mine), config);
    EXPECT_TRUE(model->lastError().isNull()) << model->lastError().toStdString();
    return {std::move(model), config};
  }

  void snap(QWidget& widget, const char* name) {
    QApplication::processEvents();
    test::saveScreenshot(widget, QString::fromUtf8(name));
  }

  tessaly::test::TempDir home;
  std::string settings;
  std::vector<std::string> owners{"alice"};
  std::string root = "/home/alice/.local/share/Tessaly/Vorp";
  std::shared_ptr<tessaly::SecretStoreInMemory> secrets = std::make_shared<tessaly::SecretStoreInMemory>();
  // The store the model talks to when set, else `secrets`.
  std::shared_ptr<tessaly::SecretStore> keyring;
  // Wraps every destination the models build, when set.
  BackupModel::DestinationAdapter adapter;
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
  std::shared_ptr<test::FakeClipboard> clipboard = std::make_shared<test::FakeClipboard>();
  std::shared_ptr<test::FakeFileDialogs> dialogs = std::make_shared<test::FakeFileDialogs>();
  AppEnvironment env;
};

TEST_F(BackupViewTest, KeySectionMovesFromCreateCardThroughThePanelToNothing) {
  auto model = makeModel();
  auto view = makeView(*model);
  auto* add = find<QPushButton>(*view, "addDestinationButton");
  ASSERT_TRUE(find<QWidget>(*view, "createKeyCard"));
  EXPECT_FALSE(add->isEnabled());
  EXPECT_EQ(add->toolTip(), "Save your recovery key first");
  EXPECT_TRUE(shown(find<QLabel>(*view, "noDestinationsLabel")));
  EXPECT_TRUE(shown(find<QLabel>(*view, "emptyNote")));
  snap(*view, "backup-fresh");

  QTest::mouseClick(find<QPushButton>(*view, "createKeyButton"), Qt::LeftButton);
  QApplication::processEvents();
  const QString phrase = model->pendingRecoveryPhrase();
  ASSERT_FALSE(phrase.isNull());
  auto* panel = find<RecoveryKeyPanel>(*view, "recoveryKeyPanel");
  ASSERT_TRUE(panel);
  EXPECT_FALSE(shown(find<QWidget>(*view, "createKeyCard")));
  EXPECT_EQ(find<QLabel>(*panel, "phraseLabel")->text(), phrase);
  snap(*view, "backup-recovery-panel");

  // Copy: exactly the phrase, marked secret; the label stays "Copied".
  clipboard->setText("earlier content", false);
  auto* copy = find<QPushButton>(*panel, "copyButton");
  QTest::mouseClick(copy, Qt::LeftButton);
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(clipboard->text(), phrase);
  EXPECT_TRUE(clipboard->copies.back().secret);
  EXPECT_EQ(copy->text(), "Copied");

  // Save: a cancelled dialog writes nothing and says nothing; a chosen path
  // gets the file, private.
  QTest::mouseClick(find<QPushButton>(*panel, "saveButton"), Qt::LeftButton);
  ASSERT_EQ(dialogs->requests.size(), 1u);
  EXPECT_EQ(dialogs->requests[0].path, "Penwold Recovery Key - alice.txt");
  EXPECT_TRUE(model->lastError().isNull());
  const std::string saved = tessaly::Path::join(home.path(), "Documents/key.txt");
  std::filesystem::create_directories(tessaly::Path::parent(saved));
  dialogs->answers.push_back(QString::fromStdString(saved));
  QTest::mouseClick(find<QPushButton>(*panel, "saveButton"), Qt::LeftButton);
  const std::string file = readAll(saved);
  EXPECT_NE(file.find("\n\n" + phrase.toStdString() + "\n\n"), std::string::npos);
  EXPECT_EQ(file.rfind("Penwold recovery key\nArchive: alice\nCreated ", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dialogs->saved, std::vector<QString>{QString::fromStdString(saved)});
  // A folder that does not exist: the error shows, the panel stays.
  dialogs->answers.push_back(QString::fromStdString(tessaly::Path::join(home.path(), "gone/key.txt")));
  QTest::mouseClick(find<QPushButton>(*panel, "saveButton"), Qt::LeftButton);
  EXPECT_TRUE(model->lastError().startsWith("Could not save the recovery key file: "));
  EXPECT_EQ(dialogs->saved.size(), 1u);  // the next dialog still starts where the key went
  EXPECT_TRUE(shown(find<QWidget>(*view, "problemBanner")));
  EXPECT_EQ(find<RecoveryKeyPanel>(*view, "recoveryKeyPanel"), panel);
  EXPECT_EQ(copy->text(), "Copied");  // the panel kept its state through the re-render
  snap(*view, "backup-recovery-save-failed");

  auto* box = find<QCheckBox>(*panel, "savedCheckBox");
  auto* next = find<QPushButton>(*panel, "continueButton");
  EXPECT_FALSE(next->isEnabled());
  box->click();
  EXPECT_TRUE(next->isEnabled());
  box->click();
  EXPECT_FALSE(next->isEnabled());
  box->click();
  QTest::mouseClick(next, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(model->pendingRecoveryPhrase().isNull());
  EXPECT_TRUE(model->recoveryConfirmed());
  EXPECT_FALSE(find<RecoveryKeyPanel>(*view, "recoveryKeyPanel"));
  EXPECT_FALSE(find<QWidget>(*view, "saveKeyCard"));
  EXPECT_TRUE(add->isEnabled());
  EXPECT_EQ(add->toolTip(), "Add a place to keep an encrypted copy");
  snap(*view, "backup-ready");
}

// The recovery key file passes the output guard: never into the archive's
// folders, never over a file this system stores; the guard's sentence shows.
TEST_F(BackupViewTest, TheRecoveryKeyFileNeverReplacesTheArchiveOrASourceList) {
  const std::string archive = tessaly::Path::join(home.path(), "Archive");
  const std::string store = tessaly::Path::join(archive, "alice/vorp.db");
  const std::string list = tessaly::Path::join(home.path(), "Documents/sources.json");
  tessaly::test::writeFile(store, "the store");
  tessaly::test::writeFile(list, "{\"sources\":[]}");
  auto model = makeModel();
  BackupAppFacts facts;
  facts.owners = [this] { return owners; };
  facts.destinationRoot = [archive] { return archive; };
  facts.outputArchive = [this, archive] { return tessaly::OutputGuard::Archive{archive, owners, {}}; };
  BackupView view(facts, *model, env);
  view.resize(760, 1100);
  view.show();
  QApplication::processEvents();
  QTest::mouseClick(find<QPushButton>(view, "createKeyButton"), Qt::LeftButton);
  QApplication::processEvents();
  auto* panel = find<RecoveryKeyPanel>(view, "recoveryKeyPanel");
  ASSERT_TRUE(panel);
  const std::string refusals[] = {
      "refusing to write " + store + ": it lies in the archive folder " + tessaly::Path::join(archive, "alice") +
          ", which only the archiving run writes; choose a path outside the archive",
      "refusing to write " + list +
          ": that file is a source list (sources.json), which is never replaced; choose another path",
  };
  const std::string targets[] = {store, list};
  for (size_t i = 0; i < 2; ++i) {
    dialogs->answers.push_back(QString::fromStdString(targets[i]));
    QTest::mouseClick(find<QPushButton>(*panel, "saveButton"), Qt::LeftButton);
    EXPECT_EQ(model->lastError().toStdString(), refusals[i]);
  }
  EXPECT_EQ(readAll(store), "the store");
  EXPECT_EQ(readAll(list), "{\"sources\":[]}");
  // Refused saves leave the next dialog where it was, never in the archive.
  EXPECT_TRUE(dialogs->saved.empty());
}

// Under "Do not create a new key until this is resolved." no key can be
// created; reading the keyring again, once it answers, brings the button
// back.
TEST_F(BackupViewTest, AKeyringThatCannotBeReadOffersNoNewKey) {
  secrets->failWith(tessaly::SecretStoreInMemory::Operation::read, tessaly::SecretStore::interactionNotAllowed,
                    "owner-key.alice");
  auto model = makeModel();
  auto view = makeView(*model);
  ASSERT_TRUE(model->keyReadFailed());
  ASSERT_TRUE(shown(find<QWidget>(*view, "createKeyCard")));
  auto* create = find<QPushButton>(*view, "createKeyButton");
  EXPECT_FALSE(create->isEnabled());
  EXPECT_FALSE(create->toolTip().isEmpty());
  EXPECT_TRUE(shown(find<QPushButton>(*view, "haveRecoveryKeyButton")));
  EXPECT_TRUE(shown(find<QWidget>(*view, "problemBanner")));
  EXPECT_TRUE(model->lastError().contains(QStringLiteral("Do not create a new key until this is resolved.")));
  EXPECT_FALSE(model->lastError().contains(QStringLiteral("OSStatus")));
  snap(*view, "backup-keyring-unreadable");
  QTest::mouseClick(create, Qt::LeftButton);
  EXPECT_EQ(secrets->items().count({kService, "owner-key.alice"}), 0u);

  // Unlocked: read again, and a key may be made.
  secrets->failWith(tessaly::SecretStoreInMemory::Operation::read, tessaly::SecretStore::success, "owner-key.alice");
  QTest::mouseClick(find<QPushButton>(*view, "readKeyringAgainButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(model->keyReadFailed());
  EXPECT_TRUE(model->lastError().isNull());  // no warning left against what is now allowed
  EXPECT_FALSE(shown(find<QWidget>(*view, "problemBanner")));
  EXPECT_TRUE(find<QPushButton>(*view, "createKeyButton")->isEnabled());
  EXPECT_EQ(find<QPushButton>(*view, "readKeyringAgainButton"), nullptr);
  snap(*view, "backup-keyring-read-again");
}

TEST_F(BackupViewTest, UnconfirmedKeyShowsTheSaveCardAndTheLegacyNote) {
  secrets->write(kService, "master-encryption-key", std::string(32, 'm'));
  auto model = makeModel();
  model->createKey();
  model->setOwner("bob");
  model->createKey();
  model->setOwner("alice");  // the staged phrase is gone with the switch
  auto view = makeView(*model);
  ASSERT_TRUE(shown(find<QWidget>(*view, "saveKeyCard")));
  EXPECT_TRUE(shown(find<QWidget>(*view, "legacyKeyNote")));
  EXPECT_FALSE(find<QPushButton>(*view, "addDestinationButton")->isEnabled());
  snap(*view, "backup-save-key-card");
  QTest::mouseClick(find<QPushButton>(*view, "showRecoveryKeyButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(find<RecoveryKeyPanel>(*view, "recoveryKeyPanel"));
  EXPECT_TRUE(shown(find<QWidget>(*view, "legacyKeyNote")));
}

// The sheet says what a restore does now: a key held here is never
// replaced, and a phrase is taken only where it opens the owner's backup
// wherever one lies.
TEST_F(BackupViewTest, RestoreSheetSaysAKeyHeldHereIsNeverReplaced) {
  auto model = makeModel();
  auto view = makeView(*model);
  QTest::mouseClick(find<QPushButton>(*view, "haveRecoveryKeyButton"), Qt::LeftButton);
  RestoreKeyView* sheet = view->restoreSheet();
  ASSERT_TRUE(sheet);
  QString shown;
  for (const QLabel* label : sheet->findChildren<QLabel*>()) shown += label->text() + "\n";
  EXPECT_TRUE(shown.contains(
      "Type the recovery key you saved for alice. Capitals, dashes and spaces do not matter. A key this computer "
      "already holds is never replaced: when it holds a different key for alice, or another person here holds this "
      "one, nothing changes and you are told why. Where a backup of alice's lies at one of your destinations, the "
      "phrase must open it: one that opens nothing there, such as a phrase belonging to a different person or one "
      "with a character wrong, is not taken, nor is any while a destination that may hold it cannot be reached. "
      "Where no destination holds a backup of alice's yet, nothing can check the phrase, so check the name on the "
      "paper first."))
      << shown.toStdString();
  // Every paragraph shows whole, within the sheet, at the height its text
  // needs at the sheet's width: the first one ends with the warning to
  // check the name on the paper.
  QApplication::processEvents();
  for (QLabel* label : sheet->findChildren<QLabel*>()) {
    SCOPED_TRACE(label->text().toStdString());
    const QRect at(label->mapTo(sheet, QPoint(0, 0)), label->size());
    EXPECT_TRUE(sheet->rect().contains(at)) << at.bottom() << " below " << sheet->height();
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  }
  snap(*sheet, "backup-restore-sheet-words");
  // A lost computer's backup is kept, and where is said.
  EXPECT_EQ(find<QLabel>(*sheet, "lostComputerNote")->text(),
            "If this computer takes the place of one that was lost, that computer's backup stays at the destination: "
            "this computer's first backup keeps it as alice/archives/<its archive's identity>/vorp.db beside its own "
            "copy (under alice/kept/ when a version that did not name archives made it) and says where.");
  QTest::mouseClick(find<QPushButton>(*sheet, "cancelButton"), Qt::LeftButton);
  QApplication::processEvents();
}

TEST_F(BackupViewTest, RestoreSheetAlwaysCloses) {
  auto model = makeModel();
  auto view = makeView(*model);
  const int writes = secrets->writeCount();
  QTest::mouseClick(find<QPushButton>(*view, "haveRecoveryKeyButton"), Qt::LeftButton);
  RestoreKeyView* sheet = view->restoreSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(secrets->writeCount(), writes);
  auto* edit = find<QPlainTextEdit>(*sheet, "phraseEdit");
  auto* restore = find<QPushButton>(*sheet, "restoreButton");
  EXPECT_FALSE(restore->isEnabled());
  QTest::keyClicks(edit, "   ");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_FALSE(restore->isEnabled());
  snap(*sheet, "backup-restore-sheet-empty");

  // Cancel calls nothing.
  QTest::mouseClick(find<QPushButton>(*sheet, "cancelButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(view->restoreSheet());
  EXPECT_EQ(secrets->writeCount(), writes);

  // A rejected phrase: the sheet closes and the error shows behind it.
  QTest::mouseClick(find<QPushButton>(*view, "haveRecoveryKeyButton"), Qt::LeftButton);
  sheet = view->restoreSheet();
  QTest::keyClicks(find<QPlainTextEdit>(*sheet, "phraseEdit"), "ABCD-EFGH");
  snap(*sheet, "backup-restore-sheet-typed");
  QTest::mouseClick(find<QPushButton>(*sheet, "restoreButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(view->restoreSheet());
  EXPECT_TRUE(model->lastError().startsWith("That recovery key was not accepted: "));
  EXPECT_TRUE(shown(find<QWidget>(*view, "problemBanner")));
  EXPECT_FALSE(model->hasKey());
  snap(*view, "backup-restore-rejected");

  // A good phrase with surrounding spaces: restored, confirmed, no panel.
  const std::string phrase = tessaly::VorpKeyMaterial::recoveryString(tessaly::VorpKeyMaterial::generate());
  QTest::mouseClick(find<QPushButton>(*view, "haveRecoveryKeyButton"), Qt::LeftButton);
  sheet = view->restoreSheet();
  QTest::keyClicks(find<QPlainTextEdit>(*sheet, "phraseEdit"), QString::fromStdString("  " + phrase + "  "));
  QTest::mouseClick(find<QPushButton>(*sheet, "restoreButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(view->restoreSheet());
  EXPECT_TRUE(model->hasKey());
  EXPECT_TRUE(model->recoveryConfirmed());
  EXPECT_FALSE(find<RecoveryKeyPanel>(*view, "recoveryKeyPanel"));
  EXPECT_TRUE(find<QPushButton>(*view, "addDestinationButton")->isEnabled());
  snap(*view, "backup-restored");
}

struct KindInput {
  Kind kind;
  std::vector<std::pair<const char*, const char*>> fields;
  DestinationConfig expected;  // id filled in from the model
  bool credentials;
};

TEST_F(BackupViewTest, AddSheetBuildsTheRightConfigurationForEveryKind) {
  auto model = makeModel();
  model->createKey();
  model->confirmRecoveryKeySaved();
  auto view = makeView(*model);
  QTest::mouseClick(find<QPushButton>(*view, "addDestinationButton"), Qt::LeftButton);
  AddDestinationView* sheet = view->addSheet();
  ASSERT_TRUE(sheet);
  QApplication::processEvents();
  // A fresh sheet: Cloudflare R2, its four rows and the keys note, "Add" off.
  EXPECT_EQ(find<QComboBox>(*sheet, "kindPicker")->currentText(), "Cloudflare R2");
  EXPECT_TRUE(shown(find<QLineEdit>(*sheet, "accountIDField")));
  EXPECT_FALSE(shown(find<QLineEdit>(*sheet, "regionField")));
  EXPECT_FALSE(shown(find<QLineEdit>(*sheet, "folderField")));
  EXPECT_FALSE(shown(find<QLabel>(*sheet, "warningLabel")));
  EXPECT_EQ(find<QLabel>(*sheet, "keychainNote")->text(), "Your keys are stored in the desktop keyring on this computer only.");
  EXPECT_FALSE(find<QPushButton>(*sheet, "addButton")->isEnabled());
  EXPECT_EQ(find<QLineEdit>(*sheet, "secretKeyField")->echoMode(), QLineEdit::Password);
  // Every kind this computer has a place for; no iCloud Drive folder here.
  auto* kinds = find<QComboBox>(*sheet, "kindPicker");
  EXPECT_EQ(kinds->count(), 7);
  EXPECT_EQ(kinds->findText(QStringLiteral("iCloud Drive")), -1);
  snap(*sheet, "backup-add-sheet-r2");
  QTest::mouseClick(find<QPushButton>(*sheet, "cancelButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(model->destinations().empty());

  const std::vector<KindInput> inputs = {
      {Kind::cloudflareR2,
       {{"accountIDField", "acct"}, {"bucketField", "b1"}, {"accessKeyIDField", "AK"}, {"secretKeyField", "SK"}},
       makeDestination("", Kind::cloudflareR2, "b1"),
       true},
      {Kind::awsS3,
       {{"regionField", "eu-west-1"}, {"bucketField", "b2"}, {"accessKeyIDField", "AK"}, {"secretKeyField", "SK"}},
       makeDestination("", Kind::awsS3, "b2", "eu-west-1"),
       true},
      {Kind::awsGlacierDeepArchive,
       {{"regionField", "us-east-1"}, {"bucketField", "b3"}, {"accessKeyIDField", "AK"}, {"secretKeyField", "SK"}},
       makeDestination("", Kind::awsGlacierDeepArchive, "b3", "us-east-1"),
       true},
      {Kind::backblazeB2,
       {{"regionField", "us-west-004"}, {"bucketField", "b4"}, {"accessKeyIDField", "AK"}, {"secretKeyField", "SK"}},
       makeDestination("", Kind::backblazeB2, "b4", "us-west-004"),
       true},
      {Kind::localVolume,
       {{"folderField", "/media/alice/Drive"}},
       folderDestination("", Kind::localVolume, "/media/alice/Drive"),
       false},
      {Kind::dropboxFolder, {{"folderField", " "}}, folderDestination("", Kind::dropboxFolder, " "), false},
      {Kind::googleDriveFolder, {}, folderDestination("", Kind::googleDriveFolder, "/home/alice/Google Drive"), false},
  };
  for (const KindInput& input : inputs) {
    const std::string name = DestinationKinds::displayName(input.kind);
    SCOPED_TRACE(name);
    QTest::mouseClick(find<QPushButton>(*view, "addDestinationButton"), Qt::LeftButton);
    sheet = view->addSheet();
    ASSERT_TRUE(sheet);
    auto* picker = find<QComboBox>(*sheet, "kindPicker");
    picker->setCurrentIndex(picker->findText(QString::fromStdString(name)));
    QApplication::processEvents();
    EXPECT_EQ(shown(find<QLabel>(*sheet, "warningLabel")), !input.credentials);
    EXPECT_EQ(shown(find<QLineEdit>(*sheet, "regionField")), DestinationKinds::usesRegion(input.kind));
    for (const auto& [field, value] : input.fields) QTest::keyClicks(find<QLineEdit>(*sheet, field), value);
    if (input.kind == Kind::googleDriveFolder) {
      EXPECT_FALSE(find<QPushButton>(*sheet, "addButton")->isEnabled());
      dialogs->answers.push_back(QStringLiteral("/home/alice/Google Drive"));
      QTest::mouseClick(find<QPushButton>(*sheet, "chooseButton"), Qt::LeftButton);
      EXPECT_EQ(find<QLineEdit>(*sheet, "folderField")->text(), "/home/alice/Google Drive");
    }
    if (input.kind == Kind::awsS3) snap(*sheet, "backup-add-sheet-aws");
    if (input.kind == Kind::dropboxFolder) snap(*sheet, "backup-add-sheet-dropbox");
    ASSERT_TRUE(find<QPushButton>(*sheet, "addButton")->isEnabled());
    QTest::mouseClick(find<QPushButton>(*sheet, "addButton"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(view->addSheet());
    DestinationConfig expected = input.expected;
    expected.id = model->destinations().back().id;
    EXPECT_EQ(expected.id.size(), 36u);
    EXPECT_EQ(model->destinations().back(), expected);
    const auto stored = model->keychain().credentials(expected.id);
    EXPECT_EQ(stored.has_value(), input.credentials);
    if (stored) {
      EXPECT_EQ(stored->secretAccessKey, "SK");
      EXPECT_EQ(stored->accountID.has_value(), input.kind == Kind::cloudflareR2);
    }
  }
  EXPECT_EQ(model->destinations().size(), 7u);
  snap(*view, "backup-seven-destinations");
}

TEST_F(BackupViewTest, RowsBannersProgressAndSharedStatus) {
  auto model = makeModel();
  model->createKey();
  model->confirmRecoveryKeySaved();
  const std::string vault = tessaly::Path::join(home.path(), "vault");
  const std::string drive = tessaly::Path::join(home.path(), "drive");
  DestinationConfig folder = folderDestination("F", Kind::localVolume, drive);
  folder.lastVerifiedAt = tessaly::TimePoint{1765432100.0 - 3600};
  DestinationConfig synced = folderDestination("S", Kind::dropboxFolder, vault);
  DestinationConfig cloud = makeDestination("C", Kind::backblazeB2, "family-archive", "us-west-004");
  model->addDestination(folder, std::nullopt);
  model->addDestination(synced, std::nullopt);
  model->addDestination(cloud, std::nullopt);  // no credentials: no protection note
  owners = {"alice", "bob", "carol"};
  auto view = makeView(*model);
  const auto rows = view->findChildren<QWidget*>(QStringLiteral("destinationRow"));
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(find<QLabel>(*rows[0], "kindSymbol")->property("symbolName"), "internaldrive");
  EXPECT_EQ(find<QLabel>(*rows[0], "kindSymbol")->property("symbolTint"), "orange");
  EXPECT_EQ(find<QLabel>(*rows[2], "kindSymbol")->property("symbolName"), "lock.shield");
  EXPECT_EQ(find<QLabel>(*rows[2], "kindSymbol")->property("symbolTint"), "green");
  EXPECT_TRUE(find<QLabel>(*rows[0], "protectionNote"));
  EXPECT_FALSE(find<QLabel>(*rows[2], "protectionNote"));
  EXPECT_EQ(find<QLabel>(*rows[1], "verifiedLabel")->text(), "Never verified");
  EXPECT_EQ(rows[1]->accessibleName(), "Dropbox folder destination, never verified");
  auto* menu = find<QMenu>(*rows[0], "backUpMenu");
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->actions()[0]->text(), "alice");
  EXPECT_TRUE(menu->actions()[1]->isSeparator());
  EXPECT_EQ(menu->actions()[2]->text(), "bob, carol: backed up from their own computer, with their own key");
  EXPECT_FALSE(menu->actions()[2]->isEnabled());
  snap(*view, "backup-destinations");

  // A connection test from the first row: the result banner and the stamp.
  QTest::mouseClick(find<QPushButton>(*rows[1], "testConnectionButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(model->lastResult().startsWith("Dropbox folder works. Wrote "));
  EXPECT_TRUE(shown(find<QWidget>(*view, "resultBanner")));
  EXPECT_TRUE(model->destinations()[1].lastTestedAt);
  EXPECT_FALSE(model->destinations()[1].lastVerifiedAt);
  EXPECT_TRUE(find<QLabel>(*view->findChildren<QWidget*>(QStringLiteral("destinationRow"))[1], "verifiedLabel")
                  ->text()
                  .startsWith("Never verified · Connection tested "));

  // Shared status from the second row shows on that row only.
  auto freshRows = [&] { return view->findChildren<QWidget*>(QStringLiteral("destinationRow")); };
  QTest::mouseClick(find<QPushButton>(*freshRows()[1], "sharedStatusButton"), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(model->hostHealth().size(), 3u);
  auto now = freshRows();
  EXPECT_FALSE(find<QWidget>(*now[0], "sharedStatusBlock"));
  EXPECT_TRUE(find<QWidget>(*now[1], "sharedStatusBlock"));
  EXPECT_FALSE(find<QWidget>(*now[2], "sharedStatusBlock"));

  // Both banners, result first, and a running upload's card.
  model->setLastError("Backup to Backblaze B2 failed: destination not configured: Backblaze B2 is missing its keys, "
                      "bucket, or region. Anything already uploaded is kept, so restarting resumes rather than "
                      "starting over.");
  QApplication::processEvents();
  auto* result = find<QWidget>(*view, "resultBanner");
  auto* problem = find<QWidget>(*view, "problemBanner");
  EXPECT_TRUE(shown(result) && shown(problem));
  EXPECT_LT(result->y(), problem->y());
  snap(*view, "backup-status-and-banners");

  // Disconnect removes the row at once.
  QTest::mouseClick(find<QPushButton>(*freshRows()[2], "disconnectButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(model->destinations().size(), 2u);
  EXPECT_EQ(freshRows().size(), 2);
}

// The shared status line of this computer's owner says whose archive the
// owner's record describes: another computer's archive of the same owner
// backed up last, so this computer's own last backup is shown beside it;
// once this computer backs up again the line is its own. On a folder and on
// an S3 server.
TEST_F(BackupViewTest, TheSharedStatusLineSaysWhoseArchiveItDescribes) {
  std::unique_ptr<tessaly::test::S3rverPeer> peer;
  tessaly::test::TempDir storage;
  std::vector<std::pair<DestinationConfig, std::optional<BackupModel::Credentials>>> places{
      {folderDestination("F", Kind::localVolume, tessaly::Path::join(home.path(), "drive")), std::nullopt}};
  // The S3 test peer where it is installed.
  if (!tessaly::test::S3rverPeer::unavailableReason()) {
    peer = std::make_unique<tessaly::test::S3rverPeer>(TESSALY_SOURCE_DIR, storage.path());
    adapter = [endpoint = peer->endpoint()](BackupModel::DestinationPtr built, const DestinationConfig&) {
      return test::toS3Peer(std::move(built), endpoint);
    };
    places.emplace_back(makeDestination("C", Kind::awsS3, "bucket", "us-east-1"),
                        AccessKeys("S3RVER", "S3RVER").withAccount("acct0123"));
  }
  root = tessaly::Path::join(home.path(), "Vorp");
  const std::string mine = tessaly::ArchiveLayout(root).storePath("alice");
  const std::string theirs = tessaly::Path::join(home.path(), "other/Vorp/alice/vorp.db");
  { tessaly::VorpStore store(mine); }
  { tessaly::VorpStore store(theirs); }
  const std::string mainSettings = settings;
  for (const auto& [config, credentials] : places) {
    SCOPED_TRACE(config.id);
    settings = tessaly::Path::join(mainSettings, config.id);
    auto model = makeModel();
    model->createKey();
    model->confirmRecoveryKeySaved();
    model->addDestination(config, credentials);
    model->backUp("alice", QString::fromStdString(mine), config);
    ASSERT_TRUE(model->lastError().isNull()) << model->lastError().toStdString();
    // The owner's other computer (the same key) backs up its own archive.
    settings = tessaly::Path::join(mainSettings, config.id + "-other");
    {
      auto other = makeModel();
      other->addDestination(config, credentials);
      other->backUp("alice", QString::fromStdString(theirs), config);
      ASSERT_TRUE(other->lastError().isNull()) << other->lastError().toStdString();
    }

    auto view = makeView(*model);
    const auto statusPieces = [&] {
      QApplication::processEvents();
      QStringList pieces;
      auto* block = find<QWidget>(*view->findChildren<QWidget*>(QStringLiteral("destinationRow"))[0],
                                  "sharedStatusBlock");
      if (!block) return pieces;
      for (const QLabel* piece : block->findChildren<QLabel*>(QStringLiteral("statusPiece")))
        pieces << piece->text();
      if (const auto* own = block->findChild<QLabel*>(QStringLiteral("statusThisComputer"))) pieces << own->text();
      return pieces;
    };
    QTest::mouseClick(find<QPushButton>(*view->findChildren<QWidget*>(QStringLiteral("destinationRow"))[0],
                                        "sharedStatusButton"),
                      Qt::LeftButton);
    QStringList pieces = statusPieces();
    ASSERT_EQ(pieces.size(), 5) << pieces.join(" · ").toStdString();
    EXPECT_EQ(pieces[0], "another computer's archive");
    EXPECT_EQ(pieces[1], "last run ok");
    EXPECT_EQ(pieces[4], "this computer's last backup here: " +
                             Formatters::abbreviatedDateTime(*model->destinations()[0].lastVerifiedAt));
    // The line stays within the screen's width.
    for (const QScrollBar* bar : view->findChildren<QScrollBar*>())
      EXPECT_FALSE(bar->orientation() == Qt::Horizontal && bar->isVisible());
    snap(*view,
         config.id == "F" ? "backup-shared-status-another-computer" : "backup-shared-status-another-computer-s3");

    model->backUp("alice", QString::fromStdString(mine), config);
    ASSERT_TRUE(model->lastError().isNull()) << model->lastError().toStdString();
    QTest::mouseClick(find<QPushButton>(*view->findChildren<QWidget*>(QStringLiteral("destinationRow"))[0],
                                        "sharedStatusButton"),
                      Qt::LeftButton);
    pieces = statusPieces();
    ASSERT_EQ(pieces.size(), 4) << pieces.join(" · ").toStdString();
    EXPECT_EQ(pieces[0], "this computer's archive");
    EXPECT_EQ(pieces[1], "last run ok");
  }
}

// A row shows the protection note the model read in the background: drawing
// the rows, however often, never calls the keyring.
TEST_F(BackupViewTest, ARowShowsItsProtectionNoteWithoutTouchingTheKeyring) {
  auto gated = std::make_shared<test::GatedSecretStore>(secrets);
  keyring = gated;
  env.executor = std::make_shared<ThreadPoolExecutor>();
  const DestinationConfig folder = folderDestination("F", Kind::localVolume, tessaly::Path::join(home.path(), "drive"));
  const DestinationConfig cloud = makeDestination("C", Kind::backblazeB2, "family-archive", "us-west-004");
  const DestinationConfig bare = makeDestination("B", Kind::backblazeB2, "other", "us-west-004");
  tessaly::VorpKeychain(kService, secrets).setCredentials(AccessKeys("key", "secret"), cloud.id);
  auto model = makeModel();
  for (const DestinationConfig& config : {folder, cloud, bare}) model->addDestination(config, std::nullopt);
  auto view = makeView(*model);
  auto rows = [&] { return view->findChildren<QWidget*>(QStringLiteral("destinationRow")); };
  ASSERT_EQ(rows().size(), 3);
  EXPECT_FALSE(find<QLabel>(*rows()[1], "protectionNote"));  // not read yet
  gated->gate.open();
  while (model->protectionNotes().size() < 2) QApplication::processEvents(QEventLoop::AllEvents, 20);
  QApplication::processEvents();
  EXPECT_TRUE(find<QLabel>(*rows()[0], "protectionNote"));
  EXPECT_TRUE(find<QLabel>(*rows()[1], "protectionNote"));
  EXPECT_FALSE(find<QLabel>(*rows()[2], "protectionNote"));
  for (int i = 0; i < 3; ++i) {
    model->setLastError(QString::number(i));  // each change draws the rows again
    QApplication::processEvents();
  }
  EXPECT_EQ(rows().size(), 3);
  EXPECT_EQ(gated->mainThreadCalls, 0);  // not even the first read of the key state
}

// A key operation waits for the keyring in the background; meanwhile the
// screen says what is being done.
TEST_F(BackupViewTest, AKeyOperationShowsWhatItDoesUntilTheKeyringAnswers) {
  auto manual = std::make_shared<ManualExecutor>();
  env.executor = manual;
  auto model = makeModel();
  auto view = makeView(*model);
  // Until the keyring has first answered, no key card says anything.
  EXPECT_FALSE(shown(find<QWidget>(*view, "keySection")));
  EXPECT_FALSE(find<QPushButton>(*view, "createKeyButton"));
  manual->runAll();
  QApplication::processEvents();
  QTest::mouseClick(find<QPushButton>(*view, "createKeyButton"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(shown(find<QWidget>(*view, "progressCard")));
  EXPECT_EQ(find<QLabel>(*view, "progressText")->text(), "Creating the encryption key…");
  snap(*view, "backup-creating-key");
  manual->runAll();
  QApplication::processEvents();
  EXPECT_FALSE(shown(find<QWidget>(*view, "progressCard")));
  EXPECT_FALSE(model->pendingRecoveryPhrase().isNull());
}

// A destination with credentials is listed once the keyring has stored
// them; meanwhile the screen says it is being saved.
TEST_F(BackupViewTest, ADestinationBeingSavedShowsSoUntilTheKeyringAnswers) {
  auto manual = std::make_shared<ManualExecutor>();
  env.executor = manual;
  auto model = makeModel();
  model->createKey();
  manual->runAll();
  model->confirmRecoveryKeySaved();
  manual->runAll();
  auto view = makeView(*model);
  model->addDestination(makeDestination("C", Kind::backblazeB2, "family-archive", "us-west-004"), AccessKeys("k", "s"));
  QApplication::processEvents();
  EXPECT_TRUE(shown(find<QWidget>(*view, "progressCard")));
  EXPECT_EQ(find<QLabel>(*view, "progressText")->text(), "Saving the destination…");
  EXPECT_TRUE(view->findChildren<QWidget*>(QStringLiteral("destinationRow")).isEmpty());
  snap(*view, "backup-saving-destination");
  manual->runAll();
  QApplication::processEvents();
  EXPECT_FALSE(shown(find<QWidget>(*view, "progressCard")));
  const auto rows = view->findChildren<QWidget*>(QStringLiteral("destinationRow"));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_TRUE(find<QLabel>(*rows[0], "protectionNote"));
}

TEST_F(BackupViewTest, BusyDisablesThreeControlsOnEveryRowAndShowsProgress) {
  auto manual = std::make_shared<ManualExecutor>();
  env.executor = manual;
  auto model = makeModel();
  model->createKey();
  manual->runAll();  // the key operations run as jobs
  model->confirmRecoveryKeySaved();
  manual->runAll();
  const std::string drive = tessaly::Path::join(home.path(), "drive");
  model->addDestination(folderDestination("F", Kind::localVolume, drive), std::nullopt);
  model->addDestination(folderDestination("G", Kind::googleDriveFolder, drive), std::nullopt);
  manual->runAll();  // the protection notes
  root = tessaly::Path::join(home.path(), "Vorp");
  const std::string vorp = tessaly::Path::join(root, "alice/vorp.db");
  tessaly::test::writeFile(vorp, "");
  auto view = makeView(*model);
  auto rows = view->findChildren<QWidget*>(QStringLiteral("destinationRow"));
  // Choosing this Mac's owner from the menu starts the backup.
  find<QMenu>(*rows[0], "backUpMenu")->actions()[0]->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(model->isBusy());
  EXPECT_EQ(model->progressText(), "Preparing…");
  EXPECT_TRUE(shown(find<QWidget>(*view, "progressCard")));
  EXPECT_TRUE(find<QPushButton>(*view, "addDestinationButton")->isEnabled());
  rows = view->findChildren<QWidget*>(QStringLiteral("destinationRow"));
  for (QWidget* row : rows) {
    EXPECT_FALSE(find<QPushButton>(*row, "testConnectionButton")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(*row, "backUpButton")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(*row, "sharedStatusButton")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(*row, "disconnectButton")->isEnabled());
  }
  snap(*view, "backup-busy-progress");
  manual->runAll();
  QApplication::processEvents();
  EXPECT_FALSE(model->isBusy());
  EXPECT_FALSE(shown(find<QWidget>(*view, "progressCard")));
}

// The screen left open while the one copy ages past the window: the
// verdict stops calling it current without a redraw asked for.
TEST_F(BackupViewTest, ACopyThatAgesPastTheWindowIsNoLongerCurrentOnAScreenLeftOpen) {
  auto model = makeModel();
  DestinationConfig cloud = makeDestination("C", Kind::backblazeB2, "family-archive", "us-west-004");
  cloud.lastVerifiedAt = tessaly::TimePoint{clock->value.secondsSince1970 - 29.5 * 86400};
  model->addDestination(cloud, std::nullopt);
  auto view = makeView(*model);
  auto* verdict = find<QLabel>(*view, "verdictLabel");
  ASSERT_TRUE(verdict);
  const QString current = verdict->text();
  ASSERT_TRUE(current.startsWith("1 current copy")) << current.toStdString();

  clock->value = tessaly::TimePoint{clock->value.secondsSince1970 + 86400};
  auto* ticker = view->findChild<QTimer*>(QStringLiteral("agoTicker"));
  ASSERT_TRUE(ticker);
  EXPECT_TRUE(ticker->isActive());
  QMetaObject::invokeMethod(ticker, "timeout");
  QApplication::processEvents();
  verdict = find<QLabel>(*view, "verdictLabel");
  ASSERT_TRUE(verdict);
  EXPECT_FALSE(verdict->text().contains("current cop")) << verdict->text().toStdString();
}

// The screen left open overnight: whether the destination still holds
// this archive's copy is asked again, so a copy removed meanwhile stops
// being shown current without the screen being opened again.
TEST_F(BackupViewTest, AScreenLeftOpenAsksAgainWhetherItsCopyIsStillThere) {
  auto [model, config] = backedUpToADrive();
  ASSERT_TRUE(model->lastError().isNull());
  const std::string drive = tessaly::Path::join(home.path(), "drive");
  auto view = makeView(*model);
  ASSERT_TRUE(find<QLabel>(*view, "verdictLabel")->text().startsWith("1 current copy"))
      << find<QLabel>(*view, "verdictLabel")->text().toStdString();

  // Emptied while the screen stays open; the drive itself is still there.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive))
    if (entry.is_regular_file()) std::filesystem::remove(entry.path());
  auto* ticker = view->findChild<QTimer*>(QStringLiteral("copyCheckTicker"));
  ASSERT_TRUE(ticker);
  EXPECT_TRUE(ticker->isActive());
  QMetaObject::invokeMethod(ticker, "timeout");
  QApplication::processEvents();
  const QString verdict = find<QLabel>(*view, "verdictLabel")->text();
  EXPECT_FALSE(verdict.contains("current cop")) << verdict.toStdString();
  ASSERT_EQ(model->copyNotes().count(config.id), 1u);
  EXPECT_NE(model->copyNotes().at(config.id).find("was removed"), std::string::npos)
      << model->copyNotes().at(config.id);
  view->hide();
  EXPECT_FALSE(ticker->isActive());
}

// The window put away overnight (minimized, or the screen otherwise
// hidden) and brought back in the morning: the copy removed meanwhile must
// not be shown current when the screen is shown again.
TEST_F(BackupViewTest, AScreenShownAgainAsksAgainWhetherItsCopyIsStillThere) {
  auto [model, config] = backedUpToADrive();
  ASSERT_TRUE(model->lastError().isNull());
  const std::string drive = tessaly::Path::join(home.path(), "drive");
  auto view = makeView(*model);
  ASSERT_TRUE(find<QLabel>(*view, "verdictLabel")->text().startsWith("1 current copy"))
      << find<QLabel>(*view, "verdictLabel")->text().toStdString();

  auto* ticker = view->findChild<QTimer*>(QStringLiteral("copyCheckTicker"));
  ASSERT_TRUE(ticker);
  view->showMinimized();
  QApplication::processEvents();
  EXPECT_FALSE(ticker->isActive());  // put away: nothing asks meanwhile
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive))
    if (entry.is_regular_file()) std::filesystem::remove(entry.path());
  view->showNormal();
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_TRUE(ticker->isActive());
  const QString verdict = find<QLabel>(*view, "verdictLabel")->text();
  EXPECT_FALSE(verdict.contains("current cop")) << verdict.toStdString();
  EXPECT_EQ(model->copyNotes().count(config.id), 1u);
}

// The archive folder chosen since the backup holds another archive of the
// owner's (a new one, started there), which no destination was ever given:
// the destination's copy is the other archive's, and is no current copy of
// this one.
TEST_F(BackupViewTest, AnArchiveNeverBackedUpIsNotShownAsHavingACurrentCopy) {
  auto [model, config] = backedUpToADrive();
  ASSERT_TRUE(model->lastError().isNull());

  // Another folder, with an archive of its own that was never backed up.
  root = tessaly::Path::join(home.path(), "Elsewhere");
  { tessaly::VorpStore store(tessaly::ArchiveLayout(root).storePath("alice")); }
  auto view = makeView(*model);
  QApplication::processEvents();
  const QString verdict = find<QLabel>(*view, "verdictLabel")->text();
  EXPECT_FALSE(verdict.contains("current cop")) << verdict.toStdString();
}

// The screen open on an owner whose archive is backed up, then switched to
// another owner of the household whose archive was never backed up there:
// the destination's copy is the first owner's, and the row says so of the
// second's at once, without the screen being opened again.
TEST_F(BackupViewTest, SwitchingToAnOwnerNeverBackedUpThereShowsNoCurrentCopy) {
  root = tessaly::Path::join(home.path(), "Vorp");
  owners = {"alice", "bob"};
  const tessaly::ArchiveLayout layout(root);
  { tessaly::VorpStore store(layout.storePath("alice")); }
  { tessaly::VorpStore store(layout.storePath("bob")); }
  const std::string drive = tessaly::Path::join(home.path(), "drive");
  const DestinationConfig config = folderDestination("F", Kind::localVolume, drive);
  auto model = makeModel();
  model->setOwner("bob");
  model->createKey();
  model->confirmRecoveryKeySaved();
  model->setOwner("alice");
  model->createKey();
  model->confirmRecoveryKeySaved();
  model->addDestination(config, std::nullopt);
  model->backUp("alice", QString::fromStdString(layout.storePath("alice")), config);
  ASSERT_TRUE(model->lastError().isNull()) << model->lastError().toStdString();
  auto view = makeView(*model);
  ASSERT_TRUE(find<QLabel>(*view, "verdictLabel")->text().startsWith("1 current copy"))
      << find<QLabel>(*view, "verdictLabel")->text().toStdString();
  EXPECT_FALSE(view->findChild<QLabel*>(QStringLiteral("copyLostLabel")));

  model->setOwner("bob");
  QApplication::processEvents();
  QApplication::processEvents();
  const QString verdict = find<QLabel>(*view, "verdictLabel")->text();
  EXPECT_FALSE(verdict.contains("current cop")) << verdict.toStdString();
  const auto* note = view->findChild<QLabel*>(QStringLiteral("copyLostLabel"));
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text().toStdString(),
            "On " + DestinationKinds::displayName(Kind::localVolume) + ", this archive has no copy yet: back it up there.");
  snap(*view, "backup-no-copy-yet");

  // Back to the owner whose copy lies there: current again.
  model->setOwner("alice");
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_TRUE(find<QLabel>(*view, "verdictLabel")->text().startsWith("1 current copy"))
      << find<QLabel>(*view, "verdictLabel")->text().toStdString();
}

}  // namespace
}  // namespace penwold
