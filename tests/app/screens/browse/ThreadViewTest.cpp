// The thread view over the generated archive: opening on the newest page at
// the bottom, 49 presses to the first message with the view anchored, few
// bubble widgets alive, a failed page, every attachment form, and "Open"
// handing out a read-only copy.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

#include "app/model/ArchiveReads.h"
#include "app/model/AttachmentOpener.h"
#include "app/model/AttachmentPresentation.h"
#include "app/screens/browse/AttachmentView.h"
#include "app/screens/browse/BubbleLayout.h"
#include "app/screens/browse/MessageBubble.h"
#include "app/screens/browse/ThreadColumn.h"
#include "app/screens/browse/ThreadView.h"
#include "app/theme/Theme.h"
#include "app/support/ReadingFakes.h"
#include "app/support/ReadingFixture.h"
#include "app/support/Screenshot.h"
#include "ingest/AttachmentStore.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using test::ReadingFixture;
using Summary = tessaly::VorpStore::ConversationSummary;

// One archive on disk serves the whole suite, while the services, the recording workspace and
// clipboard, the executor and the opener are made anew for each test. Recorded clicks therefore
// start from zero each time, but a test that changed the archive would affect those after it.
class ThreadViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tessaly::test::TempDir();
    ReadingFixture::write(dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    services_ = std::make_unique<test::FakeReadingServices>(dir_->path(), dir_->path() + "/contacts-overrides.json",
                                                            tessaly::ContactDirectory());
    services_->ownerList = {"ann"};
    workspace_ = std::make_shared<test::RecordingWorkspace>();
    clipboard_ = std::make_shared<test::RecordingClipboard>();
    // The tests read the model straight after a click, without waiting, so work given to this
    // executor has to be finished before the click returns.
    executor_ = std::make_shared<InlineExecutor>();
    env_ = test::readingEnvironment(executor_, workspace_, clipboard_);
    // The opener gets the same workspace that the environment holds. Files it opens are thus
    // recorded where the tests look for them.
    opener_ = std::make_unique<AttachmentOpener>(executor_, workspace_);
  }

  // Looks the conversation up in the archive itself, so the view starts from the stored count. An
  // unknown key throws, which fails the test with the key in the message.
  static Summary summary(const std::string& key) {
    for (const auto& c : ArchiveReads::conversations(dir_->path(), "ann").conversations)
      if (c.key == key) return c;
    throw std::runtime_error("no conversation " + key);
  }

  // Opens a view of fixed size, so that heights and scroll ranges can be compared within a test.
  // Another page reader can be passed in to make a read fail on demand.
  std::unique_ptr<ThreadView> open(const std::string& key, ThreadModel::PageReader reader = ArchiveReads::page) {
    auto view = std::make_unique<ThreadView>(*services_, env_, *opener_, "ann", summary(key), nullptr, reader);
    view->resize(640, 560);
    view->show();
    // Showing a widget leaves events in the queue. They are handled first, and the column is then
    // laid out at once, because callers measure positions as soon as this returns.
    QApplication::processEvents();
    view->column().layoutNow();
    return view;
  }

  static tessaly::test::TempDir* dir_;
  std::unique_ptr<test::FakeReadingServices> services_;
  std::shared_ptr<test::RecordingWorkspace> workspace_;
  std::shared_ptr<test::RecordingClipboard> clipboard_;
  std::shared_ptr<Executor> executor_;
  AppEnvironment env_;
  std::unique_ptr<AttachmentOpener> opener_;
};
tessaly::test::TempDir* ThreadViewTest::dir_ = nullptr;

TEST_F(ThreadViewTest, OpensOnTheNewestPageAtTheBottom) {
  auto view = open(ReadingFixture::longKey);
  ThreadColumn& column = view->column();
  EXPECT_EQ(view->model().messages().size(), 200u);
  QScrollBar* bar = column.verticalScrollBar();
  // Without this check the next one could pass with nothing to scroll, since 0 equals 0.
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  // The archive holds 10,000 messages in this conversation and the page took 200, which leaves
  // 9,800.
  EXPECT_EQ(column.loadEarlierButton()->text(), "Load earlier messages (9,800 older)");
  EXPECT_EQ(view->windowTitle(), ReadingFixture::longKey);
  EXPECT_EQ(view->exportButton()->text(), "Export…");
  // The newest message is placed and ends inside the view.
  const auto top = column.screenTop("long-109999");
  // The position is optional: a message that has not been placed has none, so this must hold
  // before it is dereferenced.
  ASSERT_TRUE(top);
  EXPECT_LE(*top, column.viewport()->height());
  int separators = 0;
  for (MessageBubble* b : column.placedBubbles()) separators += b->separatorLabel()->isVisible() ? 1 : 0;
  EXPECT_GT(separators, 0);
  test::saveScreenshot(*view, "thread-newest");
}

