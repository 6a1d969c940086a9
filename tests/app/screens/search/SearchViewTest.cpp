#include "app/screens/search/SearchView.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "app/screens/search/SearchResultDelegate.h"
#include "app/screens/search/SearchResultsModel.h"
#include "app/support/AppModelFixture.h"
#include "app/support/Screenshot.h"
#include "common/Path.h"
#include "settings/SourceRegistry.h"
#include "store/VorpStore.h"
#include "support/StoreFixtures.h"

namespace penwold {
namespace {

using test::settle;

constexpr double t0 = 1'700'000'000;

class SearchViewTest : public ::testing::Test {
 protected:
  // sources.json with one source per owner.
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

  // ann's archive: 350 messages about pizza, one sent from this side and held
  // by three sources, and one with neither handle nor chat name.
  void makeArchive() {
    tessaly::VorpStore store(tessaly::Path::join(home.defaultRoot, "ann/vorp.db"));
    std::vector<tessaly::VorpMessage> batch;
    for (int i = 0; i < 350; ++i) {
      auto m = tessaly::test::message("p" + std::to_string(i), "ann", {"mac"},
                                      "pizza night number " + std::to_string(i), t0 + i * 3600.0);
      m.handle = "+1555000" + std::to_string(i % 7);
      batch.push_back(m);
    }
    auto mine = tessaly::test::message("mine", "ann", {"mac", "phone", "old-mac"}, "unicorn from me", t0);
    mine.isFromMe = true;
    mine.handle = "+15550001";
    batch.push_back(mine);
    batch.push_back(tessaly::test::message("anon", "ann", {"mac"}, "nameless unicorn", t0 - 100));
    store.mergeBatch(batch);
    store.rebuildSearchIndex();
  }

  std::unique_ptr<AppModel> makeModel() {
    auto model = home.makeModel();
    model->setRoute(Route::search);
    return model;
  }

  template <typename T>
  T* find(QWidget& view, const char* name) {
    T* w = view.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  QString shownPage(SearchView& view) { return find<QStackedWidget>(view, "content")->currentWidget()->objectName(); }

  void search(SearchView& view, const QString& text) {
    auto* field = find<QLineEdit>(view, "queryField");
    field->setText(text);
    QTest::mouseClick(find<QPushButton>(view, "searchButton"), Qt::LeftButton);
    settle();
  }

  test::AppModelHome home;
};

TEST_F(SearchViewTest, NothingToSearchLeadsToSources) {
  auto model = makeModel();
  SearchView view(*model);
  view.resize(700, 480);
  view.show();
  EXPECT_EQ(shownPage(view), "nothingToSearch");
  EXPECT_EQ(find<QLineEdit>(view, "queryField")->placeholderText(), "Search all messages…");
  EXPECT_FALSE(find<QPushButton>(view, "searchButton")->isEnabled());
  EXPECT_FALSE(find<QComboBox>(view, "ownerPicker")->isVisible());
  test::saveScreenshot(view, "search-nothing-to-search");
  QTest::mouseClick(find<QPushButton>(view, "goToSourcesButton"), Qt::LeftButton);
  EXPECT_EQ(model->route(), Route::sources);
}

TEST_F(SearchViewTest, ThreeHundredFiftyMatchesShowTheNewestTwoHundred) {
  registerOwners({"ann"});
  makeArchive();
  auto model = makeModel();
  SearchView view(*model);
  view.resize(700, 600);
  view.show();
  EXPECT_EQ(view.owner(), "ann");
  EXPECT_FALSE(find<QComboBox>(view, "ownerPicker")->isVisible());
  EXPECT_EQ(shownPage(view), "intro");
  test::saveScreenshot(view, "search-intro");

  search(view, "pizza");
  EXPECT_EQ(shownPage(view), "");  // the results page
  EXPECT_EQ(view.totalMatches(), 350);
  ASSERT_EQ(view.results().size(), 200u);
  auto* list = find<QAbstractItemView>(view, "resultList");
  EXPECT_EQ(list->model()->rowCount(), 200);
  EXPECT_EQ(view.rows().row(0).guid, "p349");
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), "+15550006");  // the handle, no contact name
  for (size_t i = 1; i < view.results().size(); ++i) EXPECT_GE(*view.results()[i - 1].date, *view.results()[i].date);
  EXPECT_EQ(view.results()[0].guid, "p349");
  EXPECT_EQ(find<QLabel>(view, "summaryTotal")->text(), "350 results");
  EXPECT_EQ(find<QLabel>(view, "summaryShowing")->text(), "· showing first 200");
  EXPECT_TRUE(QRegularExpression("^· [0-9,]+ms$").match(find<QLabel>(view, "summaryElapsed")->text()).hasMatch())
      << find<QLabel>(view, "summaryElapsed")->text().toStdString();
  test::saveScreenshot(view, "search-350-results");

