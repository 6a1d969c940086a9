// Browsing an archive store: conversations, thread pages and their query
// plan, attachments of a page, profiles, and full-text search.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "platform/FileSystem.h"
#include "records/VorpError.h"
#include "store/VorpStore.h"
#include "support/SqliteQuery.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::attachment;
using test::message;
using Messages = std::vector<VorpMessage>;
using Attachments = std::vector<VorpAttachment>;

const double day = 86400;
const double t0 = 1700000000;  // 2023-11-14T22:13:20Z

std::optional<TimePoint> at(double s) {
  return TimePoint::fromSeconds(s);
}

VorpMessage chatMessage(const std::string& guid, const std::string& owner, std::optional<std::string> display,
                        std::optional<std::string> identifier, std::optional<std::string> handle,
                        std::optional<double> date, bool fromMe = false) {
  VorpMessage m = message(guid, owner, {"src"}, "text of " + guid, date);
  m.chatDisplayName = std::move(display);
  m.chatIdentifier = std::move(identifier);
  m.handle = std::move(handle);
  m.isFromMe = fromMe;
  return m;
}

class VorpStoreBrowse : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::shared_ptr<VorpStore> store = std::make_shared<VorpStore>(tmp.file("vorp.db"));

  // alice: a named group from two handles, a chat known by identifier only,
  // a one-to-one chat by handle, a chat with nothing ("?"), one with an empty
  // handle (""); bob shares the group's name.
  void mergeConversations() {
    store->mergeBatch(Messages{
        chatMessage("f1", "alice", "Family", "chat-fam", "+1", t0 + 3 * day, true),
        chatMessage("f2", "alice", "Family", "chat-fam", "+2", t0 + day, true),
        chatMessage("f3", "alice", "Family", "chat-fam", "+1", std::nullopt, true),
        chatMessage("c1", "alice", "", "chat42", "+9", t0, false),
        chatMessage("c2", "alice", std::nullopt, "chat42", "+8", t0 + 2 * day, true),
        chatMessage("h1", "alice", "", "", "+3", t0 + 5 * day),
        chatMessage("q1", "alice", "", "", std::nullopt, t0 + 6 * day),
        chatMessage("e1", "alice", std::nullopt, std::nullopt, "", std::nullopt),
        chatMessage("b1", "bob", "Family", "chat-fam", "+1", t0),
    });
  }
};

TEST_F(VorpStoreBrowse, ConversationsAndProfilesAreGroupedByTheConversationKey) {
  mergeConversations();
  const auto conversations = store->conversations("alice");
  ASSERT_EQ(conversations.size(), 5u);
  EXPECT_EQ(conversations[0], (VorpStore::ConversationSummary{"Family", "Family", 3, at(t0 + day), at(t0 + 3 * day)}));
  EXPECT_EQ(conversations[1], (VorpStore::ConversationSummary{"chat42", "chat42", 2, at(t0), at(t0 + 2 * day)}));
  // Equal counts come in no fixed order.
  const std::set<std::string> singles{conversations[2].key, conversations[3].key, conversations[4].key};
  EXPECT_EQ(singles, (std::set<std::string>{"+3", "?", ""}));
  for (const auto& c : conversations) {
    if (c.key == "") {
      EXPECT_EQ(c, (VorpStore::ConversationSummary{"", "", 1, std::nullopt, std::nullopt}));
    }
  }

  const auto profiles = store->conversationProfiles("alice");
  ASSERT_EQ(profiles.size(), 5u);
  // Each profile with its senders, largest first: what the filter rules
  // decide a message on (an empty chat name counts as none).
  using Sender = VorpStore::ConversationSender;
  EXPECT_EQ(profiles[0],
            (VorpStore::ConversationProfile{
                "Family", "Family", "+1", 3, 3, {Sender{"+1", "Family", 2, 2}, Sender{"+2", "Family", 1, 1}}, true}));
  EXPECT_EQ(profiles[1],
            (VorpStore::ConversationProfile{
                "chat42", "chat42", "+8", 2, 1, {Sender{"+8", std::nullopt, 1, 1}, Sender{"+9", std::nullopt, 1, 0}},
                true}));
  for (const auto& p : profiles) {
    if (p.key == "+3") {
      EXPECT_FALSE(p.groupChat);  // one-to-one: no group chat's identifier, no name
    }
    if (p.key == "?") {
      EXPECT_EQ(p, (VorpStore::ConversationProfile{
                       "?", "?", std::nullopt, 1, 0, {Sender{std::nullopt, std::nullopt, 1, 0}}, false}));
    }
  }

  EXPECT_TRUE(store->conversations("nobody").empty());
  EXPECT_TRUE(store->conversationProfiles("nobody").empty());
  EXPECT_EQ(store->owners(), (std::vector<std::string>{"alice", "bob"}));
}