TEST_F(ThreadViewTest, FortyNinePressesReachTheFirstMessageAnchored) {
  auto view = open(ReadingFixture::longKey);
  ThreadColumn& column = view->column();
  int maxBubbles = column.bubbleWidgetCount();
  // The first page holds 200 of 10,000 messages. The other 9,800 come in pages of 200, which makes
  // exactly 49 presses.
  for (int press = 0; press < 49; ++press) {
    // Scroll to the top, where the button is, as a reader would.
    column.verticalScrollBar()->setValue(0);
    // The anchor is chosen after scrolling and before the press. New messages go in above it, so
    // its place on screen stays the same only if the scroll position is moved by the height added.
    const auto anchor = column.firstVisibleGUID();
    ASSERT_TRUE(anchor);
    const auto before = column.screenTop(*anchor);
    QTest::mouseClick(column.loadEarlierButton(), Qt::LeftButton);
    const auto after = column.screenTop(*anchor);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*before, *after) << "press " << press;
    // The peak is tracked across all presses, since a count taken at the end would miss widgets
    // that had been released by then.
    maxBubbles = std::max(maxBubbles, column.bubbleWidgetCount());
    if (press == 0) test::saveScreenshot(*view, "thread-after-one-page");
  }
  EXPECT_EQ(view->model().offset(), 0);
  EXPECT_FALSE(view->model().showsLoadEarlier());
  std::set<std::string> guids;
  for (const auto& m : view->model().messages()) guids.insert(m.guid);
  // The set counts distinct guids, so 10,000 means that no message was skipped between pages.
  EXPECT_EQ(guids.size(), 10000u);

  // Scroll through everything loaded.
  QScrollBar* bar = column.verticalScrollBar();
  // The maximum is read again on every turn, because the range may change while scrolling brings
  // further messages into view.
  for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
    bar->setValue(value);
    maxBubbles = std::max(maxBubbles, column.bubbleWidgetCount());
  }
  // With all 10,000 messages loaded, one widget per message would far exceed this limit. It holds
  // only while bubbles exist just for the part near the view.
  EXPECT_LE(maxBubbles, 150);
  bar->setValue(0);
  test::saveScreenshot(*view, "thread-first-messages");
}

TEST_F(ThreadViewTest, AFailedPageKeepsTheOffsetAndOffersARetry) {
  // The reader captures this flag by reference. It starts false so that the first page loads
  // normally, and the test then switches failure on and off under the open view.
  bool fail = false;
  auto reader = [&](const std::string& r, const std::string& o, const std::string& k, ThreadPaging::Range range) {
    if (fail) {
      ArchiveReads::Page page;
      page.failure = "messages step: disk I/O error";
      return page;
    }
    return ArchiveReads::page(r, o, k, range);
  };
  auto view = open(ReadingFixture::longKey, reader);
  ThreadColumn& column = view->column();
  fail = true;
  column.verticalScrollBar()->setValue(0);
  QTest::mouseClick(column.loadEarlierButton(), Qt::LeftButton);
  // The offset must not move on a failed read. Had it gone to 9,600, the retry would ask for the
  // page before that and leave a gap of 200 messages.
  EXPECT_EQ(view->model().offset(), 9800);
  EXPECT_EQ(view->model().messages().size(), 200u);
  EXPECT_TRUE(column.failureLabel()->isVisible());
  EXPECT_EQ(column.failureLabel()->text(), "Could not load these messages: messages step: disk I/O error");
  EXPECT_EQ(column.loadEarlierButton()->text(), "Load earlier messages (9,800 older)");
  test::saveScreenshot(*view, "thread-page-failed");
  fail = false;
  QTest::mouseClick(column.loadEarlierButton(), Qt::LeftButton);
  // The retry reads the same range that failed, so the offset goes from 9,800 to 9,600, and the
  // message about the failure is taken away.
  EXPECT_EQ(view->model().offset(), 9600);
  EXPECT_FALSE(column.failureLabel()->isVisible());
}

