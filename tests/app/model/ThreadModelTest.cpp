// The reading models over a generated archive: the conversation list, paging
// through a 10,000-message thread, failures that change nothing, and results
// for a conversation or owner no longer shown.
#include <gtest/gtest.h>

#include <set>

#include "app/model/ArchiveReads.h"
#include "app/model/ConversationListModel.h"
#include "app/model/ThreadModel.h"
#include "app/support/ReadingFixture.h"
#include "store/VorpStore.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using test::ReadingFixture;
using Summary = tessaly::VorpStore::ConversationSummary;

// The suite shares one generated archive, written once before the first test and deleted after the
// last. Tests using this fixture must only read it, since a write would change the counts the
// others rely on; tests that need to write make a TempDir of their own.
class ThreadModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tessaly::test::TempDir();
    ReadingFixture::write(dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string root() { return dir_->path(); }
  // Lists ann's conversations afresh on each call and returns a copy of the match, because the
  // list is a temporary that ends with the loop. An unknown key throws, so a test stops there and
  // does not go on with an empty summary.
  static Summary summary(const std::string& key) {
    for (const auto& c : ArchiveReads::conversations(root(), "ann").conversations)
      if (c.key == key) return c;
    throw std::runtime_error("no conversation " + key);
  }
  static tessaly::test::TempDir* dir_;
};
tessaly::test::TempDir* ThreadModelTest::dir_ = nullptr;

TEST_F(ThreadModelTest, ListIsBusiestFirst) {
  const auto list = ArchiveReads::conversations(root(), "ann");
  ASSERT_EQ(list.conversations.size(), 5001u);
  EXPECT_EQ(list.conversations.front().key, ReadingFixture::longKey);
  EXPECT_EQ(list.conversations.front().messageCount, 10000);
  // Neighbours may be equal, so conversations with the same count can stand in either order; only
  // a rise from one to the next breaks the rule.
  for (size_t i = 1; i < list.conversations.size(); ++i)
    EXPECT_GE(list.conversations[i - 1].messageCount, list.conversations[i].messageCount);
  EXPECT_FALSE(list.openError);
}

// Walks from the newest page back to the first message. The offset is the number of older messages
// not yet loaded: 10,000 messages less a page of 200 gives 9,800, and each press lowers it by a
// page until it reaches 0.
TEST_F(ThreadModelTest, PagesReachTheFirstMessageWithoutRepeats) {
  auto executor = std::make_shared<InlineExecutor>();
  ThreadModel model(executor, [] { return root(); }, "ann", summary(ReadingFixture::longKey));
  model.loadLatest();
  ASSERT_TRUE(model.hasFirstPage());
  EXPECT_EQ(model.offset(), 9800);
  EXPECT_EQ(model.messages().size(), 200u);
  EXPECT_EQ(model.messages().back().guid, "long-109999");
  EXPECT_EQ(model.loadEarlierTitle(), "Load earlier messages (9,800 older)");

  int presses = 0;
  // The cap of 60 lies above the 49 presses expected, so a model that went on offering the button
  // would end in a failed count and not in an endless loop.
  while (model.showsLoadEarlier() && presses < 60) {
    const std::string firstShown = model.messages().front().guid;
    const size_t before = model.messages().size();
    model.loadEarlier();
    ++presses;
    ASSERT_TRUE(model.failure().isEmpty());
    // Must stop the test when it fails: the index below is the growth in size. Going from 200 to
    // 400 messages, the old first message has to be at 400 - 200 = 200, right after the new page.
    ASSERT_GT(model.messages().size(), before);
    // The messages shown before stay, after the new page.
    EXPECT_EQ(model.messages()[model.messages().size() - before].guid, firstShown);
  }
  // 9,800 older messages at 200 a page make exactly 49 presses, with no empty page at the end.
  EXPECT_EQ(presses, 49);
  EXPECT_EQ(model.offset(), 0);
  // A set drops repeats, so 10,000 distinct guids mean that no page overlapped another and none
  // was skipped.
  std::set<std::string> guids;
  for (const auto& m : model.messages()) guids.insert(m.guid);
  EXPECT_EQ(guids.size(), 10000u);
  // Undated messages come first in store order.
  EXPECT_FALSE(model.messages().front().date);
  // Attachments came with their pages; the stored picture has its size.
  const auto& withPicture = model.attachments("long-100007");
  ASSERT_EQ(withPicture.size(), 1u);
  EXPECT_EQ(model.imageSize(withPicture.front().guid), QSize(480, 300));
  EXPECT_FALSE(model.imageSize("att-107"));  // the corrupt "picture"
}

