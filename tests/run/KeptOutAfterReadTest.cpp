// What the filter rules kept out comes back in once what kept it out
// changes. A Messages database that changes right after a whole read (the
// group renamed while the run is still busy with that source) must not leave
// its kept-out messages out for good, while every later night says OK.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ingest/IngesterRegistry.h"
#include "ingest/KeptOutMessages.h"
#include "run/VorpEngine.h"
#include "support/ArchiveRunTest.h"
#include "support/DealsFolder.h"
#include "support/MessagesFixture.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

#include <sqlite3.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

using test::writeDealsFolder;

// The standard reader of a format, with something done to the source once
// its read has ended (before the run goes on with that source).
class AfterRead final : public Ingester {
 public:
  AfterRead(std::shared_ptr<const Ingester> inner, std::function<void()> after)
      : inner_(std::move(inner)), after_(std::move(after)) {}
  SourceFormat format() const override { return inner_->format(); }
  IngestStats ingestStreaming(const Source& source, const ReadFrom& from, std::optional<int64_t> limit,
                              const MessageCallback& onMessage, const AttachmentCallback& onAttachment) const override {
    IngestStats stats = inner_->ingestStreaming(source, from, limit, onMessage, onAttachment);
    if (after_) after_();
    return stats;
  }

 private:
  std::shared_ptr<const Ingester> inner_;
  std::function<void()> after_;
};

FilterRule dealsRule() {
  return FilterRule{"deals", FilterRule::Kind::contains, "deals", FilterRule::Effect::exclude, std::nullopt, true};
}

// The run as the nightly job starts it, with `after` done to the source
// once its read has ended.
struct Nights {
  test::TempDir dir;
  std::string folder = dir.file("sources/m1");
  std::shared_ptr<SourceRegistry> registry;
  FilterSet rules{{dealsRule()}, {}};
  std::string vorp = dir.file("archive/me/vorp.db");

  Nights() {
    writeDealsFolder(folder);
    registry = std::make_shared<SourceRegistry>(dir.file("settings/sources.json"), std::vector<Source>{});
    registry->add(test::makeSource("m1", "me", folder, SourceFormat::macosMessagesFolder));
    registry->save();
  }
  CoverageReport run(std::function<void()> after) {
    IngesterRegistry ingesters = IngesterRegistry::standard();
    ingesters.ingesters[SourceFormat::macosMessagesFolder] =
        std::make_shared<AfterRead>(ingesters.ingester(SourceFormat::macosMessagesFolder), std::move(after));
    VorpEngine engine(registry, dir.file("archive"), ingesters, nullptr, rules);
    VorpEngine::RunOptions options;
    options.persist = true;
    return engine.run(options);
  }
  std::string archived() { return test::queryFile(vorp, "SELECT COUNT(*) FROM message")[0].at(0).value_or(""); }
};

// A file written in place after the read: the deferred check sees the
// change, the position is not kept, and the next night reads whole.
TEST(KeptOutAfterRead, AGroupRenamedInPlaceRightAfterAWholeReadComesInLater) {
  Nights n;
  bool renamed = false;
  const CoverageReport first = n.run([&] {
    if (renamed) return;
    renamed = true;
    test::execFile(n.folder + "/chat.db", "UPDATE chat SET display_name = 'Family' WHERE chat_identifier = 'chat200';");
  });
  ASSERT_TRUE(renamed);
  ASSERT_EQ(first.filteredOut, 8);
  n.run(nullptr);
  EXPECT_EQ(n.archived(), "11");
}

