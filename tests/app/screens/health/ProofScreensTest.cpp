// The export sheet, the tamper-evidence box and the sealed-exports box over a
// real archive in a temporary home, with the seal server up or down.
#include <QButtonGroup>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/screens/export/ExportConversationView.h"
#include "proof/ManifestHistory.h"
#include "app/model/SealServerAnchorQueue.h"
#include "app/screens/health/ManifestPanel.h"
#include "app/screens/health/SealedExportsPanel.h"
#include "app/screens/health/SealedExportsViewModel.h"
#include "app/widgets/SymbolLabel.h"
#include "app/support/AppModelFixture.h"
#include "app/support/FakeClipboard.h"
#include "app/support/FakeFileDialogs.h"
#include "app/support/Screenshot.h"
#include "common/Path.h"
#include "proof/SealAnchorClient.h"
#include "proof/Sealer.h"
#include "proof/VorpManifest.h"
#include "settings/SourceRegistry.h"
#include "support/SealServerDouble.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using tessaly::VorpStore;
using test::settle;

constexpr double t0 = 1'700'000'000;

class ProofScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs = std::make_shared<test::FakeFileDialogs>();
    clipboard = std::make_shared<test::FakeClipboard>();
  }

  void registerOwners(const std::vector<std::string>& owners) {
    std::vector<tessaly::Source> sources;
    for (const std::string& owner : owners) {
      tessaly::Source s;
      s.id = "src-" + owner;
      s.owner = owner;
      s.path = home.messages;
      s.format = tessaly::SourceFormat::liveChatDB;
      sources.push_back(s);
    }
    std::filesystem::create_directories(home.settings);
    tessaly::SourceRegistry(home.setting("sources.json"), sources).save();
  }

  std::string storeFile(const std::string& owner) { return tessaly::Path::join(home.defaultRoot, owner + "/vorp.db"); }

  // Five messages in the chat "Book/club: 2024" and one with +15550001.
  void makeArchive(const std::string& owner) {
    VorpStore store(storeFile(owner));
    std::vector<tessaly::VorpMessage> batch;
    for (int i = 0; i < 5; ++i) {
      auto m = tessaly::test::message(owner + "-b" + std::to_string(i), owner, {"mac"}, "chapter " + std::to_string(i),
                                      t0 + i * 60.0);
      m.chatDisplayName = "Book/club: 2024";
      m.handle = "+1555000" + std::to_string(i);
      batch.push_back(m);
    }
    auto one = tessaly::test::message(owner + "-solo", owner, {"mac"}, "hello", t0);
    one.handle = "+15550001";
    batch.push_back(one);
    store.mergeBatch(batch);
    store.rebuildSearchIndex();
  }

  std::unique_ptr<AppModel> makeModel() {
    AppEnvironment env = home.environment();
    env.fileDialogs = dialogs;
    env.clipboard = clipboard;
    auto model = std::make_unique<AppModel>(env, home.hooks());
    settle();
    return model;
  }

  VorpStore::ConversationSummary bookClub() { return {"Book/club: 2024", "Book/club: 2024", 5, {}, {}}; }

  template <typename T>
  T* find(QWidget& view, const QString& name) {
    T* w = view.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  QString textOf(QWidget& view, const QString& name) { return find<QLabel>(view, name)->text(); }
  void click(QWidget& view, const QString& name) {
    auto* b = find<QPushButton>(view, name);
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
    settle();
  }

  test::AppModelHome home;
  tessaly::test::TempDir out;
  std::shared_ptr<test::FakeFileDialogs> dialogs;
  std::shared_ptr<test::FakeClipboard> clipboard;
};

