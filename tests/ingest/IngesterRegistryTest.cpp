// The registry of ingesters and the ingesters for formats without messages or
// with a Messages folder.
#include "ingest/IngesterRegistry.h"

#include <gtest/gtest.h>

#include "ingest/LiveChatDBIngester.h"
#include "ingest/MacOSMessagesFolderIngester.h"
#include "ingest/NonMessageSourceIngester.h"
#include "records/VorpError.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// The summary of a read that took nothing.
IngestStats nothingRead(std::string sourceID, std::string owner) {
  IngestStats stats;
  stats.sourceID = std::move(sourceID);
  stats.owner = std::move(owner);
  return stats;
}

using test::makeSource;

// The fixed id "s1" and owner "alice" are what the tests below expect back in the summaries and in
// seenIn.
Source source(const std::string& path, SourceFormat format) {
  return makeSource("s1", "alice", path, format);
}

// Gives the whole message, so that tests can compare it exactly. A call that doesn't throw yields
// "(no error)", which fails the comparison instead of passing unnoticed. Something thrown that
// isn't a std::exception goes through to the test framework.
std::string errorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(IngesterRegistryTest, StandardRegistryServesEveryFormat) {
  const IngesterRegistry registry = IngesterRegistry::standard();
  for (SourceFormat f : SourceFormats::allCases) {
    // The ASSERT ends the test on a missing ingester, because the next line dereferences the
    // pointer.
    ASSERT_NE(registry.ingester(f), nullptr) << SourceFormats::rawValue(f);
    EXPECT_EQ(registry.ingester(f)->format(), f);
  }
}

TEST(IngesterRegistryTest, LaterIngesterOfAFormatWins) {
  auto first = std::make_shared<NonMessageSourceIngester>(SourceFormat::htmlExport);
  auto second = std::make_shared<NonMessageSourceIngester>(SourceFormat::htmlExport);
  const IngesterRegistry registry({first, second});
  // Shared pointers compare by address, so this tells the two ingesters apart although both serve
  // htmlExport.
  EXPECT_EQ(registry.ingester(SourceFormat::htmlExport), second);
  // The later ingester takes the place of the first, so one entry is left for the format.
  EXPECT_EQ(registry.ingesters.size(), 1u);
}

TEST(IngesterRegistryTest, EmptyRegistryNamesTheFormat) {
  const IngesterRegistry registry;
  // Both ways of reading must fail with the same wording, which names the format and not the
  // source's path.
  EXPECT_EQ(errorText([&] { registry.ingest(source("/x", SourceFormat::htmlExport), std::nullopt, std::nullopt); }),
            "source unreachable: no ingester for format htmlExport");
  EXPECT_EQ(errorText([&] {
              registry.ingestStreaming(
                  source("/x", SourceFormat::liveChatDB), std::nullopt, std::nullopt, [](VorpMessage) {},
                  [](VorpAttachment) {});
            }),
            "source unreachable: no ingester for format liveChatDB");
}

TEST(IngesterRegistryTest, NonMessageFormatsReadNothingEvenWithoutAPath) {
  const IngesterRegistry registry = IngesterRegistry::standard();
  for (SourceFormat f : {SourceFormat::iosBackupNoMessages, SourceFormat::htmlExport}) {
    // One flag serves both callbacks, so a single message or attachment handed over fails the
    // test.
    bool called = false;
    const IngestStats stats = registry.ingestStreaming(
        source("/no/such/path", f), 5, 10, [&](VorpMessage) { called = true; }, [&](VorpAttachment) { called = true; });
    EXPECT_FALSE(called);
    // Comparing the whole summary also requires the dates, watermark and damage to stay absent,
    // not just the counts to be 0.
    EXPECT_EQ(stats, nothingRead("s1", "alice"));
    const IngestResult whole = registry.ingest(source("/no/such/path", f), std::nullopt, std::nullopt);
    EXPECT_EQ(whole.sourceID, "s1");
    EXPECT_TRUE(whole.messages.empty());
    EXPECT_FALSE(whole.maxRawDate.has_value());
  }
}

TEST(IngesterRegistryTest, MessagesFolderReadsItsChatDB) {
  test::TempDir dir;
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 40;
  options.attachmentCount = 5;
  fixture::generateMessagesDatabase(dir.file("Messages/chat.db"), options);
  const IngesterRegistry registry = IngesterRegistry::standard();
  // Both formats are given the folder, not the chat.db in it, and must find the same database.
  for (SourceFormat f : {SourceFormat::macosMessagesFolder, SourceFormat::liveChatDB}) {
    std::vector<VorpMessage> streamed;
    const IngestStats stats = registry.ingestStreaming(
        source(dir.file("Messages"), f), std::nullopt, std::nullopt,
        [&](VorpMessage m) { streamed.push_back(std::move(m)); }, [](VorpAttachment) {});
    EXPECT_EQ(stats.messagesRead, 40);
    EXPECT_EQ(stats.attachmentsRead, 5);
    const IngestResult whole = registry.ingest(source(dir.file("Messages"), f), std::nullopt, std::nullopt);
    // The streamed messages are gathered in the order they arrive, so the whole read must match
    // them in order as well as content.
    EXPECT_EQ(whole.messages, streamed);
    EXPECT_EQ(whole.attachments.size(), 5u);
    EXPECT_EQ(whole.messages[0].seenIn, (std::vector<std::string>{"s1"}));
  }
  // The folder "Empty" is never created. The ingester is called directly, without the registry,
  // and its error must name the chat.db it looked for inside the folder, not the folder itself.
  EXPECT_EQ(errorText([&] {
              MacOSMessagesFolderIngester().ingest(source(dir.file("Empty"), SourceFormat::macosMessagesFolder),
                                                   std::nullopt, std::nullopt);
            }),
            "source unreachable: " + dir.file("Empty/chat.db"));
}

}  // namespace
}  // namespace tessaly