TEST_F(ThreadViewTest, EveryAttachmentForm) {
  auto view = open(ReadingFixture::longKey);
  ThreadColumn& column = view->column();
  struct Case {
    const char* guid;
    const char* shot;
    bool image;
    QString note;
  } cases[] = {
      {"long-109982", "attachment-image-wide", true, ""},
      {"long-109832", "attachment-image-tall", true, ""},
      {"long-109857", "attachment-bytes-not-archived", false, "bytes not archived"},
      {"long-109882", "attachment-not-downloaded", false, "not downloaded on the original device"},
      {"long-109907", "attachment-corrupt-image", false, "2 kB"},
      {"long-109932", "attachment-pdf-long-name", false, "31 bytes"},
      {"long-109957", "attachment-no-name", false, "bytes not archived"},
  };
  for (const auto& k : cases) {
    // Bubbles exist only for placed messages, so each one is scrolled to before it is looked up.
    // The pointer is fetched anew in every pass, as scrolling may give widgets to other messages.
    ASSERT_TRUE(column.scrollTo(k.guid)) << k.guid;
    MessageBubble* bubble = column.bubbleFor(k.guid);
    ASSERT_NE(bubble, nullptr) << k.guid;
    const auto views = bubble->attachmentViews();
    ASSERT_EQ(views.size(), 1u) << k.guid;
    EXPECT_EQ(views[0]->showsImage(), k.image) << k.guid;
    if (!k.image) {
      // The note is worked out from the attachment and file that the view itself holds. The
      // corrupt image has its bytes, so it shows a size, "2 kB", and falls back to a row merely
      // because it cannot be drawn.
      const auto note = AttachmentPresentation::note(views[0]->attachment(), views[0]->file().has_value());
      EXPECT_EQ(note.text, k.note) << k.guid;
    } else {
      // Both limits are checked because the wide picture is bounded by its width and the tall one
      // by its height.
      EXPECT_LE(views[0]->width(), 320);
      EXPECT_LE(views[0]->height(), 320);
    }
    QApplication::processEvents();
    test::saveScreenshot(*view, k.shot);
  }
  // A picture alone has no text bubble; a message with nothing shows "Attachment".
  EXPECT_TRUE(column.bubbleFor("long-109957") == nullptr || !column.bubbleFor("long-109957")->textLabel()->isVisible());
  // The loop ended at another message, so the picture is scrolled to again before its bubble is
  // used.
  column.scrollTo("long-109982");
  EXPECT_TRUE(column.bubbleFor("long-109982")->textBubbleRect().isEmpty());
}