TEST_F(ProofScreensTest, ExportSheetChoosingCancellingAndFailing) {
  makeArchive("ann");
  auto model = makeModel();
  ExportConversationView sheet(model->proof(), model->reading(), model->environment(), "ann", bookClub());
  sheet.show();
  EXPECT_EQ(sheet.format(), tessaly::ExportFormat::pdf);
  EXPECT_TRUE(find<QPushButton>(sheet, "format_pdf")->isChecked());
  // Only the chosen segment looks chosen: none is a default button (drawn
  // as if pressed once it has focus), and the focus starts on the chosen one.
  for (const char* name : {"format_json", "format_csv", "format_pdf"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(find<QPushButton>(sheet, name)->autoDefault());
    EXPECT_FALSE(find<QPushButton>(sheet, name)->isDefault());
  }
  EXPECT_EQ(sheet.focusWidget(), find<QPushButton>(sheet, "format_pdf"));
  EXPECT_EQ(textOf(sheet, "formatDescription"),
            "One thread: sender, handle, time, text and attachment names, with page numbers.");
  EXPECT_EQ(textOf(sheet, "conversationName"), "Book/club: 2024");
  EXPECT_EQ(sheet.findChild<QLabel*>("conversationHandle"), nullptr);  // unresolved
  EXPECT_EQ(textOf(sheet, "messageCount"), "5 messages");
  EXPECT_EQ(find<QPushButton>(sheet, "exportButton")->text(), "Export…");
  test::saveScreenshot(sheet, "export-choosing-pdf");
  QTest::mouseClick(find<QPushButton>(sheet, "format_csv"), Qt::LeftButton);
  EXPECT_EQ(sheet.format(), tessaly::ExportFormat::csv);
  EXPECT_TRUE(textOf(sheet, "formatDescription").startsWith("Every message with guid"));
  test::saveScreenshot(sheet, "export-choosing-csv");

  // A cancelled save dialog changes nothing; the name proposed follows the
  // format chosen at the press.
  click(sheet, "exportButton");
  ASSERT_EQ(dialogs->requests.size(), 1u);
  EXPECT_EQ(dialogs->requests[0].path, "Book-club- 2024.csv");
  // The dialog keeps its own title; the note is its message.
  EXPECT_EQ(dialogs->requests[0].title, "");
  EXPECT_EQ(dialogs->requests[0].message, "A seal file (.qxseal.json) is written beside the export.");
  EXPECT_FALSE(sheet.problem());
  EXPECT_FALSE(sheet.isExporting());
  EXPECT_TRUE(find<QPushButton>(sheet, "exportButton")->isEnabled());

  // A conversation the archive does not hold: the core's text in red, the
  // picker stays for another attempt.
  ExportConversationView missing(model->proof(), model->reading(), model->environment(), "ann",
                                 {"nobody", "nobody", 1, {}, {}});
  missing.show();
  EXPECT_EQ(textOf(missing, "messageCount"), "1 message");
  dialogs->answers.push_back(QString::fromStdString(out.file("nobody.pdf")));
  click(missing, "exportButton");
  ASSERT_TRUE(missing.problem());
  EXPECT_EQ(*missing.problem(), "No conversation \"nobody\" in this archive.");
  EXPECT_TRUE(find<QLabel>(missing, "problem")->isVisible());
  EXPECT_TRUE(find<QWidget>(missing, "format_pdf")->isVisible());
  test::saveScreenshot(missing, "export-failed");
  // The problem stays while the dialog is open and cancelled...
  click(missing, "exportButton");
  EXPECT_TRUE(missing.problem());

  // A folder typed into the dialog that is not there: said at once, in
  // plain words, and nothing is written.
  const std::string gone = out.file("not made yet");
  dialogs->answers.push_back(QString::fromStdString(gone + "/Book-club- 2024.pdf"));
  click(sheet, "exportButton");
  ASSERT_TRUE(sheet.problem());
  EXPECT_EQ(sheet.problem()->toStdString(), "The folder \"" + gone +
                                                "\" does not exist, so nothing was exported. Choose a folder that "
                                                "exists, or create this one first.");
  EXPECT_FALSE(sheet.isExporting());
  EXPECT_TRUE(find<QPushButton>(sheet, "exportButton")->isEnabled());
  EXPECT_FALSE(std::filesystem::exists(gone));
  test::saveScreenshot(sheet, "export-folder-missing");
}

// An export the output guard refuses (the dialog pointed into the archive's
// folder) is not where the next save dialog starts; a written one is.
TEST_F(ProofScreensTest, OnlyAWrittenExportMovesWhereTheNextSaveStarts) {
  makeArchive("ann");
  auto model = makeModel();
  ExportConversationView refused(model->proof(), model->reading(), model->environment(), "ann", bookClub());
  refused.show();
  const std::string inside = tessaly::Path::join(home.defaultRoot, "ann/book.pdf");
  dialogs->answers.push_back(QString::fromStdString(inside));
  click(refused, "exportButton");
  ASSERT_TRUE(refused.problem());
  EXPECT_TRUE(refused.problem()->startsWith(QString::fromStdString("refusing to write " + inside)))
      << refused.problem()->toStdString();
  EXPECT_TRUE(dialogs->saved.empty());

  ExportConversationView written(model->proof(), model->reading(), model->environment(), "ann", bookClub());
  written.show();
  const std::string path = out.file("book.pdf");
  dialogs->answers.push_back(QString::fromStdString(path));
  click(written, "exportButton");
  ASSERT_TRUE(written.result()) << written.problem().value_or("").toStdString();
  EXPECT_EQ(dialogs->saved, std::vector<QString>{QString::fromStdString(path)});
}

TEST_F(ProofScreensTest, ExportWritesEveryFormatWithItsSeal) {
  makeArchive("ann");
  auto model = makeModel();
  for (tessaly::ExportFormat format : tessaly::ExportFormats::allCases) {
    ExportConversationView sheet(model->proof(), model->reading(), model->environment(), "ann", bookClub());
    sheet.show();
    sheet.setFormat(format);
    const std::string path = out.file("book." + tessaly::ExportFormats::fileExtension(format));
    dialogs->answers.push_back(QString::fromStdString(path));
    click(sheet, "exportButton");
    ASSERT_TRUE(sheet.result()) << sheet.problem().value_or("").toStdString();
    EXPECT_TRUE(std::filesystem::exists(path + ".qxseal.json"));
    // The hash shown is that of the file on disk, all 64 digits.
    const std::string sum = tessaly::test::runCommand("sha256sum '" + path + "'").substr(0, 64);
    EXPECT_EQ(textOf(sheet, "sha256"), QString::fromStdString("sha256 " + sum));
    EXPECT_EQ(textOf(sheet, "exportPath"), QString::fromStdString(path));
    EXPECT_EQ(textOf(sheet, "sealPath"), QString::fromStdString("Seal: " + path + ".qxseal.json"));
    EXPECT_EQ(find<SymbolLabel>(sheet, "anchorLine")->text(), "Anchored 2026-12-14T10:00:00Z");
    // No manifest: nothing was withheld, and nothing is said of it.
    EXPECT_FALSE(find<QWidget>(sheet, "manifestHeadLine")->isVisible());
    EXPECT_FALSE(find<QWidget>(sheet, "exportButton")->isVisible());
    EXPECT_TRUE(find<QWidget>(sheet, "doneButton")->isVisible());
    test::saveScreenshot(sheet,
                         "export-done-anchored-" + QString::fromStdString(tessaly::ExportFormats::rawValue(format)));
    click(sheet, "doneButton");
    EXPECT_FALSE(sheet.isVisible());
  }
}

// Two groups of one name are one conversation: the finished sheet names both
// chats; the export of one chat shows no such line.
TEST_F(ProofScreensTest, TheSheetNamesEveryChatOfAnExportOfMoreThanOne) {
  makeArchive("ann");
  {
    VorpStore store(storeFile("ann"));
    std::vector<tessaly::VorpMessage> batch;
    for (int i = 0; i < 3; ++i) {
      auto m = tessaly::test::message("ann-f" + std::to_string(i), "ann", {"mac"}, "hi", t0 + i);
      m.chatDisplayName = "Family";
      m.chatIdentifier = i == 2 ? "chat222" : "chat111";
      batch.push_back(m);
    }
    store.mergeBatch(batch);
  }
  auto model = makeModel();
  for (const auto& [conversation, chats] :
       std::vector<std::pair<VorpStore::ConversationSummary, QString>>{
           {{"Family", "Family", 3, {}, {}}, "Chats under this key: chat111 (2 messages), chat222 (1 message)"},
           {bookClub(), ""}}) {
    ExportConversationView sheet(model->proof(), model->reading(), model->environment(), "ann", conversation);
    sheet.show();
    dialogs->answers.push_back(QString::fromStdString(out.file(conversation.key == "Family" ? "family.pdf" : "book.pdf")));
    click(sheet, "exportButton");
    ASSERT_TRUE(sheet.result()) << sheet.problem().value_or("").toStdString();
    EXPECT_EQ(textOf(sheet, "chats"), chats);
    EXPECT_EQ(find<QLabel>(sheet, "chats")->isVisible(), !chats.isEmpty());
    if (!chats.isEmpty()) test::saveScreenshot(sheet, "export-done-two-chats");
  }
}

// A group renamed between two runs is under two keys: the finished sheet of
// an export of either names the other with its count.
TEST_F(ProofScreensTest, TheSheetNamesTheOtherKeyOfARenamedGroup) {
  makeArchive("ann");
  {
    VorpStore store(storeFile("ann"));
    std::vector<tessaly::VorpMessage> batch;
    for (int i = 0; i < 5; ++i) {
      auto m = tessaly::test::message("ann-r" + std::to_string(i), "ann", {"mac"}, "hi", t0 + i);
      m.chatDisplayName = i < 3 ? "Group 0" : "Family";
      m.chatIdentifier = "chat444";
      batch.push_back(m);
    }
    store.mergeBatch(batch);
  }
  auto model = makeModel();
  ExportConversationView sheet(model->proof(), model->reading(), model->environment(), "ann",
                               {"Family", "Family", 2, {}, {}});
  sheet.show();
  dialogs->answers.push_back(QString::fromStdString(out.file("family.pdf")));
  click(sheet, "exportButton");
  ASSERT_TRUE(sheet.result()) << sheet.problem().value_or("").toStdString();
  EXPECT_EQ(textOf(sheet, "chats"), "Other keys of the same chat: Group 0 (3 messages)");
  EXPECT_TRUE(find<QLabel>(sheet, "chats")->isVisible());
  test::saveScreenshot(sheet, "export-done-renamed-group");
}

// A build that names no seal server never promises an anchor: the sheet says
// the seal has none and none will come, and both the sheet and the
// sealed-exports box say what a seal without an anchor proves.
TEST_F(ProofScreensTest, WithoutASealServerNoAnchorIsPromised) {
  makeArchive("ann");
  home.anchors->setNamesNoSealServer();
  auto model = makeModel();
  const QString unanchored = QString::fromUtf8(tessaly::Sealer::unanchoredCopy.data(),
                                               static_cast<int>(tessaly::Sealer::unanchoredCopy.size()));
  SealedExportsPanel panel(model->proof());
  EXPECT_EQ(textOf(panel, "honestyCopy"), unanchored);

  ExportConversationView sheet(model->proof(), model->reading(), model->environment(), "ann", bookClub());
  sheet.show();
  EXPECT_EQ(textOf(sheet, "honestyCopy"), unanchored);
  dialogs->answers.push_back(QString::fromStdString(out.file("book.pdf")));
  click(sheet, "exportButton");
  ASSERT_TRUE(sheet.result());
  EXPECT_EQ(find<SymbolLabel>(sheet, "anchorLine")->text(), "Not anchored");
  EXPECT_EQ(textOf(sheet, "anchorDetail"),
            "This build names no seal server, so the seal has no anchor and none will be added. The seal is "
            "complete on disk.");
  EXPECT_FALSE(textOf(sheet, "anchorDetail").contains("retried"));
  EXPECT_EQ(textOf(sheet, "honestyCopy"), unanchored);
}

// The program's own queue (the seal server the build names): with no server
// named, or none whose receipts the build can check, Health's sealed-exports
// box says what the export sheet says a seal proves, and of a seal left
// without an anchor that none will be added, with no retry promised or
// offered; with a server and its key, both promise the anchor.
TEST_F(ProofScreensTest, TheProgramsQueueChoosesHealthsWordsAsTheExportSheetDoes) {
  makeArchive("ann");
  const auto copyOf = [](std::string_view copy) {
    return QString::fromUtf8(copy.data(), static_cast<int>(copy.size()));
  };
  const tessaly::Ed25519PublicKey key = tessaly::test::SealServerDouble().publicKey();
  struct Case {
    std::string base;
    std::optional<tessaly::Ed25519PublicKey> key;  // none: the build's, which test builds leave empty
    bool anchors;
  };
  for (const Case& c : {Case{"", std::nullopt, false}, Case{"https://seal.invalid", std::nullopt, false},
                        Case{"https://seal.invalid", key, true}}) {
    SCOPED_TRACE(c.base + (c.key ? " with a key" : ""));
    AppModel::Hooks hooks = home.hooks();
    hooks.anchorQueue = [c](const std::string& configDir) -> std::shared_ptr<ProofModel::AnchorQueue> {
      return std::make_shared<SealServerAnchorQueue>(
          configDir, std::make_shared<tessaly::SealAnchorClient>(c.base, nullptr, c.key));
    };
    AppEnvironment env = home.environment();
    env.fileDialogs = dialogs;
    AppModel model(env, hooks);
    settle();
    EXPECT_EQ(model.proof().namesSealServer(), c.anchors);
    ExportConversationView sheet(model.proof(), model.reading(), model.environment(), "ann", bookClub());
    SealedExportsPanel panel(model.proof());
    const QString words = copyOf(c.anchors ? tessaly::Sealer::honestyCopy : tessaly::Sealer::unanchoredCopy);
    EXPECT_EQ(textOf(sheet, "honestyCopy"), words);
    EXPECT_EQ(textOf(panel, "honestyCopy"), words);
    if (!c.base.empty()) continue;  // an export would call the server

    sheet.show();
    dialogs->answers.push_back(QString::fromStdString(out.file("book.pdf")));
    click(sheet, "exportButton");
    ASSERT_TRUE(sheet.result()) << sheet.problem().value_or("").toStdString();
    EXPECT_EQ(textOf(sheet, "honestyCopy"), words);
    panel.resize(520, 240);
    panel.show();
    settle();
    // No anchor can ever come, so nothing is queued to wait for one.
    ASSERT_EQ(model.proof().pendingAnchorCount(), 0);
    EXPECT_EQ(textOf(panel, "honestyCopy"), words);
    EXPECT_EQ(find<SymbolLabel>(panel, "anchorStatus")->text(), "No seals waiting to be anchored");
    EXPECT_FALSE(textOf(panel, "anchorExplanation").contains("retried"));
    EXPECT_FALSE(find<QWidget>(panel, "retryAnchorsButton")->isVisible());
    test::saveScreenshot(panel, "sealed-exports-no-seal-server");
  }
}

TEST_F(ProofScreensTest, SealServerDownThenRetryNow) {
  makeArchive("ann");
  home.anchors->setServerUp(false);
  auto model = makeModel();
  SealedExportsPanel panel(model->proof());
  panel.resize(520, 200);
  panel.show();
  EXPECT_EQ(find<SymbolLabel>(panel, "anchorStatus")->text(), "No seals waiting to be anchored");
  EXPECT_FALSE(find<QWidget>(panel, "retryAnchorsButton")->isVisible());
  test::saveScreenshot(panel, "sealed-exports-none-waiting");

  ExportConversationView sheet(model->proof(), model->reading(), model->environment(), "ann", bookClub());
  sheet.show();
  dialogs->answers.push_back(QString::fromStdString(out.file("book.pdf")));
  click(sheet, "exportButton");
  ASSERT_TRUE(sheet.result());
  EXPECT_EQ(find<SymbolLabel>(sheet, "anchorLine")->text(), "Not anchored yet");
  EXPECT_EQ(find<SymbolLabel>(sheet, "anchorLine")->tint(), "orange");
  EXPECT_EQ(textOf(sheet, "anchorDetail"),
            QString(test::FakeAnchorQueue::downProblem) +
                " The seal is complete on disk; the anchor will be retried at the next launch.");
  test::saveScreenshot(sheet, "export-done-not-anchored");

  EXPECT_EQ(model->proof().pendingAnchorCount(), 1);
  EXPECT_EQ(find<SymbolLabel>(panel, "anchorStatus")->text(), "1 seal waiting to be anchored");
  EXPECT_TRUE(find<QWidget>(panel, "retryAnchorsButton")->isVisible());
  EXPECT_FALSE(find<QWidget>(panel, "lastAnchorRetry")->isVisible());
  test::saveScreenshot(panel, "sealed-exports-one-waiting");

  home.anchors->setServerUp(true);
  click(panel, "retryAnchorsButton");
  EXPECT_EQ(home.anchors->retries(), (std::vector<bool>{false, true}));  // the start-up one, then forced
  EXPECT_EQ(model->proof().lastAnchorRetry(), std::optional<std::string>("Anchored 1 of 1; 0 still waiting."));
  EXPECT_EQ(find<SymbolLabel>(panel, "anchorStatus")->text(), "No seals waiting to be anchored");

  // Two waiting (found by a retry at start-up), the server still down: the
  // row reports the outcome of "Retry now".
  home.anchors->setServerUp(false);
  home.anchors->setQueued({"a", "b"});
  model->proof().retryPendingAnchors(false);
  settle();
  click(panel, "retryAnchorsButton");
  EXPECT_EQ(find<SymbolLabel>(panel, "anchorStatus")->text(), "2 seals waiting to be anchored");
  EXPECT_EQ(textOf(panel, "lastAnchorRetry"), "Anchored 0 of 2; 2 still waiting.");
  test::saveScreenshot(panel, "sealed-exports-retried");
}

// A reason of three lines: the whole sentence is on the sheet, the label as
// tall as its wrapped lines and the sheet as tall as its content.
TEST_F(ProofScreensTest, TheNotAnchoredSentenceIsShownWhole) {
  makeArchive("ann");
  home.anchors->setServerUp(false);
  home.anchors->setDownProblem(
      "No seal server is set: this build names no seal server, so the seal could not be anchored anywhere.");
  auto model = makeModel();
  ExportConversationView sheet(model->proof(), model->reading(), model->environment(), "ann", bookClub());
  sheet.show();
  dialogs->answers.push_back(QString::fromStdString(out.file("book.pdf")));
  click(sheet, "exportButton");
  ASSERT_TRUE(sheet.result());
  settle();
  auto* detail = find<QLabel>(sheet, "anchorDetail");
  EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
  EXPECT_LE(detail->mapTo(&sheet, QPoint(0, detail->height())).y(), sheet.height());
  EXPECT_EQ(sheet.height(), sheet.layout()->totalHeightForWidth(sheet.width()));
  test::saveScreenshot(sheet, "export-done-not-anchored-long-reason");
}

TEST_F(ProofScreensTest, ClosingTheSheetMidExportLetsTheExportFinish) {
  makeArchive("ann");
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  auto model = makeModel();
  manual->runAll();
  settle();
  auto sheet = std::make_unique<ExportConversationView>(model->proof(), model->reading(), model->environment(), "ann",
                                                        bookClub());
  sheet->show();
  const std::string path = out.file("book.pdf");
  dialogs->answers.push_back(QString::fromStdString(path));
  click(*sheet, "exportButton");
  EXPECT_TRUE(sheet->isExporting());
  EXPECT_EQ(find<QPushButton>(*sheet, "exportButton")->text(), "Exporting…");
  EXPECT_FALSE(find<QPushButton>(*sheet, "exportButton")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(*sheet, "cancelButton")->isEnabled());
  // The format picker no longer matters to the running export.
  sheet->setFormat(tessaly::ExportFormat::json);
  // How far it has come shows under the sheet, as the model reports it.
  EXPECT_FALSE(find<QLabel>(*sheet, "exportProgress")->isVisible());
  sheet->showProgress({ProofModel::ExportProgress::Stage::reading, 2, 0});
  EXPECT_EQ(textOf(*sheet, "exportProgress"), "2 of 5 messages read");
  sheet->showProgress({ProofModel::ExportProgress::Stage::writing, 3, 5});
  EXPECT_EQ(textOf(*sheet, "exportProgress"), "3 of 5 messages written");
  EXPECT_TRUE(find<QLabel>(*sheet, "exportProgress")->isVisible());
  test::saveScreenshot(*sheet, "export-exporting");
  QTest::mouseClick(find<QPushButton>(*sheet, "cancelButton"), Qt::LeftButton);
  sheet.reset();
  manual->runAll();
  settle();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(path + ".qxseal.json"));
}

