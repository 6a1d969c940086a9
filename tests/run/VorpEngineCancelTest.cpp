// A run stopped on request: between rows of a read, between copied files, or
// before it began. What was committed stays, watermarks of the owner in
// progress do not move, no STATUS.json claims a finished run, and the next
// run completes the archive.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "platform/FileSystem.h"
#include "records/VorpError.h"
#include "run/VorpEngine.h"
#include "store/VorpStore.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::makeSource;

namespace fs = std::filesystem;

// Reads through the standard ingester and raises the stop flag after a given
// number of a chosen source's messages, or once its whole read is done.
class StoppingIngester final : public Ingester {
 public:
  StoppingIngester(std::shared_ptr<std::atomic<bool>> flag, std::string sourceID, std::optional<int64_t> afterMessages)
      : flag_(std::move(flag)), sourceID_(std::move(sourceID)), afterMessages_(afterMessages) {}

  SourceFormat format() const override { return SourceFormat::macosMessagesFolder; }

  IngestStats ingestStreaming(const Source& source, const ReadFrom& from, std::optional<int64_t> limit,
                              const MessageCallback& onMessage, const AttachmentCallback& onAttachment) const override {
    const bool chosen = source.id == sourceID_;
    int64_t seen = 0;
    const IngestStats stats = standard_.ingestStreaming(
        source, from, limit,
        [&](VorpMessage m) {
          if (chosen && afterMessages_ && seen++ == *afterMessages_) flag_->store(true);
          onMessage(std::move(m));
        },
        onAttachment);
    if (chosen && !afterMessages_) flag_->store(true);
    return stats;
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::string sourceID_;
  std::optional<int64_t> afterMessages_;
  IngesterRegistry standard_ = IngesterRegistry::standard();
};

class VorpEngineCancelTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string dest = dir.file("archive");
  std::string registryPath = dir.file("settings/sources.json");
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);

  void makeFolder(const std::string& name, int64_t messages, int64_t attachments) {
    fixture::MessagesDatabaseOptions options;
    options.messageCount = messages;
    options.conversationCount = 3;
    options.attachmentCount = attachments;
    options.guidPrefix = name + "-";
    fixture::generateMessagesFolder(dir.file("sources/" + name), options);
  }

  std::shared_ptr<SourceRegistry> registry() {
    auto registry = std::make_shared<SourceRegistry>(registryPath, std::vector<Source>{});
    for (const auto& [id, owner] : {std::pair<std::string, std::string>{"first", "ann"}, {"second", "bob"}})
      registry->add(makeSource(id, owner, dir.file("sources/" + id), SourceFormat::macosMessagesFolder));
    registry->save();
    return registry;
  }

  CoverageReport run(std::shared_ptr<SourceRegistry> sources, IngesterRegistry ingesters, bool withFlag) {
    VorpEngine engine(std::move(sources), dest, std::move(ingesters), nullptr, FilterSet{});
    VorpEngine::RunOptions options;
    options.copyAttachments = true;
    options.persist = true;
    options.machineID = "lab/mini";
    if (withFlag) options.cancel = flag;
    return engine.run(options);
  }

  int64_t messagesIn(const std::string& owner) {
    const std::string path = dest + "/" + owner + "/vorp.db";
    if (!fs::exists(path)) return -1;
    return VorpStore(path, VorpStore::OpenMode::inspect).messageCount();
  }

  std::optional<int64_t> savedWatermark(const std::string& id) {
    return SourceRegistry::load(registryPath)->source(id)->lastIngestedWatermark;
  }
};

TEST_F(VorpEngineCancelTest, AStopKeepsWhatWasCommittedAndTheNextRunCompletesTheArchive) {
  // Each owner's first run, so batches commit every bulk-load batch.
  const int64_t batch = VorpStore::bulkLoadBatchSize;
  const int64_t total = batch + 1500;
  makeFolder("first", 300, 4);
  makeFolder("second", total, 6);

  struct Case {
    const char* name;
    std::optional<int64_t> stopAfter;  // messages of "second"; none: after its whole read
    int64_t secondKept;                // its messages committed before the stop
  };
  // A stop just after the first batch keeps that batch; a stop at row 10
  // keeps none; a stop after the read (while the files are copied) keeps
  // every row and no object.
  for (const Case& c :
       {Case{"mid-batch", batch + 200, batch}, Case{"first rows", 10, 0}, Case{"while copying", std::nullopt, total}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    flag->store(false);
    auto sources = registry();
    const IngesterRegistry stopping({std::make_shared<StoppingIngester>(flag, "second", c.stopAfter)});
    try {
      run(sources, stopping, true);
      ADD_FAILURE() << "the run did not stop";
    } catch (const VorpError& e) {
      EXPECT_EQ(e.kind(), VorpError::Kind::cancelled);
      EXPECT_EQ(std::string(e.what()),
                "run cancelled: the run was stopped before it finished; what it had archived is kept, and the next "
                "run reads the rest");
    }

    // The owner before the stop is complete and its watermark saved.
    EXPECT_EQ(messagesIn("ann"), 300);
    EXPECT_TRUE(savedWatermark("first").has_value());
    // The owner in progress keeps its commits, and reads them all again.
    EXPECT_EQ(messagesIn("bob"), c.secondKept);
    EXPECT_FALSE(savedWatermark("second").has_value());
    EXPECT_FALSE(sources->source("second")->lastIngestedWatermark.has_value());
    EXPECT_FALSE(fs::exists(dest + "/STATUS.json"));
    EXPECT_FALSE(fs::exists(dest + "/machines"));

    // The next run, unstopped, finishes the archive from where it stood.
    const CoverageReport next = run(SourceRegistry::load(registryPath), IngesterRegistry::standard(), false);
    EXPECT_EQ(messagesIn("ann"), 300);
    EXPECT_EQ(messagesIn("bob"), total);
    EXPECT_EQ(next.newThisRun, total - c.secondKept);
    EXPECT_EQ(next.attachmentsTotal, 10);
    EXPECT_EQ(next.attachmentsMissing, 0);
    EXPECT_EQ(next.attachmentsVerified, 10);
    EXPECT_TRUE(next.verificationErrors.empty()) << next.verificationErrors.front();
    EXPECT_TRUE(savedWatermark("second").has_value());
    EXPECT_TRUE(fs::exists(dest + "/STATUS.json"));
  }
}

TEST_F(VorpEngineCancelTest, AStopAskedForBeforeTheRunChangesNothing) {
  makeFolder("first", 20, 0);
  makeFolder("second", 20, 0);
  auto sources = registry();
  const std::string registryBytes = FileSystem::readFile(registryPath);
  flag->store(true);
  EXPECT_THROW(run(sources, IngesterRegistry::standard(), true), VorpError);
  EXPECT_FALSE(fs::exists(dest + "/ann"));
  EXPECT_FALSE(fs::exists(dest + "/bob"));
  EXPECT_FALSE(fs::exists(dest + "/STATUS.json"));
  EXPECT_EQ(FileSystem::readFile(registryPath), registryBytes);

  // A run without the flag, or with it lowered, is not affected.
  flag->store(false);
  EXPECT_EQ(run(sources, IngesterRegistry::standard(), true).totalUniqueMessages, 40);
}

}  // namespace
}  // namespace tessaly