// Messages' chat.db is in write-ahead-log mode. With Messages closed there is
// no log and the run reads the file in place; Messages then opens it and
// renames the group (into its log: the database file itself is untouched)
// while the run is still busy with the source. Nothing keeps the 8 messages
// out any more; every later night must bring them in, or say why not.
TEST(KeptOutAfterRead, AGroupRenamedIntoTheLogRightAfterAWholeReadComesInLater) {
  Nights n;
  const std::string chatDB = n.folder + "/chat.db";
  test::execFile(chatDB, "PRAGMA journal_mode=WAL;");
  ASSERT_FALSE(fs::exists(chatDB + "-wal"));
  sqlite3* messagesApp = nullptr;  // Messages, open from the rename on
  const CoverageReport first = n.run([&] {
    if (messagesApp != nullptr) return;
    ASSERT_EQ(sqlite3_open(chatDB.c_str(), &messagesApp), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(messagesApp,
                           "PRAGMA wal_autocheckpoint=0; UPDATE chat SET display_name = 'Family' WHERE "
                           "chat_identifier = 'chat200';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(fs::exists(chatDB + "-wal"));
  });
  ASSERT_NE(messagesApp, nullptr);
  ASSERT_EQ(first.filteredOut, 8);
  ASSERT_EQ(first.totalUniqueMessages, 3);
  ASSERT_EQ(test::queryFile(chatDB, "SELECT display_name FROM chat WHERE chat_identifier = 'chat200'")[0].at(0),
            "Family");

  for (int night = 2; night <= 3; ++night) {
    SCOPED_TRACE("night " + std::to_string(night));
    const CoverageReport later = n.run(nullptr);
    ASSERT_EQ(later.sources.size(), 1u);
    EXPECT_FALSE(later.sources[0].error.has_value());
    EXPECT_EQ(n.archived(), "11") << "the source holds 11 messages the rules pass; the archive lacks the renamed 8";
  }
  // Messages quits: its log goes into the database file.
  sqlite3_close(messagesApp);
  ASSERT_FALSE(fs::exists(chatDB + "-wal"));
  const CoverageReport closed = n.run(nullptr);
  EXPECT_FALSE(closed.sources[0].error.has_value());
  EXPECT_EQ(closed.sources[0].readWhole, std::nullopt);
  EXPECT_EQ(n.archived(), "11") << "after Messages quit";
}

// A group member renames the group, and the rule no longer keeps its
// messages out: they come in that night, whatever name was chosen. Among the
// names, one whose 64-bit FNV-1a (of its type and bytes) is the old name's,
// 0xf934eeca9fec7edc: a fingerprint anybody can match in minutes must not
// be what tells a rename.
TEST(KeptOutAfterRead, AGroupRenamedToAnyNameComesIn) {
  for (const std::string name : {"Chums 7bafec77025f5226", "Chums 7bafec77025f5227"}) {
    SCOPED_TRACE(name);
    Nights n;
    const std::string chatDB = n.folder + "/chat.db";
    test::execFile(chatDB,
                   "UPDATE chat SET display_name = 'Deals c01ed4c2526b99a7' WHERE chat_identifier = 'chat200';");
    ASSERT_EQ(n.run(nullptr).filteredOut, 8);
    ASSERT_EQ(n.archived(), "3");
    test::execFile(chatDB, "UPDATE chat SET display_name = '" + name + "' WHERE chat_identifier = 'chat200';");
    const CoverageReport second = n.run(nullptr);
    EXPECT_FALSE(second.sources[0].error.has_value());
    EXPECT_EQ(n.archived(), "11");
    n.run(nullptr);
    EXPECT_EQ(n.archived(), "11") << "a night later";
  }
}

// What tells whether the kept-out messages' senders changed reads them from
// the message table itself: an index that holds a row under an old value
// passes the quick check. Here the last message of the group was given Ann
// as its sender while the handle index still says the shop (the index left
// partial while the row changed): it comes in that night.
TEST(KeptOutAfterRead, AMessageGivenAnotherSenderBehindAStaleHandleIndexComesIn) {
  Nights n;
  n.rules = FilterSet{{FilterRule{"shop", FilterRule::Kind::handle, "+15550123", FilterRule::Effect::exclude,
                                  std::nullopt, true}},
                      {}};
  const std::string chatDB = n.folder + "/chat.db";
  ASSERT_EQ(n.run(nullptr).filteredOut, 8);
  ASSERT_EQ(n.archived(), "3");
  // D-10 given Ann as its sender, while the handle index keeps its old entry.
  test::execFile(chatDB,
                 "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE INDEX message_idx_handle ON "
                 "message(handle_id) WHERE guid IS NOT ''D-10''' WHERE name = 'message_idx_handle';");
  test::execFile(chatDB,
                 "UPDATE message SET handle_id = (SELECT ROWID FROM handle WHERE id = 'ann@example.com') WHERE "
                 "guid = 'D-10';");
  test::execFile(chatDB,
                 "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE INDEX message_idx_handle ON "
                 "message(handle_id)' WHERE name = 'message_idx_handle';");
  ASSERT_EQ(test::queryFile(chatDB, "PRAGMA quick_check")[0].at(0), "ok");
  ASSERT_EQ(test::queryFile(chatDB, "SELECT h.id FROM message m NOT INDEXED JOIN handle h ON h.ROWID = m.handle_id "
                                    "WHERE m.guid = 'D-10'")[0].at(0),
            "ann@example.com");

  const CoverageReport second = n.run(nullptr);
  EXPECT_FALSE(second.sources[0].error.has_value());
  EXPECT_EQ(second.sources[0].readWhole,
            "1 message that the filter rules kept out of its earlier reads now passes them (a conversation's name or "
            "a sender's handle changed); 1 came in");
  EXPECT_EQ(n.archived(), "4") << "D-10 is Ann's now: the rule on the shop's handle does not keep it out";
}

}  // namespace
}  // namespace tessaly