TEST_F(ProofScreensTest, ManifestPanelWithoutOwners) {
  auto model = makeModel();
  ManifestPanel panel(*model);
  panel.resize(560, 200);
  panel.show();
  EXPECT_EQ(panel.owner(), "");
  EXPECT_EQ(find<SymbolLabel>(panel, "manifestState")->text(), "Not checked");
  EXPECT_FALSE(find<QWidget>(panel, "ownerPicker")->isVisible());
  EXPECT_FALSE(find<QWidget>(panel, "generateButton")->isEnabled());
  EXPECT_FALSE(find<QWidget>(panel, "verifyButton")->isEnabled());
  EXPECT_TRUE(find<QWidget>(panel, "caveat")->isVisible());
  test::saveScreenshot(panel, "manifest-not-checked");
}

TEST_F(ProofScreensTest, GenerateVerifyTamperAndRegenerate) {
  registerOwners({"ann"});
  makeArchive("ann");
  auto model = makeModel();
  auto panel = std::make_unique<ManifestPanel>(*model);
  std::vector<QString> questions;
  bool answer = false;
  panel->setConfirmation([&](QWidget*, const QString& q) {
    questions.push_back(q);
    return answer;
  });
  panel->resize(560, 260);
  panel->show();
  EXPECT_EQ(panel->owner(), "ann");
  EXPECT_FALSE(find<QWidget>(*panel, "ownerPicker")->isVisible());
  EXPECT_EQ(find<SymbolLabel>(*panel, "manifestState")->text(), "No manifest yet");
  test::saveScreenshot(*panel, "manifest-none-yet");

  // No manifest yet: nothing to ask.
  click(*panel, "generateButton");
  EXPECT_TRUE(questions.empty());
  const ProofModel::ManifestState first = model->proof().manifestStateForOwner("ann");
  const auto* present = first.asPresent();
  ASSERT_NE(present, nullptr);
  EXPECT_EQ(present->chainHead.size(), 64u);
  EXPECT_TRUE(find<SymbolLabel>(*panel, "manifestState")->text().startsWith("Sealed "));
  EXPECT_EQ(textOf(*panel, "stateLine0"), "6 messages covered. Not verified since.");
  EXPECT_EQ(textOf(*panel, "chainHead"), QString::fromStdString(present->chainHead.substr(0, 16)) + "…");
  click(*panel, "copyChainHeadButton");
  ASSERT_EQ(clipboard->copies.size(), 1u);
  EXPECT_EQ(clipboard->copies[0].text, QString::fromStdString(present->chainHead));
  test::saveScreenshot(*panel, "manifest-present");

  click(*panel, "verifyButton");
  EXPECT_EQ(find<SymbolLabel>(*panel, "manifestState")->text(), "Intact — all 6 messages unchanged");
  EXPECT_EQ(find<SymbolLabel>(*panel, "manifestState")->tint(), "green");
  // The verdict names the manifest it checked: its head, with "Copy".
  EXPECT_EQ(textOf(*panel, "chainHead"), QString::fromStdString(present->chainHead.substr(0, 16)) + "…");
  EXPECT_TRUE(find<QWidget>(*panel, "copyChainHeadButton")->isVisible());
  test::saveScreenshot(*panel, "manifest-intact");

  // One row edited behind the archive's back.
  tessaly::test::runCommand("sqlite3 '" + storeFile("ann") +
                            "' \"UPDATE message SET text='chapter X' WHERE guid='ann-b2';\"");
  click(*panel, "verifyButton");
  const ProofModel::ManifestState broken = model->proof().manifestStateForOwner("ann");
  const auto* verified = broken.asVerified();
  ASSERT_NE(verified, nullptr);
  ASSERT_TRUE(verified->result.divergence);
  const auto& d = *verified->result.divergence;
  EXPECT_EQ(find<SymbolLabel>(*panel, "manifestState")->text(), "BROKEN — the archive has changed since it was sealed");
  EXPECT_EQ(find<SymbolLabel>(*panel, "manifestState")->tint(), "red");
  EXPECT_EQ(textOf(*panel, "stateLine0"),
            QString::fromStdString("First difference at position " + std::to_string(d.position) + ", message ann-b2"));
  EXPECT_EQ(textOf(*panel, "stateLine1"),
            QString::fromStdString("expected " + d.expectedHash + " · found " + d.actualHash));
  EXPECT_TRUE(textOf(*panel, "stateLine2").startsWith("Checked against the manifest sealed "))
      << textOf(*panel, "stateLine2").toStdString();
  EXPECT_EQ(verified->chainHead, present->chainHead);
  EXPECT_EQ(textOf(*panel, "chainHead"), QString::fromStdString(present->chainHead.substr(0, 16)) + "…");
  test::saveScreenshot(*panel, "manifest-broken");

  // An export of the edited archive seals no manifest head, and the sheet
  // says why.
  {
    ExportConversationView sheet(model->proof(), model->reading(), model->environment(), "ann", bookClub());
    sheet.show();
    dialogs->answers.push_back(QString::fromStdString(out.file("edited.json")));
    click(sheet, "exportButton");
    ASSERT_TRUE(sheet.result()) << sheet.problem().value_or("").toStdString();
    EXPECT_EQ(sheet.result()->seal.manifestHead, std::nullopt);
    EXPECT_TRUE(find<QWidget>(sheet, "manifestHeadLine")->isVisible());
    EXPECT_EQ(textOf(sheet, "manifestHeadLine"),
              QString::fromStdString("The seal names no manifest head: the archive has changed since its manifest "
                                     "was made: first difference at position " +
                                     std::to_string(d.position) + "."));
    test::saveScreenshot(sheet, "export-done-no-manifest-head");
  }

  // The verdict survives the panel being shown anew while the manifest is
  // the same one.
  panel.reset();
  panel = std::make_unique<ManifestPanel>(*model);
  panel->setConfirmation([&](QWidget*, const QString& q) {
    questions.push_back(q);
    return answer;
  });
  panel->show();
  EXPECT_EQ(find<SymbolLabel>(*panel, "manifestState")->text(), "BROKEN — the archive has changed since it was sealed");

  // Generate asks first; "no" changes nothing.
  const std::string manifestPath = tessaly::VorpManifest::path(home.defaultRoot, "ann");
  const std::string before = tessaly::test::sha256OfFile(manifestPath);
  click(*panel, "generateButton");
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_TRUE(questions[0].startsWith("A manifest sealed ")) << questions[0].toStdString();
  EXPECT_EQ(tessaly::test::sha256OfFile(manifestPath), before);
  EXPECT_NE(model->proof().manifestStateForOwner("ann").asVerified(), nullptr);

  // "Yes" keeps the earlier file beside the new one.
  answer = true;
  home.clock->advance(3600);
  click(*panel, "generateButton");
  const std::string kept =
      tessaly::Path::join(tessaly::Path::parent(manifestPath), tessaly::ManifestHistory::keptName(present->generatedAt));
  EXPECT_EQ(tessaly::test::sha256OfFile(kept), before);
  EXPECT_NE(tessaly::test::sha256OfFile(manifestPath), before);
  EXPECT_NE(model->proof().manifestStateForOwner("ann").asPresent(), nullptr);
  click(*panel, "verifyButton");
  EXPECT_EQ(find<SymbolLabel>(*panel, "manifestState")->text(), "Intact — all 6 messages unchanged");
}