TEST_F(ThreadModelTest, AFailedPageChangesNothingAndIsRetried) {
  auto executor = std::make_shared<InlineExecutor>();
  std::vector<ThreadPaging::Range> asked;
  bool fail = false;
  // The reader captures by reference: flipping fail between calls changes what the next read
  // returns, and asked keeps every range in the order requested, failed reads included.
  auto reader = [&](const std::string& r, const std::string& o, const std::string& k, ThreadPaging::Range range) {
    asked.push_back(range);
    if (fail) {
      ArchiveReads::Page page;
      page.failure = "messages step: database disk image is malformed";
      return page;
    }
    return ArchiveReads::page(r, o, k, range);
  };
  ThreadModel model(executor, [] { return root(); }, "ann", summary(ReadingFixture::longKey), nullptr, reader);
  model.loadLatest();
  // A copy, not a reference, so the later comparison is with the messages as they were before the
  // failure.
  const auto shown = model.messages();
  fail = true;
  model.loadEarlier();
  EXPECT_EQ(model.offset(), 9800);
  EXPECT_EQ(model.messages(), shown);
  EXPECT_EQ(model.failure(), "Could not load these messages: messages step: database disk image is malformed");
  // The button has to stay after a failure, as pressing it again is how the page is retried.
  EXPECT_TRUE(model.showsLoadEarlier());
  fail = false;
  model.loadEarlier();
  ASSERT_EQ(asked.size(), 3u);
  // The first range belongs to loadLatest, the second to the failed press and the third to the
  // retry. The last two are equal because a failure leaves the offset at 9,800, so both ask for
  // the 200 messages from 9,800 - 200 = 9,600.
  EXPECT_EQ(asked[1], asked[2]);
  EXPECT_EQ(asked[2], (ThreadPaging::Range{9600, 200}));
  EXPECT_EQ(model.offset(), 9600);
  EXPECT_TRUE(model.failure().isEmpty());
}

TEST_F(ThreadModelTest, AFailedFirstPageIsRetried) {
  auto executor = std::make_shared<InlineExecutor>();
  int calls = 0;
  auto reader = [&](const std::string& r, const std::string& o, const std::string& k, ThreadPaging::Range range) {
    // Only the first read fails; later ones go to the real archive.
    if (++calls == 1) return ArchiveReads::Page{QString("boom"), {}, {}, {}, {}};
    return ArchiveReads::page(r, o, k, range);
  };
  ThreadModel model(executor, [] { return root(); }, "ann", summary(ReadingFixture::longKey), nullptr, reader);
  model.loadLatest();
  // An offset of 0 does not mean here that the start of the thread was reached, since nothing has
  // been loaded; hasFirstPage tells the two states apart.
  EXPECT_EQ(model.offset(), 0);
  EXPECT_TRUE(model.messages().empty());
  EXPECT_FALSE(model.hasFirstPage());
  // Without a first page there is nothing to go back from, so this press fetches the newest page,
  // and the offset becomes 9,800 and not 9,600.
  model.loadEarlier();
  EXPECT_TRUE(model.hasFirstPage());
  EXPECT_EQ(model.offset(), 9800);
}

// The manual executor keeps each step queued until told to run it, which holds the model in its
// loading state for as long as the test needs.
TEST_F(ThreadModelTest, ASecondPressWhileLoadingIsIgnored) {
  auto executor = std::make_shared<ManualExecutor>();
  ThreadModel model(executor, [] { return root(); }, "ann", summary(ReadingFixture::longKey));
  model.loadLatest();
  EXPECT_TRUE(model.isLoading());
  executor->runAll();
  model.loadEarlier();
  model.loadEarlier();
  // The second press queued nothing. Had it done so, the same range would have been read twice;
  // one step brings the total to 200 + 200 = 400.
  EXPECT_EQ(executor->pending(), 1u);
  executor->runAll();
  EXPECT_EQ(model.messages().size(), 400u);
}

// The queued step outlives the model it was made for. The test has no value to compare: it passes
// by getting through runAll without a crash.
TEST_F(ThreadModelTest, AResultForAThreadThatIsGoneIsDropped) {
  auto executor = std::make_shared<ManualExecutor>();
  auto model = std::make_unique<ThreadModel>(executor, [] { return root(); }, "ann", summary(ReadingFixture::longKey));
  model->loadLatest();
  model.reset();
  executor->runAll();  // the step must not touch the deleted model
  SUCCEED();
}

TEST_F(ThreadModelTest, SmallConversationsFitOnePage) {
  auto executor = std::make_shared<InlineExecutor>();
  ThreadModel model(executor, [] { return root(); }, "ann", summary(ReadingFixture::contactKey));
  EXPECT_TRUE(model.showsLoadEarlier());  // offered until the first page arrives
  model.loadLatest();
  // All 41 messages fit within a page of 200, so the offset is 0 at once and the button goes away.
  EXPECT_EQ(model.messages().size(), 41u);
  EXPECT_EQ(model.offset(), 0);
  EXPECT_FALSE(model.showsLoadEarlier());
}