TEST_F(VorpStoreBrowse, ThreadPagesListUndatedMessagesFirstThenByDateAndGuid) {
  // 450 messages: 8 without a date, and groups of three that share a date.
  Messages batch;
  for (int i = 0; i < 450; ++i) {
    char guid[16];
    std::snprintf(guid, sizeof guid, "G%03d", (i * 37) % 450);  // merged out of order
    const std::optional<double> date = i % 64 == 0 ? std::nullopt : std::optional<double>(t0 + (i / 3) * 60.0);
    batch.push_back(chatMessage(guid, "alice", std::nullopt, "chat-big", "+1", date));
  }
  batch.push_back(chatMessage("other", "alice", std::nullopt, "chat-small", "+1", t0));
  store->mergeBatch(batch);

  Messages expected(batch.begin(), batch.end() - 1);
  std::sort(expected.begin(), expected.end(), [](const VorpMessage& a, const VorpMessage& b) {
    const double da = a.date ? a.date->secondsSince1970 : -1e18;
    const double db = b.date ? b.date->secondsSince1970 : -1e18;
    return da != db ? da < db : a.guid < b.guid;
  });

  std::vector<VorpStore::SearchHit> all;
  std::vector<size_t> pageSizes;
  for (int64_t offset = 0;; offset += VorpStore::threadPageSize) {
    const auto page = store->messages("alice", "chat-big", VorpStore::threadPageSize, offset);
    if (page.empty()) break;
    pageSizes.push_back(page.size());
    all.insert(all.end(), page.begin(), page.end());
  }
  EXPECT_EQ(pageSizes, (std::vector<size_t>{200, 200, 50}));
  ASSERT_EQ(all.size(), expected.size());
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i].guid, expected[i].guid) << "position " << i;
    EXPECT_EQ(all[i].date.has_value(), expected[i].date.has_value());
  }

  const VorpStore::SearchHit& first = all.front();
  EXPECT_EQ(
      first,
      (VorpStore::SearchHit{
          first.guid, "alice", "text of " + first.guid, std::nullopt, "+1", std::nullopt, {"src"}, false, "chat-big"}));
  EXPECT_TRUE(store->messages("alice", "chat-big", 200, 450).empty());
  EXPECT_TRUE(store->messages("bob", "chat-big", 200, 0).empty());
}

// The statements `body` runs on the store's connection, caught as they start.
std::vector<std::string> statementsRunBy(VorpStore& store, const std::function<void()>& body) {
  std::vector<std::string> statements;
  sqlite3_trace_v2(
      store.db(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* statement, void*) {
        static_cast<std::vector<std::string>*>(context)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        return 0;
      },
      &statements);
  body();
  sqlite3_trace_v2(store.db(), 0, nullptr, nullptr);
  return statements;
}