  // One match: singular noun, no "showing first"; the row says "You" and
  // names the three sources.
  search(view, "unicorn from");
  EXPECT_EQ(find<QLabel>(view, "summaryTotal")->text(), "1 result");
  EXPECT_FALSE(find<QLabel>(view, "summaryShowing")->isVisible());
  ASSERT_EQ(view.rows().rowCount(), 1);
  const SearchViewModel::Row& mine = view.rows().row(0);
  EXPECT_EQ(mine.text, "unicorn from me");
  EXPECT_TRUE(mine.fromMe);
  EXPECT_EQ(mine.corroboration, "corroborated in 3 sources");
  // Hovering the corroboration label names the sources, as the archive
  // lists them; the rest of the row has no tooltip.
  const int width = list->viewport()->width();
  const auto geometry = SearchResultDelegate::geometry(mine, width);
  EXPECT_EQ(SearchResultDelegate::tooltipAt(mine, width, geometry.corroboration.center()), "mac, old-mac, phone");
  EXPECT_EQ(SearchResultDelegate::tooltipAt(mine, width, geometry.text.center()), "");
  EXPECT_EQ(SearchResultDelegate::tooltipAt(mine, width, geometry.fromMe.center()), "");
  test::saveScreenshot(view, "search-one-result");

  // No handle and no chat name: named "unknown".
  search(view, "nameless");
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), "unknown");
  EXPECT_FALSE(model->lastError());
}

// Two hundred hits are drawn rows, not two hundred widgets, and rows of the
// same kind (a name, a one-line text, no provenance) are equally tall: no
// blank line under some names and not others.
TEST_F(SearchViewTest, ResultRowsAreDrawnAndEven) {
  registerOwners({"ann"});
  makeArchive();
  auto model = makeModel();
  SearchView view(*model);
  view.resize(700, 600);
  view.show();
  search(view, "pizza");
  auto* list = find<QAbstractItemView>(view, "resultList");
  ASSERT_EQ(list->model()->rowCount(), 200);
  EXPECT_LE(list->viewport()->findChildren<QWidget*>().size(), 1);  // at most the hovered row's text
  const int height = list->visualRect(list->model()->index(0, 0)).height();
  EXPECT_GT(height, 0);
  for (int r = 0; r < 200; ++r) EXPECT_EQ(list->visualRect(list->model()->index(r, 0)).height(), height) << r;
  // Each row's lines follow each other by the same gap: name, text,
  // provenance, with nothing in between.
  search(view, "unicorn");
  ASSERT_EQ(view.rows().rowCount(), 2);
  const int width = list->viewport()->width();
  for (int r = 0; r < 2; ++r) {
    const auto g = SearchResultDelegate::geometry(view.rows().row(r), width);
    EXPECT_EQ(g.textLines, 1);
    EXPECT_EQ(g.text.top(), g.name.bottom() + 1 + SearchResultDelegate::lineGap);
    const int last = view.rows().row(r).fromMe ? g.fromMe.bottom() : g.text.bottom();
    EXPECT_EQ(g.height, last + 1 + SearchResultDelegate::verticalPadding);
    EXPECT_EQ(list->visualRect(list->model()->index(r, 0)).height(), g.height);
  }
  // A long text stops at three lines.
  SearchViewModel::Row longRow;
  longRow.name = "ann";
  longRow.text = QString("word ").repeated(400);
  EXPECT_EQ(SearchResultDelegate::geometry(longRow, width).textLines, SearchResultDelegate::maxTextLines);
}

// A row is laid out once for the list's width: measuring it, painting it,
// painting it again and scrolling past it share that layout.
TEST_F(SearchViewTest, EachRowIsLaidOutOnce) {
  registerOwners({"ann"});
  makeArchive();
  auto model = makeModel();
  SearchView view(*model);
  view.resize(1100, 700);
  view.show();
  search(view, "pizza");
  auto* list = find<QAbstractItemView>(view, "resultList");
  auto* delegate = qobject_cast<SearchResultDelegate*>(list->itemDelegate());
  ASSERT_NE(delegate, nullptr);
  ASSERT_EQ(list->model()->rowCount(), 200);
  for (int round = 0; round < 3; ++round) {
    view.grab();
    settle();
  }
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  view.grab();
  list->verticalScrollBar()->setValue(0);
  view.grab();
  EXPECT_EQ(delegate->layoutCount(), 200);
  // New rows are laid out afresh (a few that fit may be laid out again when
  // the scroll bar goes).
  search(view, "unicorn");
  view.grab();
  settle();
  EXPECT_GE(delegate->layoutCount(), 202);
}