TEST_F(ThreadViewTest, OpenHandsOutAReadOnlyCopy) {
  auto view = open(ReadingFixture::longKey);
  ThreadColumn& column = view->column();
  ASSERT_TRUE(column.scrollTo("long-109982"));
  AttachmentView* picture = column.bubbleFor("long-109982")->attachmentViews().at(0);
  ASSERT_TRUE(picture->file());
  const std::string object = *picture->file();
  // The hash is taken before the click. It serves twice below: the copy must match it, and so must
  // the archived object afterwards.
  const std::string hashBefore = tessaly::AttachmentStore::md5(object);

  QTest::mouseClick(picture, Qt::LeftButton);
  ASSERT_EQ(workspace_->openedFiles.size(), 1);
  const QString copy = workspace_->openedFiles[0];
  EXPECT_NE(copy.toStdString(), object);
  EXPECT_TRUE(copy.endsWith("/IMG_10982.png")) << copy.toStdString();
  EXPECT_EQ(tessaly::AttachmentStore::md5(copy.toStdString()), hashBefore);
  struct stat st{};
  ASSERT_EQ(::stat(copy.toStdString().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. 0400 lets the owner read and
  // nobody write, so a program that opens the copy cannot save over it by accident.
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  EXPECT_EQ(tessaly::AttachmentStore::md5(object), hashBefore);
  // The click opened the picture and left the detail line alone.
  EXPECT_FALSE(column.bubbleFor("long-109982")->showsDetail());

  // The menu is built without a parent, so the test owns it and the unique pointer deletes it.
  std::unique_ptr<QMenu> menu(picture->buildMenu(nullptr));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Open");
  EXPECT_EQ(menu->actions()[1]->text(), "Show in File Manager");
  menu->actions()[1]->trigger();
  // Showing in the file manager points at the archived object, whereas opening hands out the copy.
  EXPECT_EQ(workspace_->shownInFolder, QStringList{QString::fromStdString(object)});

  column.scrollTo("long-109857");
  AttachmentView* missing = column.bubbleFor("long-109857")->attachmentViews().at(0);
  std::unique_ptr<QMenu> empty(missing->buildMenu(nullptr));
  // Without bytes there is nothing to open or show. The menu is empty, and the click below leaves
  // the count at the 1 from the picture.
  EXPECT_TRUE(empty->actions().isEmpty());
  QTest::mouseClick(missing, Qt::LeftButton);
  EXPECT_EQ(workspace_->openedFiles.size(), 1);
}

TEST_F(ThreadViewTest, SentTextIsWhiteOnTheAccentAndDayHeadingsAreSecondary) {
  auto view = open(ReadingFixture::longKey);
  int sent = 0, received = 0, headings = 0;
  for (MessageBubble* bubble : view->column().placedBubbles()) {
    const QLabel* text = bubble->textLabel();
    // A picture sent alone keeps its text label hidden, and a hidden label's colour says nothing,
    // so such bubbles are passed over.
    if (text->isVisible()) {
      // The active colour group is named outright, so the result does not depend on whether the
      // test window has the focus.
      const QColor ink = text->palette().color(QPalette::Active, QPalette::WindowText);
      if (bubble->hit().isFromMe) {
        ++sent;
        EXPECT_EQ(ink, QColor(Qt::white)) << bubble->guid();
      } else {
        ++received;
        EXPECT_EQ(ink, Theme::color(Theme::Tint::primary)) << bubble->guid();
      }
    }
    const QLabel* heading = bubble->separatorLabel();
    if (heading && heading->isVisible()) {
      ++headings;
      EXPECT_EQ(heading->palette().color(QPalette::Active, QPalette::WindowText),
                Theme::color(Theme::Tint::secondary));
    }
  }
  // The checks above run inside conditions. These counts make sure that each kind of label was met
  // at least once, so the test cannot pass by comparing nothing.
  EXPECT_GT(sent, 0);
  EXPECT_GT(received, 0);
  EXPECT_GT(headings, 0);
}

// The text font has a monochrome 😀 of its own; every emoji, that one too,
// is drawn in colour from the colour emoji font, and fits its bubble.
TEST_F(ThreadViewTest, EmojiAreDrawnInColour) {
  // Pixels of clear colour: the bubble, the text and a monochrome drawing
  // are all grey.
  const auto coloured = [](const QImage& image) {
    // Saturation runs from 0 for grey to 255, so a threshold of 120 ignores grey text and faint
    // colour at the edges of letters.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (QColor(image.pixel(x, y)).hsvSaturation() > 120) ++count;
    return count;
  };
  QWidget sheet;
  // A provisional height for five bubbles. The sheet is resized to the sum of the measured heights
  // before the screenshot.
  sheet.resize(320, 80 * 5);
  Theme::style(sheet, Theme::TextStyle::body);
  int top = 0;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Plain words, 123 #1 \u00a9", false},  // digits, # and © stay text
      {"\U0001F600", true},                    // 😀, which the text font also has
      {"Great \U0001F44D", true},              // 👍
      {"Flag \U0001F1E9\U0001F1EA and \u2764\uFE0F", true},
      {"Family \U0001F469\u200D\U0001F467 and 1\uFE0F\u20E3", true},
  };
  for (const auto& [text, colour] : cases) {
    SCOPED_TRACE(text);
    tessaly::VorpStore::SearchHit hit;
    hit.guid = "emoji";
    hit.text = text;
    // The width of 320 is used both here and for the bubble's geometry. Measuring at one width and
    // drawing at another would break lines differently and spoil the height check.
    const BubbleLayout::Geometry g = BubbleLayout::measure(hit, {}, 320, false, false);
    // The sheet is the parent and deletes the bubbles when it goes out of scope.
    auto* bubble = new MessageBubble(&sheet);
    bubble->setContent(hit, {}, g, false, [](const BubbleLayout::AttachmentSlot&) { return QImage(); });
    bubble->setGeometry(0, top, 320, g.height);
    top += g.height;
    bubble->show();
    const QImage drawn = bubble->grab().toImage();
    // The comparison works both ways: emoji need more than 8 coloured pixels, and plain text must
    // stay at 8 or fewer, so digits drawn as emoji would fail too.
    EXPECT_EQ(coloured(drawn) > 8, colour) << coloured(drawn);
    // The whole text fits the measured rectangle: the label needs no more.
    EXPECT_LE(bubble->textLabel()->heightForWidth(g.text.width()), g.text.height());
  }
  sheet.resize(320, top);
  sheet.show();
  QApplication::processEvents();
  test::saveScreenshot(sheet, "thread-emoji");
}

TEST_F(ThreadViewTest, AnUnderscoreInAFileNameIsDrawn) {
  auto draw = [](const std::string& name) {
    tessaly::VorpStore::AttachmentRef ref;
    ref.guid = "a";
    ref.originalFilename = name;
    ref.mimeType = "video/quicktime";
    ref.hadSourceFile = false;
    AttachmentView view;
    view.setContent(ref, std::nullopt, false, QImage());
    // Both drawings have the same fixed size, so they can differ only in their pixels. The names
    // differ in one character, and equal images would mean the underscore looked just like a
    // space.
    view.resize(260, 44);
    return view.grab().toImage();
  };
  EXPECT_NE(draw("IMG_0022.mov"), draw("IMG 0022.mov"));
}

TEST_F(ThreadViewTest, ClicksToggleTheDetailLine) {
  auto view = open(ReadingFixture::longKey);
  ThreadColumn& column = view->column();
  // A message held by two sources (every third).
  const std::string guid = "long-109999";
  ASSERT_TRUE(column.scrollTo(guid));
  MessageBubble* bubble = column.bubbleFor(guid);
  ASSERT_NE(bubble, nullptr);
  const int before = bubble->height();
  QTest::mouseClick(bubble->textLabel(), Qt::LeftButton);
  // The bubble is looked up again after the click, since the new layout may show the message in a
  // different widget.
  bubble = column.bubbleFor(guid);
  ASSERT_NE(bubble, nullptr);
  EXPECT_TRUE(bubble->showsDetail());
  EXPECT_GT(bubble->height(), before);
  // The newest message's detail line opens inside the view, not below it.
  EXPECT_LE(bubble->geometry().bottom(), column.viewport()->height() - 1);
  test::saveScreenshot(*view, "thread-detail-line");
  QTest::mouseClick(bubble->textLabel(), Qt::LeftButton);
  bubble = column.bubbleFor(guid);
  EXPECT_FALSE(bubble->showsDetail());
  // Closing the detail line must restore the exact height, or every pair of clicks would shift the
  // messages around it.
  EXPECT_EQ(bubble->height(), before);
  EXPECT_EQ(bubble->accessibleName(), "You said");
}

TEST_F(ThreadViewTest, ASmallConversationShowsNoButtonOnceLoaded) {
  auto manual = std::make_shared<ManualExecutor>();
  // The executor is swapped before the view is built, so the first page waits until runAll. That
  // allows the state before any message has arrived to be checked.
  env_.executor = manual;
  auto view = std::make_unique<ThreadView>(*services_, env_, *opener_, "ann", summary(ReadingFixture::contactKey));
  view->resize(640, 400);
  view->show();
  QApplication::processEvents();
  EXPECT_TRUE(view->column().loadEarlierButton()->isVisibleTo(view.get()));
  test::saveScreenshot(*view, "thread-first-page-loading");
  manual->runAll();
  EXPECT_FALSE(view->column().loadEarlierButton()->isVisibleTo(view.get()));
  // All 41 messages fit in the first page of 200, so nothing older remains and the button goes.
  EXPECT_EQ(view->model().messages().size(), 41u);
  test::saveScreenshot(*view, "thread-small");
}

}  // namespace
}  // namespace penwold