bool mentions(const std::vector<std::string>& plan, const std::string& text) {
  return std::any_of(plan.begin(), plan.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST_F(VorpStoreBrowse, AThreadPageIsAnsweredFromTheConversationIndexWithoutASort) {
  mergeConversations();
  const auto statements = statementsRunBy(*store, [&] {
    store->messages("alice", "Family", 200, 100000);
    store->conversations("alice");
  });
  ASSERT_EQ(statements.size(), 2u);
  const std::string byConversationIndex = "SEARCH message USING INDEX idx_message_convkey";

  // The page: owner and key from the index, its order from the index too.
  const auto page = store->queryPlan(statements[0], {"alice", "Family"});
  EXPECT_TRUE(mentions(page, byConversationIndex)) << ::testing::PrintToString(page);
  EXPECT_FALSE(mentions(page, "TEMP B-TREE")) << ::testing::PrintToString(page);

  // The list groups through the same index; only ordering the groups by
  // their size needs a sort.
  const auto list = store->queryPlan(statements[1], {"alice"});
  EXPECT_TRUE(mentions(list, byConversationIndex)) << ::testing::PrintToString(list);
  EXPECT_FALSE(mentions(list, "GROUP BY")) << ::testing::PrintToString(list);
}

TEST_F(VorpStoreBrowse, AttachmentsOfAPage) {
  mergeConversations();
  VorpAttachment photo = attachment("x1", "alice", {"src"}, "f1");
  photo.originalFilename = "IMG_1.jpg";
  photo.mimeType = "image/jpeg";
  photo.totalBytes = 2048;
  photo.hadSourceFile = true;
  VorpAttachment missing = attachment("x2", "alice", {"src"}, "f1");
  missing.hadSourceFile = false;
  VorpAttachment shared = attachment("x3", "alice", {"src"}, "f2");
  VorpAttachment sharedAgain = attachment("x3", "alice", {"src"}, "f1");
  VorpAttachment unknown = attachment("x4", "alice", {"src"}, "f2");  // stored once: no answer on the file
  store->mergeBatch(Attachments{photo, missing, shared, sharedAgain, unknown});
  store->setAttachmentHash("x1", "0123abcd");
  store->setAttachmentHash("x2", "");

  // f1 named twice, h1 without attachments, and an unknown guid.
  auto refs = store->attachments({"f1", "f2", "f1", "h1", "nope"});
  ASSERT_EQ(refs.size(), 2u);
  auto f1 = refs["f1"];
  std::sort(f1.begin(), f1.end(), [](const auto& a, const auto& b) { return a.guid < b.guid; });
  EXPECT_EQ(f1, (std::vector<VorpStore::AttachmentRef>{
                    {"x1", "IMG_1.jpg", "image/jpeg", 2048, "0123abcd", true},
                    {"x2", std::nullopt, std::nullopt, 0, "", false},
                    {"x3", std::nullopt, std::nullopt, 0, std::nullopt, false},  // two unknowns give 0
                }));
  auto f2 = refs["f2"];
  std::sort(f2.begin(), f2.end(), [](const auto& a, const auto& b) { return a.guid < b.guid; });
  EXPECT_EQ(f2,
            (std::vector<VorpStore::AttachmentRef>{{"x3", std::nullopt, std::nullopt, 0, std::nullopt, false},
                                                   {"x4", std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt}}));
  EXPECT_TRUE(f1[0].hasBytes());
  EXPECT_FALSE(f1[1].hasBytes());
  EXPECT_FALSE(f1[2].hasBytes());

  EXPECT_TRUE(store->attachments({}).empty());
  EXPECT_TRUE(store->attachments({"h1"}).empty());
}

TEST(VorpStoreFtsQuery, EveryWordBecomesAQuotedString) {
  struct Case {
    std::string typed;
    std::optional<std::string> query;
  };
  const std::vector<Case> cases{
      {"", std::nullopt},
      {" \t\r\n ", std::nullopt},
      {"*", std::nullopt},
      {"  *  * ", std::nullopt},
      {"pizza friday", R"("pizza" "friday")"},
      {"  pizza \n\t friday  ", R"("pizza" "friday")"},
      {"meet*", R"("meet"*)"},
      {"me*t", R"("me*t")"},
      {"**", R"("*"*)"},
      {R"(say "hi")", R"("say" """hi""")"},
      {R"(")", R"("""")"},
      {R"("*)", R"(""""*)"},
      {"cats OR dogs", R"("cats" "OR" "dogs")"},
      {"NEAR(a b) col:x -y ^z", R"q("NEAR(a" "b)" "col:x" "-y" "^z")q"},
      // No-break, ideographic and line-separator spaces separate words too.
      {"caf\u00e9\u00a0cr\u00e8me\u3000x\u2028y", "\"caf\u00e9\" \"cr\u00e8me\" \"x\" \"y\""},
      // A space that carries a combining mark is still a space.
      {"a \u0301b", R"("a" "b")"},
  };
  for (const Case& c : cases) EXPECT_EQ(VorpStore::ftsQuery(c.typed), c.query) << "typed: " << c.typed;
}

class VorpStoreSearch : public VorpStoreBrowse {
 protected:
  void SetUp() override {
    Messages batch{
        message("s1", "alice", {"src"}, "pizza on friday?", t0),
        message("s2", "alice", {"src"}, "no pizza or pasta", t0 + 100),
        message("s3", "alice", {"src"}, "he said \"hi\" to me", t0 + 200),
        message("s4", "alice", {"src"}, "meeting at noon", t0 + 300),
        message("s5", "alice", {"src"}, "pizza again", std::nullopt),
        message("s6", "bob", {"src"}, "pizza for bob", t0 + 400),
    };
    batch[0].handle = "+1";
    batch[1].handle = "+2";
    store->mergeBatch(batch);
    store->rebuildSearchIndex();
  }

  std::vector<std::string> guids(const std::vector<VorpStore::SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.guid);
    return out;
  }
  using G = std::vector<std::string>;
};

TEST_F(VorpStoreSearch, FindsEveryWordLiterallyNewestFirst) {
  const auto none = std::nullopt;
  EXPECT_EQ(guids(store->search("pizza", "alice", none, none, none, 10)), (G{"s2", "s1", "s5"}));
  EXPECT_EQ(guids(store->search("pizza", none, none, none, none, 10)), (G{"s6", "s2", "s1", "s5"}));
  EXPECT_EQ(guids(store->search("pizza", none, none, none, none, 2)), (G{"s6", "s2"}));
  EXPECT_EQ(guids(store->search("pizza friday", "alice", none, none, none, 10)), (G{"s1"}));
  // OR is a word to find, not an alternative.
  EXPECT_EQ(guids(store->search("pizza OR pasta", "alice", none, none, none, 10)), (G{"s2"}));
  EXPECT_EQ(guids(store->search("\"hi\"", "alice", none, none, none, 10)), (G{"s3"}));
  EXPECT_EQ(guids(store->search("meet*", "alice", none, none, none, 10)), (G{"s4"}));
  EXPECT_TRUE(store->search("meet", "alice", none, none, none, 10).empty());
  // Queries that hold nothing searchable are never a syntax error.
  for (const char* odd : {"\"", "\"*", "(", "AND", "col:x", "-", "**"})
    EXPECT_NO_THROW(store->search(odd, "alice", none, none, none, 10)) << odd;

  const auto hit = store->search("friday", "alice", none, none, none, 10);
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_EQ(hit[0], (VorpStore::SearchHit{
                        "s1", "alice", "pizza on friday?", at(t0), "+1", std::nullopt, {"src"}, false, std::nullopt}));
}

TEST_F(VorpStoreSearch, FiltersAndCounts) {
  const auto none = std::nullopt;
  // Both bounds are inclusive; a range that ends before it starts is empty.
  EXPECT_EQ(guids(store->search("pizza", "alice", none, at(t0), at(t0 + 100), 10)), (G{"s2", "s1"}));
  EXPECT_EQ(guids(store->search("pizza", "alice", none, at(t0 + 100), none, 10)), (G{"s2"}));
  EXPECT_TRUE(store->search("pizza", "alice", none, at(t0 + 100), at(t0), 10).empty());
  EXPECT_EQ(guids(store->search("pizza", "alice", "+1", none, none, 10)), (G{"s1"}));

  // The count takes no handle: it can exceed the hits of a handle search.
  EXPECT_EQ(store->searchCount("pizza", "alice"), 3);
  EXPECT_EQ(store->searchCount("pizza", none), 4);
  EXPECT_EQ(store->searchCount("   ", none), 0);
  EXPECT_EQ(store->searchCount("\"", none), 0);
  EXPECT_TRUE(store->search("", none, none, none, none, 10).empty());
}

TEST_F(VorpStoreSearch, TheCountRunsTheMatchFirstEvenWithAnOwner) {
  // A store holds essentially one owner: starting from the owner index would
  // run the match once per stored message.
  const auto statements = statementsRunBy(*store, [&] { store->searchCount("pizza", "alice"); });
  // The full-text module runs statements of its own; find the count's.
  const auto count = std::find_if(statements.begin(), statements.end(),
                                  [](const std::string& sql) { return sql.rfind("SELECT COUNT(*)", 0) == 0; });
  ASSERT_NE(count, statements.end()) << ::testing::PrintToString(statements);
  const auto plan = store->queryPlan(*count, {"\"pizza\"", "alice"});
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan[0].rfind("SCAN f VIRTUAL TABLE", 0), 0u) << ::testing::PrintToString(plan);
  EXPECT_FALSE(mentions(plan, "idx_message_owner")) << ::testing::PrintToString(plan);
}

// A common word is answered by walking the date index, a rare one by sorting
// its matches; both must give exactly what sorting every match would.
TEST(VorpStoreSearchOrder, EveryPathGivesTheNewestMatchesOfTheSortedOrder) {
  test::TempDir tmp;
  VorpStore store(tmp.file("vorp.db"));
  struct Row {
    std::string guid, owner, handle, text;
    std::optional<double> date;
  };
  std::vector<Row> rows;
  for (int i = 0; i < 3000; ++i) {
    std::string text = "filler";
    if (i % 2 == 0) text += " common";
    if (i % 1000 == 7) text += " rare";
    // Ties on a date, undated rows, and a second owner and handle.
    const std::optional<double> date =
        i % 97 == 0 ? std::nullopt : std::optional<double>(t0 + static_cast<double>((i * 7919) % 1500) * 60);
    rows.push_back({"g" + std::to_string(i), i % 10 == 4 ? "bob" : "alice", i % 3 == 0 ? "+1" : "+2", text, date});
  }
  Messages batch;
  for (const Row& r : rows) {
    VorpMessage m = message(r.guid, r.owner, {"src"}, r.text, r.date);
    m.handle = r.handle;
    batch.push_back(m);
  }
  store.mergeBatch(batch);
  store.rebuildSearchIndex();

  struct Query {
    std::string word;
    std::optional<std::string> owner, handle;
    std::optional<double> from, to;
    int64_t limit;
  };
  const std::vector<Query> queries{
      {"common", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 10},
      {"common", "alice", std::nullopt, std::nullopt, std::nullopt, 25},
      {"common", "bob", "+1", std::nullopt, std::nullopt, 7},
      {"common", "alice", std::nullopt, t0 + 100 * 60, t0 + 300 * 60, 40},
      {"common", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1600},  // runs into the undated rows
      {"filler", "alice", "+2", std::nullopt, t0 + 50 * 60, 5},
      {"rare", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 10},
      {"rare", "alice", std::nullopt, std::nullopt, std::nullopt, 2},
      {"common", std::nullopt, std::nullopt, std::nullopt, std::nullopt, -1},
  };
  for (const Query& q : queries) {
    // Newest first, undated last, ties by the order the rows were stored, newest first.
    std::vector<size_t> expected;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      if (r.text.find(q.word) == std::string::npos) continue;
      if (q.owner && r.owner != *q.owner) continue;
      if (q.handle && r.handle != *q.handle) continue;
      if ((q.from || q.to) && !r.date) continue;
      if (q.from && *r.date < *q.from) continue;
      if (q.to && *r.date > *q.to) continue;
      expected.push_back(i);
    }
    std::stable_sort(expected.begin(), expected.end(), [&](size_t a, size_t b) {
      const auto& da = rows[a].date;
      const auto& db = rows[b].date;
      if (da.has_value() != db.has_value()) return da.has_value();
      if (da && *da != *db) return *da > *db;
      return a > b;
    });
    if (q.limit >= 0 && expected.size() > static_cast<size_t>(q.limit)) expected.resize(static_cast<size_t>(q.limit));
    std::vector<std::string> want;
    for (size_t i : expected) want.push_back(rows[i].guid);
    std::vector<std::string> got;
    for (const auto& hit : store.search(q.word, q.owner, q.handle, q.from ? at(*q.from) : std::nullopt,
                                        q.to ? at(*q.to) : std::nullopt, q.limit))
      got.push_back(hit.guid);
    EXPECT_EQ(got, want) << q.word << " owner " << q.owner.value_or("-") << " handle " << q.handle.value_or("-")
                         << " limit " << q.limit;
  }
  // The walk reads the date index alone, in its own order: no sort.
  const auto statements = statementsRunBy(store, [&] { store.search("common", "alice", {}, {}, {}, 10); });
  const auto walk = std::find_if(statements.begin(), statements.end(), [](const std::string& sql) {
    return sql.rfind("SELECT m.rowid FROM message m", 0) == 0;
  });
  ASSERT_NE(walk, statements.end()) << ::testing::PrintToString(statements);
  const auto plan = store.queryPlan(*walk, {});
  EXPECT_TRUE(mentions(plan, "COVERING INDEX idx_message_date")) << ::testing::PrintToString(plan);
  EXPECT_FALSE(mentions(plan, "TEMP B-TREE")) << ::testing::PrintToString(plan);

  EXPECT_EQ(store.searchCount("common", std::nullopt), 1500);
  EXPECT_EQ(store.searchCount("common", "alice"), 1500 - 300);
  EXPECT_EQ(store.searchCount("rare", "bob"), 0);
}

TEST(VorpStoreSearchOrder, TheCountOfAStoreOfOneOwnerIsTheMatchSet) {
  test::TempDir tmp;
  VorpStore store(tmp.file("vorp.db"));
  store.mergeBatch(Messages{message("a", "alice", {"src"}, "tea time", t0), message("b", "alice", {"src"}, "tea", t0),
                            message("c", "alice", {"src"}, "coffee", std::nullopt)});
  store.rebuildSearchIndex();
  EXPECT_EQ(store.searchCount("tea", "alice"), 2);
  EXPECT_EQ(store.searchCount("tea", "bob"), 0);
  EXPECT_EQ(store.searchCount("tea", std::nullopt), 2);
}

constexpr const char* incompleteIndex =
    "the search index is incomplete after an interrupted run; the next archiving run completes it";

// What a search of an index that misses committed rows answers: never "no
// hits", always the sentence.
std::string searchAnswer(VorpStore& store, const std::string& text) {
  std::string answer;
  for (int pass = 0; pass < 2; ++pass) {
    try {
      const int64_t n =
          pass == 0
              ? static_cast<int64_t>(store.search(text, "alice", std::nullopt, std::nullopt, std::nullopt, 10).size())
              : store.searchCount(text, "alice");
      answer += (pass == 0 ? "" : " / ") + std::to_string(n);
    } catch (const VorpError& e) {
      EXPECT_EQ(e.kind(), VorpError::Kind::searchIndexIncomplete);
      answer += (pass == 0 ? "" : " / ") + std::string(e.what());
    }
  }
  return answer;
}

TEST_F(VorpStoreSearch, RowsMergedSinceTheLastRebuildMakeSearchSaySoUntilTheNextOne) {
  store->mergeBatch(Messages{message("late", "alice", {"src"}, "zebra crossing", t0 + 500)});
  EXPECT_FALSE(store->searchIndexComplete());
  EXPECT_EQ(searchAnswer(*store, "zebra"), std::string(incompleteIndex) + " / " + incompleteIndex);
  EXPECT_EQ(searchAnswer(*store, "pizza"), std::string(incompleteIndex) + " / " + incompleteIndex);
  // A text with no word is no search at all.
  EXPECT_EQ(searchAnswer(*store, "  "), "0 / 0");
  store->rebuildSearchIndex();
  EXPECT_TRUE(store->searchIndexComplete());
  EXPECT_EQ(searchAnswer(*store, "zebra"), "1 / 1");
}

// The row count stays the same when a later source brings the text of a row
// stored without one; its words are still missing from the index.
TEST_F(VorpStoreSearch, ATextFilledInByALaterSourceIsNotPassedOffAsNoHits) {
  store->mergeBatch(Messages{message("blank", "alice", {"mac"}, "", t0 + 600)});
  store->rebuildSearchIndex();
  store->mergeBatch(Messages{message("blank", "alice", {"phone"}, "quokka sighting", t0 + 600)});
  EXPECT_EQ(searchAnswer(*store, "quokka"), std::string(incompleteIndex) + " / " + incompleteIndex);
  store->rebuildSearchIndex();
  EXPECT_EQ(searchAnswer(*store, "quokka"), "1 / 1");
}

// A whole source read again adds only its id to the stored rows: the index
// stays complete, and no rebuild is needed.
TEST_F(VorpStoreSearch, RowsMergedAgainFromAnotherSourceLeaveTheIndexComplete) {
  store->mergeBatch(Messages{message("s1", "alice", {"phone"}, "pizza on friday?", t0),
                             message("s4", "alice", {"src"}, "meeting at noon", t0 + 300)});
  EXPECT_TRUE(store->searchIndexComplete());
  EXPECT_EQ(searchAnswer(*store, "noon"), "1 / 1");
}

// An archive whose index state was never recorded (written by an earlier
// version) is judged by the index's own entries.
TEST_F(VorpStoreSearch, AnArchiveWithoutARecordedStateIsJudgedByItsIndex) {
  store->exec("DROP TABLE search_index_state;");
  EXPECT_TRUE(store->searchIndexComplete());
  store->exec("CREATE TABLE IF NOT EXISTS search_index_state (id INTEGER PRIMARY KEY, complete INTEGER NOT NULL);");
  store->exec("DELETE FROM search_index_state;");
  store->mergeBatch(Messages{message("late", "alice", {"src"}, "zebra crossing", t0 + 500)});
  store->exec("DROP TABLE search_index_state;");
  EXPECT_FALSE(store->searchIndexComplete());
  VorpStore inspect(store->path(), VorpStore::OpenMode::inspect);
  EXPECT_EQ(searchAnswer(inspect, "zebra"), std::string(incompleteIndex) + " / " + incompleteIndex);
}

// FTS5's own check of every entry against the row it was made from: a stale
// entry (a word a row no longer holds) or a missing one fails it.
bool indexMatchesTheRows(VorpStore& store) {
  try {
    store.exec("INSERT INTO message_fts(message_fts, rank) VALUES ('integrity-check', 1);");
    return true;
  } catch (const VorpError&) {
    return false;
  }
}

// Merges indexed alongside: new rows, texts filled in (one of a row added
// earlier in the same batch), a text that becomes NULL, a text that stays.
// The index stays complete and answers as a rebuild of it would.
TEST_F(VorpStoreSearch, RowsIndexedAlongsideTheirMergeAreFoundWithoutARebuild) {
  store->mergeBatch(Messages{message("null", "alice", {"mac"}, std::nullopt, t0 + 600),
                             message("blank", "alice", {"mac"}, "", t0 + 700),
                             message("emptied", "alice", {"mac"}, "", t0 + 800)});
  store->rebuildSearchIndex();
  ASSERT_TRUE(indexMatchesTheRows(*store));
  const auto alongside = VorpStore::SearchIndexUpkeep::alongside;
  const VorpStore::BatchOutcome outcome = store->mergeBatch(
      Messages{message("late", "alice", {"src"}, "zebra crossing", t0 + 500),
               message("null", "alice", {"phone"}, "quokka sighting", t0 + 600),
               message("blank", "alice", {"phone"}, "wombat burrow", t0 + 700),
               message("emptied", "alice", {"phone"}, "", t0 + 800),
               message("s4", "alice", {"phone"}, "lunch at one", t0 + 300),
               message("fresh", "alice", {"phone"}, "", t0 + 900),
               message("fresh", "alice", {"mac"}, "ibis nesting", t0 + 900)},
      alongside);
  EXPECT_EQ(outcome, (VorpStore::BatchOutcome{2, 5, 4, 1}));
  EXPECT_EQ(test::queryValue(store->db(), "SELECT quote(text) FROM message WHERE guid = 'emptied';"), "NULL");
  EXPECT_TRUE(store->searchIndexComplete());
  EXPECT_TRUE(indexMatchesTheRows(*store));
  const std::vector<std::string> words{"zebra", "quokka", "wombat", "ibis", "noon", "lunch", "pizza", "sighting"};
  std::vector<std::string> answers;
  for (const std::string& w : words) answers.push_back(searchAnswer(*store, w));
  EXPECT_EQ(answers, (std::vector<std::string>{"1 / 1", "1 / 1", "1 / 1", "1 / 1", "1 / 1", "0 / 0", "3 / 3",
                                               "1 / 1"}));
  store->rebuildSearchIndex();
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(searchAnswer(*store, words[i]), answers[i]) << words[i];

  // Into an index recorded incomplete, rows indexed alongside leave it so:
  // only a rebuild vouches for the rows it missed.
  store->mergeBatch(Messages{message("late2", "alice", {"src"}, "heron", t0 + 1000)});
  store->mergeBatch(Messages{message("late3", "alice", {"src"}, "egret", t0 + 1100)}, alongside);
  EXPECT_FALSE(store->searchIndexComplete());
  store->rebuildSearchIndex();
  EXPECT_EQ(searchAnswer(*store, "heron egret"), "0 / 0");
  EXPECT_EQ(searchAnswer(*store, "egret"), "1 / 1");
}

// A rebuild that cannot finish (here: another writer holds the lock; a full
// disk ends it the same way) leaves the index incomplete, and says so.
TEST_F(VorpStoreSearch, ARebuildThatFailsLeavesTheIndexIncomplete) {
  store->mergeBatch(Messages{message("late", "alice", {"src"}, "zebra crossing", t0 + 500)});
  VorpStore other(store->path());
  other.exec("BEGIN IMMEDIATE;");
  EXPECT_THROW(store->rebuildSearchIndex(), VorpError);
  other.exec("ROLLBACK;");
  EXPECT_FALSE(store->searchIndexComplete());
  store->rebuildSearchIndex();
  EXPECT_TRUE(store->searchIndexComplete());
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// Every page but the first (the schema) overwritten: statements prepare, and
// every step that reaches the data fails.
std::string damagedArchive(const test::TempDir& tmp) {
  const std::string path = tmp.file("vorp.db");
  {
    VorpStore store(path);
    Messages batch;
    for (int i = 0; i < 2000; ++i)
      batch.push_back(
          test::message("g" + std::to_string(i), "ann", {"mac"}, "word number " + std::to_string(i), 1700000000 + i));
    store.mergeBatch(batch);
    store.rebuildSearchIndex();
    store.exec("PRAGMA journal_mode=DELETE;");
  }
  test::damageBehindSchema(path);
  return path;
}

// A damaged archive never reads as an empty one: "0 hits" or "no
// conversations" would be a failure passed off as a result.
TEST(VorpStoreDamaged, BrowseAndSearchReadsFailInsteadOfReturningWhatTheyRead) {
  test::TempDir tmp;
  VorpStore store(damagedArchive(tmp), VorpStore::OpenMode::inspect);
  const auto none = std::nullopt;
  const std::vector<std::pair<std::string, std::function<void()>>> reads = {
      {"owners", [&] { store.owners(); }},
      {"conversations", [&] { store.conversations("ann"); }},
      {"conversationProfiles", [&] { store.conversationProfiles("ann"); }},
      {"messages", [&] { store.messages("ann", "?", 200, 0); }},
      {"search", [&] { store.search("word", "ann", none, none, none, 10); }},
      {"searchCount", [&] { store.searchCount("word", "ann"); }},
  };
  for (const auto& [name, read] : reads) {
    try {
      read();
      ADD_FAILURE() << name << " read a damaged archive without an error";
    } catch (const VorpError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("sqlite: " + name + " ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace tessaly