// The hits' names come with the answer, resolved where the search ran, by
// the screen's rule: the same names the rows would resolve for themselves.
TEST_F(SearchViewTest, NamesComeWithTheAnswer) {
  registerOwners({"ann"});
  makeArchive();
  auto model = makeModel();
  std::optional<ReadingModel::SearchAnswer> answer;
  model->reading().searchArchive(
      "unicorn", "ann", 10, [&](ReadingModel::SearchAnswer a) { answer = std::move(a); }, &SearchViewModel::nameHandle);
  settle();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->hits.size(), 2u);
  ASSERT_EQ(answer->names.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(answer->names[i], SearchViewModel::row(answer->hits[i], *model->reading().resolver()).name.toStdString());
  EXPECT_NE(std::find(answer->names.begin(), answer->names.end(), "unknown"), answer->names.end());
}

// The text of a row can be selected: the row under the pointer gets a
// selectable label over its text, and only that row.
TEST_F(SearchViewTest, TheHoveredRowsTextIsSelectable) {
  registerOwners({"ann"});
  makeArchive();
  auto model = makeModel();
  SearchView view(*model);
  view.resize(700, 600);
  view.show();
  search(view, "pizza");
  auto* list = find<QAbstractItemView>(view, "resultList");
  for (int r : {0, 1}) {
    Q_EMIT list->entered(list->model()->index(r, 0));
    QList<QLabel*> labels;
    for (QLabel* label : list->viewport()->findChildren<QLabel*>("selectableText"))
      if (label->isVisible()) labels << label;  // a closed one is hidden, then deleted later
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), view.rows().row(r).text);
    EXPECT_TRUE(labels[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
  }
  test::saveScreenshot(view, "search-hovered-row");
}

TEST_F(SearchViewTest, FullTextSyntaxNeverBecomesAnError) {
  registerOwners({"ann"});
  makeArchive();
  auto model = makeModel();
  SearchView view(*model);
  view.resize(700, 480);
  view.show();
  struct Case {
    QString query;
    int64_t total;
  };
  const Case cases[] = {{"\"", 0},  {"*", 0},        {"pizz*", 350}, {"(", 0},         {"-", 0},
                        {"   ", 0}, {"pizza OR", 0}, {"NEAR(", 0},   {"\"pizza", 350}, {"-pizza", 350}};
  for (const Case& c : cases) {
    search(view, c.query);
    EXPECT_TRUE(view.searched());
    EXPECT_EQ(view.totalMatches(), c.total) << c.query.toStdString();
    EXPECT_EQ(shownPage(view), c.total == 0 ? "noResults" : "") << c.query.toStdString();
    EXPECT_FALSE(model->lastError()) << c.query.toStdString() << ": " << model->lastError().value_or("");
  }
  // A query of spaces alone can be started and finds nothing.
  search(view, "   ");
  EXPECT_EQ(find<QWidget>(view, "noResults")->findChild<QLabel*>("unavailableTitle")->text(), "No Results for “   ”");
  test::saveScreenshot(view, "search-no-results");
}

// Messages merged by a run that stopped before its full-text rebuild: the
// screen says the index is incomplete instead of "No Results".
TEST_F(SearchViewTest, AnIncompleteIndexIsShownNotPassedOffAsNoResults) {
  registerOwners({"ann"});
  makeArchive();
  {
    tessaly::VorpStore store(tessaly::Path::join(home.defaultRoot, "ann/vorp.db"));
    store.mergeBatch(
        std::vector<tessaly::VorpMessage>{tessaly::test::message("late", "ann", {"mac"}, "zebra crossing", t0)});
  }
  auto model = makeModel();
  SearchView view(*model);
  view.resize(700, 480);
  view.show();
  const QString sentence =
      QStringLiteral("the search index is incomplete after an interrupted run; the next archiving run completes it");
  for (const QString& query : {QStringLiteral("zebra"), QStringLiteral("pizza")}) {
    search(view, query);
    EXPECT_EQ(shownPage(view), "searchFailed") << query.toStdString();
    EXPECT_EQ(view.problem(), sentence);
    EXPECT_EQ(find<QWidget>(view, "searchFailed")->findChild<QLabel*>("unavailableTitle")->text(), sentence);
    EXPECT_TRUE(view.results().empty());
  }
  test::saveScreenshot(view, "search-index-incomplete");

  tessaly::VorpStore(tessaly::Path::join(home.defaultRoot, "ann/vorp.db")).rebuildSearchIndex();
  search(view, "zebra");
  EXPECT_EQ(shownPage(view), "");  // the results page
  EXPECT_EQ(view.totalMatches(), 1);
  EXPECT_FALSE(view.problem());
}