// A manifest edited to a count no chain has, over an archive that changed,
// is damaged: the panel never calls it intact.
TEST_F(ProofScreensTest, ADamagedManifestIsNeverIntact) {
  registerOwners({"ann"});
  makeArchive("ann");
  auto model = makeModel();
  ManifestPanel panel(*model);
  panel.show();
  click(panel, "generateButton");
  ASSERT_NE(model->proof().manifestStateForOwner("ann").asPresent(), nullptr);
  const std::string manifestPath = tessaly::VorpManifest::path(home.defaultRoot, "ann");
  tessaly::VorpManifest::File damaged = *tessaly::VorpManifest::read(manifestPath);
  damaged.messageCount = -1;
  damaged.checkpoints.clear();
  tessaly::test::writeFile(manifestPath, tessaly::VorpManifest::encode(damaged));
  tessaly::test::runCommand("sqlite3 '" + storeFile("ann") +
                            "' \"UPDATE message SET text='chapter X' WHERE guid='ann-b2';\"");
  click(panel, "verifyButton");
  EXPECT_NE(model->proof().manifestStateForOwner("ann").asUnreadable(), nullptr);
  EXPECT_EQ(find<SymbolLabel>(panel, "manifestState")->text(), "The manifest could not be read");
  EXPECT_EQ(textOf(panel, "stateLine0"),
            "MANIFEST.json is damaged: its messageCount is -1, below 0; it vouches for no message.");
}