TEST(ThreadModelArchiveTest, OlderRowsAddedMeanwhileAreNotShownTwice) {
  tessaly::test::TempDir dir;
  {
    tessaly::VorpStore store(dir.path() + "/ann/vorp.db");
    std::vector<tessaly::VorpMessage> messages;
    // One message more than a page holds, so exactly one, m1000, is left for the second read.
    // Dates rise by a second each, which fixes the order.
    for (int i = 0; i < 201; ++i) {
      auto m = tessaly::test::message("m" + std::to_string(1000 + i), "ann", {"mac"}, "hi", 1.7e9 + i);
      // The shared handle puts the messages into a single conversation; the later batch uses it
      // too, so as to land in the same thread.
      m.handle = "+15551112222";
      messages.push_back(m);
    }
    store.mergeBatch(messages);
  }
  auto executor = std::make_shared<InlineExecutor>();
  const auto list = ArchiveReads::conversations(dir.path(), "ann").conversations;
  ASSERT_EQ(list.size(), 1u);
  ThreadModel model(executor, [&] { return dir.path(); }, "ann", list.front());
  model.loadLatest();
  EXPECT_EQ(model.offset(), 1);
  EXPECT_EQ(model.loadEarlierTitle(), "Load earlier messages (1 older)");
  {
    // A run adds three older messages: positions shift by three.
    tessaly::VorpStore store(dir.path() + "/ann/vorp.db");
    std::vector<tessaly::VorpMessage> older;
    for (int i = 0; i < 3; ++i) {
      // Dated well before the first batch, so these sort ahead of it: m1000 moves from position 0
      // to 3, while the model still holds the offset it worked out earlier.
      auto m = tessaly::test::message("o" + std::to_string(i), "ann", {"mac"}, "older", 1.6e9 + i);
      m.handle = "+15551112222";
      older.push_back(m);
    }
    store.mergeBatch(older);
  }
  model.loadEarlier();
  std::set<std::string> guids;
  // insert reports false for a guid already in the set, so a message shown twice fails here and is
  // named.
  for (const auto& m : model.messages()) EXPECT_TRUE(guids.insert(m.guid).second) << m.guid;
  EXPECT_EQ(model.offset(), 0);
}

TEST(ThreadModelArchiveTest, MissingAndUnreadableArchives) {
  tessaly::test::TempDir dir;
  auto executor = std::make_shared<InlineExecutor>();
  Summary s{"k", "k", 5, std::nullopt, std::nullopt};
  ThreadModel missing(executor, [&] { return dir.path(); }, "bob", s);
  // Both models report into this one list, so the single error counted at the end also shows that
  // the missing archive added none.
  QStringList errors;
  QObject::connect(&missing, &ThreadModel::errorReported, [&](const QString& e) { errors << e; });
  missing.loadLatest();
  EXPECT_TRUE(missing.messages().empty());
  EXPECT_TRUE(errors.isEmpty());  // nothing archived yet is no news
  EXPECT_TRUE(missing.showsLoadEarlier());

  tessaly::test::writeFile(dir.path() + "/carl/vorp.db", "this is not a database, just some text");
  ConversationListModel list(executor, [&] { return dir.path(); });
  QObject::connect(&list, &ConversationListModel::errorReported, [&](const QString& e) { errors << e; });
  list.setOwner("carl");
  EXPECT_TRUE(list.conversations().empty());
  EXPECT_FALSE(list.isLoading());
  ASSERT_EQ(errors.size(), 1);
  // Only the start and the end of the message are compared, as the text between them comes from
  // the failed opening.
  EXPECT_TRUE(errors[0].startsWith("Could not open carl's archive: "));
  EXPECT_TRUE(errors[0].endsWith(". The vorp file exists but is not readable."));
}

// Two owners are chosen before either read has run, so the first result belongs to an owner who is
// no longer current.
TEST_F(ThreadModelTest, AListForAnOwnerNoLongerChosenIsDropped) {
  auto executor = std::make_shared<ManualExecutor>();
  ConversationListModel list(executor, [] { return root(); });
  list.setOwner("ann");
  EXPECT_TRUE(list.isLoading());
  list.setOwner("nobody");
  executor->runOne();  // ann's result arrives late
  EXPECT_TRUE(list.conversations().empty());
  // Dropping the late result must leave the loading state alone too, because the read for the
  // current owner is still queued.
  EXPECT_TRUE(list.isLoading());
  executor->runAll();
  EXPECT_FALSE(list.isLoading());
  EXPECT_TRUE(list.conversations().empty());
  list.setOwner("ann");
  executor->runAll();
  EXPECT_EQ(list.conversations().size(), 5001u);
  list.setOwner("");
  EXPECT_TRUE(list.conversations().empty());
  EXPECT_FALSE(list.isLoading());
}

}  // namespace
}  // namespace penwold