// A message page whose rows a lookup by rowid cannot reach, the newest
// match among them: the screen names the damage instead of showing fewer
// results as all of them.
TEST_F(SearchViewTest, MatchesThatCannotBeReadAreShownAsDamage) {
  registerOwners({"ann"});
  const std::string path = tessaly::Path::join(home.defaultRoot, "ann/vorp.db");
  {
    tessaly::VorpStore store(path);
    std::vector<tessaly::VorpMessage> batch;
    for (int i = 0; i < 350; ++i)
      batch.push_back(tessaly::test::message("p" + std::to_string(i), "ann", {"mac"},
                                             "pizza night number " + std::to_string(i),
                                             i == 50 ? t0 + 1e6 * 3600.0 : t0 + i * 3600.0));
    store.mergeBatch(batch);
    store.rebuildSearchIndex();
    store.exec("PRAGMA journal_mode=DELETE;");
  }
  ASSERT_GT(tessaly::test::reverseMessagePageHolding(path, 51), 2);
  auto model = makeModel();
  SearchView view(*model);
  view.resize(700, 480);
  view.show();
  search(view, "pizza");
  EXPECT_EQ(shownPage(view), "searchFailed");
  EXPECT_EQ(view.problem(),
            QString::fromStdString("Could not search ann's archive: sqlite: search: " + path +
                                   " is damaged: a message that the full-text index matches cannot be read from it; "
                                   "check " + path + " with qxctl verify"));
  EXPECT_TRUE(view.results().empty());
}

TEST_F(SearchViewTest, TwoOwnersAndAnOwnerWithoutArchive) {
  registerOwners({"bob", "ann"});
  makeArchive();
  auto model = makeModel();
  SearchView view(*model);
  view.resize(700, 480);
  view.show();
  auto* picker = find<QComboBox>(view, "ownerPicker");
  EXPECT_TRUE(picker->isVisible());
  EXPECT_EQ(picker->count(), 2);
  EXPECT_EQ(picker->itemText(0), "ann");
  EXPECT_EQ(picker->itemText(1), "bob");
  EXPECT_EQ(view.owner(), "ann");
  EXPECT_EQ(picker->width(), 130);
  search(view, "pizza");
  EXPECT_EQ(view.results().size(), 200u);
  test::saveScreenshot(view, "search-two-owners");

  // Choosing another owner keeps the old results until the next search.
  picker->setCurrentIndex(1);
  Q_EMIT picker->activated(1);
  EXPECT_EQ(view.owner(), "bob");
  EXPECT_EQ(view.results().size(), 200u);
  EXPECT_EQ(shownPage(view), "");
  // bob has no archive: nothing found, and no message.
  search(view, "pizza");
  EXPECT_EQ(shownPage(view), "noResults");
  EXPECT_FALSE(model->lastError());
}

TEST_F(SearchViewTest, ReturnThenClickStartsOneSearch) {
  registerOwners({"ann"});
  makeArchive();
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  auto model = home.makeModel();
  manual->runAll();
  settle();
  SearchView view(*model);
  view.resize(700, 480);
  view.show();
  auto* field = find<QLineEdit>(view, "queryField");
  field->setText("pizza");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(view.isSearching());
  EXPECT_FALSE(find<QPushButton>(view, "searchButton")->isEnabled());
  EXPECT_EQ(shownPage(view), "");  // the progress page
  test::saveScreenshot(view, "search-searching");
  view.runSearch();
  EXPECT_EQ(manual->pending(), 1u);
  manual->runAll();
  settle();
  EXPECT_FALSE(view.isSearching());
  EXPECT_EQ(view.totalMatches(), 350);
}

}  // namespace
}  // namespace penwold