// What Health shows of a manifest it has not verified is only what the
// verifier would accept: another owner's manifest (a computer sharing the
// folder, whose owner "a/b" meets this one's "a_b") or a damaged one reads as
// unreadable, with the verifier's words, never as "Sealed".
TEST_F(ProofScreensTest, AManifestNotThisOwnersOrDamagedIsNeverShownAsSealed) {
  struct Case {
    const char* name;
    std::function<void(tessaly::VorpManifest::File&)> change;
    QString line;
  };
  const Case cases[] = {
      {"another owner's", [](tessaly::VorpManifest::File& m) { m.owner = "a/b"; },
       "MANIFEST.json is for owner a/b, not a_b"},
      {"damaged",
       [](tessaly::VorpManifest::File& m) {
         m.messageCount = -1;
         m.checkpoints.clear();
       },
       "MANIFEST.json is damaged: its messageCount is -1, below 0; it vouches for no message."},
  };
  registerOwners({"a_b"});
  makeArchive("a_b");
  const std::string manifestPath = tessaly::VorpManifest::path(home.defaultRoot, "a_b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      VorpStore store(storeFile("a_b"), VorpStore::OpenMode::inspect);
      tessaly::VorpManifest::File m =
          tessaly::VorpManifest::generate(store, "a_b", tessaly::TimePoint::fromSeconds(t0), 1000);
      c.change(m);
      tessaly::test::writeFile(manifestPath, tessaly::VorpManifest::encode(m));
    }
    auto model = makeModel();
    ManifestPanel panel(*model);
    panel.show();
    settle();
    EXPECT_NE(model->proof().manifestStateForOwner("a_b").asUnreadable(), nullptr);
    EXPECT_EQ(find<SymbolLabel>(panel, "manifestState")->text(), "The manifest could not be read");
    EXPECT_EQ(textOf(panel, "stateLine0"), c.line);
  }
}

TEST_F(ProofScreensTest, TwoOwnersPickerReadsEachManifestAgain) {
  registerOwners({"bob", "ann"});
  makeArchive("ann");
  makeArchive("bob");
  auto model = makeModel();
  ManifestPanel panel(*model);
  panel.resize(560, 240);
  panel.show();
  EXPECT_TRUE(find<QWidget>(panel, "ownerPicker")->isVisible());
  const auto segments = panel.findChildren<QPushButton*>("ownerSegment");
  ASSERT_EQ(segments.size(), 2);
  EXPECT_EQ(segments[0]->text(), "ann");
  EXPECT_TRUE(segments[0]->isChecked());
  click(panel, "generateButton");
  click(panel, "verifyButton");
  EXPECT_NE(model->proof().manifestStateForOwner("ann").asVerified(), nullptr);
  test::saveScreenshot(panel, "manifest-two-owners");
  QTest::mouseClick(segments[1], Qt::LeftButton);
  EXPECT_EQ(panel.owner(), "bob");
  EXPECT_EQ(find<SymbolLabel>(panel, "manifestState")->text(), "No manifest yet");
  QTest::mouseClick(panel.findChildren<QPushButton*>("ownerSegment")[0], Qt::LeftButton);
  // An intact verdict gives way to the manifest read again.
  EXPECT_NE(model->proof().manifestStateForOwner("ann").asPresent(), nullptr);
}

}  // namespace
}  // namespace penwold
