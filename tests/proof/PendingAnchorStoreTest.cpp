// The queue of deferred anchors: recording, retry passes and their throttle,
// which entries are dropped and which wait, the file's form, and two writers
// at once.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/RemovableVolume.h"
#include "common/Path.h"
#include "proof/PendingAnchorStore.h"
#include "proof/SealAnchorClient.h"
#include "proof/SealFile.h"
#include "support/ChildProcess.h"
#include "support/SealServerDouble.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::SealServerDouble;
using Mode = SealServerDouble::Mode;

constexpr double kStart = 1'800'000'000;  // 2027-01-15T08:00:00Z
constexpr int kEntriesPerWriter = 50;

SealFile sealFor(char digit, std::optional<std::string> head = std::nullopt) {
  SealFile seal;
  seal.file = "chat.json";
  seal.exportSha256 = std::string(64, digit);
  seal.messageCount = 1;
  seal.manifestHead = std::move(head);
  seal.sealedAt = "2026-12-14T11:00:00Z";
  seal.appVersion = "test";
  return seal;
}

class PendingAnchorStoreTest : public testing::Test {
 protected:
  PendingAnchorStore store() {
    return PendingAnchorStore(settings(), [this] { return TimePoint::fromSeconds(now_); },
                              SystemLog("seal", [this](std::string_view category, std::string_view message) {
                                logged_.push_back(std::string(category) + ": " + std::string(message));
                              }));
  }
  std::string settings() const { return Path::join(dir_.path(), "Tessaly"); }
  SealAnchorClient client() const {
    return SealAnchorClient(server_.baseURL(), nullptr, server_.publicKey(), TimePoint::now, 0.5);
  }
  // A client that cannot reach anything: nothing listens on port 9.
  SealAnchorClient offline() const { return SealAnchorClient("http://127.0.0.1:9", nullptr, server_.publicKey()); }

  std::string writeSeal(const std::string& name, const SealFile& seal) {
    const std::string path = dir_.file(name);
    FileSystem::createFolders(Path::parent(path));
    seal.write(path);
    return path;
  }

  test::TempDir dir_;
  SealServerDouble server_{Mode::ok};
  double now_ = kStart;
  std::vector<std::string> logged_;
};

TEST_F(PendingAnchorStoreTest, AFailedAnchoringIsQueuedAndUpdated) {
  const SealFile seal = sealFor('a', "head-1");
  const std::string first = writeSeal("one/chat.json.qxseal.json", seal);
  PendingAnchorStore queue = store();
  EXPECT_EQ(queue.path(), Path::join(settings(), "pending-anchors.json"));
  EXPECT_EQ(queue.count(), 0);

  const PendingAnchorStore::AnchorResult result = queue.anchorOrDefer(first, seal, offline());
  EXPECT_EQ(result.seal, seal);
  ASSERT_TRUE(result.problem);
  EXPECT_EQ(result.problem->rfind("Could not reach the seal server: ", 0), 0u) << *result.problem;
  EXPECT_EQ(logged_, std::vector<std::string>{"seal: seal anchor deferred: " + *result.problem});

  PendingAnchorsFile file = queue.load();
  ASSERT_EQ(file.pending.size(), 1u);
  EXPECT_EQ(file.pending[0], (PendingAnchor{first, seal.exportSha256, "head-1", TimePoint::fromSeconds(kStart), 1,
                                            result.problem}));

  // The same bytes exported again elsewhere: an entry of its own, so both
  // seals are anchored in the end; a failure of the same seal again updates
  // its entry.
  now_ += 60;
  const std::string second = writeSeal("two/chat.json.qxseal.json", seal);
  server_.setMode(Mode::unavailable);
  const auto again = queue.anchorOrDefer(second, seal, client());
  EXPECT_EQ(again.problem, "The seal server answered HTTP 503: maintenance.");
  EXPECT_EQ(again.notRecorded, std::nullopt);
  EXPECT_EQ(queue.anchorOrDefer(second, seal, client()).notRecorded, std::nullopt);
  file = queue.load();
  ASSERT_EQ(file.pending.size(), 2u);
  EXPECT_EQ(file.pending[0], (PendingAnchor{first, seal.exportSha256, "head-1", TimePoint::fromSeconds(kStart), 1,
                                            result.problem}));
  EXPECT_EQ(file.pending[1], (PendingAnchor{second, seal.exportSha256, "head-1", TimePoint::fromSeconds(kStart + 60),
                                            2, "The seal server answered HTTP 503: maintenance."}));
  EXPECT_EQ(file.lastRetryAt, std::nullopt);

  // Written in the settings-file form, keys sorted.
  const auto escaped = [](const std::string& path) {
    std::string out;
    for (char c : path) out += c == '/' ? std::string("\\/") : std::string(1, c);
    return out;
  };
  EXPECT_EQ(FileSystem::readFile(queue.path()),
            "{\n  \"pending\" : [\n    {\n      \"attempts\" : 1,\n      \"exportSha256\" : \"" + seal.exportSha256 +
                "\",\n      \"firstFailedAt\" : \"2027-01-15T08:00:00Z\",\n      \"lastError\" : \"" +
                escaped(*result.problem) + "\",\n      \"manifestHead\" : \"head-1\",\n      \"sealPath\" : \"" +
                escaped(first) + "\"\n    },\n    {\n      \"attempts\" : 2,\n      \"exportSha256\" : \"" +
                seal.exportSha256 +
                "\",\n      \"firstFailedAt\" : \"2027-01-15T08:01:00Z\",\n      \"lastError\" : \"The seal server "
                "answered HTTP 503: maintenance.\",\n      \"manifestHead\" : \"head-1\",\n      \"sealPath\" : \"" +
                escaped(second) + "\"\n    }\n  ]\n}");

  // A retry pass anchors each of them.
  server_.setMode(Mode::ok);
  EXPECT_EQ(queue.retry(client(), true), (PendingAnchorStore::RetryOutcome{2, 2, 0, 0, false}));
  EXPECT_TRUE(SealFile::read(first).anchor);
  EXPECT_TRUE(SealFile::read(second).anchor);
  writeSeal("two/chat.json.qxseal.json", seal);
  EXPECT_EQ(queue.record(second, seal, "offline"), std::nullopt);

  // Success queues nothing and leaves the old entry for the next pass.
  const auto anchored = queue.anchorOrDefer(second, seal, client());
  EXPECT_EQ(anchored.problem, std::nullopt);
  ASSERT_TRUE(anchored.seal.anchor);
  EXPECT_EQ(SealFile::read(second), anchored.seal);
  EXPECT_EQ(queue.count(), 1);
  EXPECT_EQ(logged_.size(), 3u);
}

// A build that names no seal server queues nothing a retry could never
// anchor; an entry holds its seal's absolute path, so a retry run from
// another folder still finds it.
TEST_F(PendingAnchorStoreTest, OnlyAnAnchorThatCanComeIsQueuedAndByItsAbsolutePath) {
  const SealFile seal = sealFor('c');
  const std::string path = writeSeal("rel/chat.json.qxseal.json", seal);
  PendingAnchorStore queue = store();
  const auto none = queue.anchorOrDefer(path, seal, SealAnchorClient("", nullptr, server_.publicKey()));
  EXPECT_TRUE(none.problem);
  EXPECT_EQ(none.notRecorded, std::nullopt);
  EXPECT_FALSE(FileSystem::exists(queue.path()));
  EXPECT_EQ(queue.count(), 0);

  char* const was = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  queue.anchorOrDefer("rel/chat.json.qxseal.json", seal, offline());
  ASSERT_EQ(::chdir(was), 0);
  std::free(was);
  const PendingAnchorsFile file = queue.load();
  ASSERT_EQ(file.pending.size(), 1u);
  EXPECT_EQ(file.pending[0].sealPath, path);
}

TEST_F(PendingAnchorStoreTest, RetryIsThrottledForAnHourFromTheLastPass) {
  PendingAnchorStore queue = store();
  const SealFile seal = sealFor('b');
  const std::string path = writeSeal("chat.json.qxseal.json", seal);
  queue.record(path, seal, "offline");

  server_.setMode(Mode::unavailable);
  EXPECT_EQ(queue.retry(client(), false), (PendingAnchorStore::RetryOutcome{1, 0, 0, 1, false}));
  EXPECT_EQ(queue.load().lastRetryAt, TimePoint::fromSeconds(kStart));
  const std::string afterPass = FileSystem::readFile(queue.path());

  now_ = kStart + 3599;
  EXPECT_EQ(queue.retry(client(), false), (PendingAnchorStore::RetryOutcome{0, 0, 0, 1, true}));
  EXPECT_EQ(FileSystem::readFile(queue.path()), afterPass);
  EXPECT_EQ(server_.requests().size(), 1u);

  // Forced, it runs at once; unforced, at exactly an hour.
  EXPECT_EQ(queue.retry(client(), true), (PendingAnchorStore::RetryOutcome{1, 0, 0, 1, false}));
  now_ = kStart + 3599 + 3600;
  server_.setMode(Mode::ok);
  EXPECT_EQ(queue.retry(client(), false), (PendingAnchorStore::RetryOutcome{1, 1, 0, 0, false}));
  EXPECT_EQ(queue.count(), 0);
  EXPECT_TRUE(SealFile::read(path).anchor);
  EXPECT_EQ(queue.load().lastRetryAt, TimePoint::fromSeconds(now_));

  // An empty queue: nothing is attempted or written.
  const std::string emptied = FileSystem::readFile(queue.path());
  now_ += 10;
  EXPECT_EQ(queue.retry(client(), true), (PendingAnchorStore::RetryOutcome{}));
  EXPECT_EQ(FileSystem::readFile(queue.path()), emptied);
}

TEST_F(PendingAnchorStoreTest, RetryDropsWhatCannotBeAnchoredAndKeepsWhatMayComeBack) {
  PendingAnchorStore queue = store();
  // 1: seal file deleted from a folder that is still there.
  const std::string deleted = writeSeal("gone/a.qxseal.json", sealFor('1'));
  queue.record(deleted, sealFor('1'), "offline");
  FileSystem::removeAll(deleted);
  // 2: the path now holds the seal of other bytes.
  const std::string resealed = writeSeal("b.qxseal.json", sealFor('9'));
  queue.record(resealed, sealFor('2'), "offline");
  // 3: anchored meanwhile.
  SealFile anchoredSeal = sealFor('3');
  anchoredSeal.anchor = SealAnchor{"x", "t", "r", std::nullopt, std::nullopt, true};
  queue.record(writeSeal("c.qxseal.json", anchoredSeal), sealFor('3'), "offline");
  // 4: not a seal at all.
  const std::string garbage = dir_.file("d.qxseal.json");
  test::writeFile(garbage, "not json");
  queue.record(garbage, sealFor('4'), "offline");
  // 5: on a drive that is not attached: its folder is missing.
  const std::string unattached = Path::join(dir_.path(), "media/usb/e.qxseal.json");
  queue.record(unattached, sealFor('5'), "offline");
  // 6: a folder where the seal file should be; it cannot be read but is not
  // gone (a folder stands in for an unreadable file: tests run as root).
  const std::string unreadable = dir_.file("f.qxseal.json");
  FileSystem::createFolders(unreadable);
  queue.record(unreadable, sealFor('6'), "offline");
  // 7: anchorable, but the server refuses.
  const std::string refused = writeSeal("g.qxseal.json", sealFor('7'));
  queue.record(refused, sealFor('7'), "offline");

  server_.setMode(Mode::unavailable);
  now_ += 7200;
  EXPECT_EQ(queue.retry(client(), false), (PendingAnchorStore::RetryOutcome{1, 0, 4, 3, false}));
  const PendingAnchorsFile file = queue.load();
  ASSERT_EQ(file.pending.size(), 3u);
  EXPECT_EQ(file.pending[0].sealPath, unattached);
  EXPECT_EQ(file.pending[0].attempts, 1);
  EXPECT_EQ(file.pending[0].lastError, "offline");
  EXPECT_EQ(file.pending[1].sealPath, unreadable);
  EXPECT_EQ(file.pending[1].attempts, 1);
  EXPECT_EQ(file.pending[2].sealPath, refused);
  EXPECT_EQ(file.pending[2].attempts, 2);
  EXPECT_EQ(file.pending[2].lastError, "The seal server answered HTTP 503: maintenance.");
  EXPECT_EQ(file.lastRetryAt, TimePoint::fromSeconds(now_));
  EXPECT_EQ(server_.requests().size(), 1u);

  // The drive comes back: the entry is anchored like any other.
  writeSeal("media/usb/e.qxseal.json", sealFor('5'));
  server_.setMode(Mode::ok);
  EXPECT_EQ(queue.retry(client(), true), (PendingAnchorStore::RetryOutcome{2, 2, 0, 1, false}));
  EXPECT_TRUE(SealFile::read(unattached).anchor);
}

// A seal file whose manifest head was added, edited or removed while it
// waited is dropped like one that now seals other bytes: the server never
// sees the changed head. One sealed again over a new head anchors that head.
TEST_F(PendingAnchorStoreTest, ASealWhoseHeadChangedWhileWaitingIsNotAnchored) {
  struct Case {
    const char* name;
    std::optional<std::string> recorded;
    std::optional<std::string> onDisk;
  };
  const Case changed[] = {
      {"head added", std::nullopt, "head-forged"},
      {"head edited", "head-1", "head-forged"},
      {"head removed", "head-1", std::nullopt},
  };
  PendingAnchorStore queue = store();
  std::vector<std::string> paths;
  for (const Case& c : changed) {
    const std::string path = writeSeal(std::string(c.name) + ".qxseal.json", sealFor('a', c.onDisk));
    queue.record(path, sealFor('a', c.recorded), "offline");
    paths.push_back(path);
  }
  EXPECT_EQ(queue.retry(client(), true), (PendingAnchorStore::RetryOutcome{0, 0, 3, 0, false}));
  EXPECT_EQ(server_.requests().size(), 0u);
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(changed[i].name);
    EXPECT_EQ(SealFile::read(paths[i]), sealFor('a', changed[i].onDisk));
  }

  // Sealed again at the same path over a new manifest: the entry follows the
  // new head, and that head is what gets anchored.
  const std::string resealed = writeSeal("resealed.qxseal.json", sealFor('b', "head-1"));
  queue.record(resealed, sealFor('b', "head-1"), "offline");
  writeSeal("resealed.qxseal.json", sealFor('b', "head-2"));
  queue.record(resealed, sealFor('b', "head-2"), "offline");
  EXPECT_EQ(queue.load().pending.at(0).manifestHead, "head-2");
  EXPECT_EQ(queue.retry(client(), true), (PendingAnchorStore::RetryOutcome{1, 1, 0, 0, false}));
  const SealFile anchored = SealFile::read(resealed);
  EXPECT_TRUE(anchored.anchor);
  EXPECT_EQ(anchored.manifestHead, "head-2");
}

TEST_F(PendingAnchorStoreTest, ASealOnAVolumeThatIsNotMountedWaits) {
  // The leftover folder of an unmounted volume exists, yet the seal is not
  // gone: it is on the drive. Only root may make a folder under /mnt.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a folder under /mnt";
  const std::string volume = "/mnt/tessaly-test-" + std::to_string(::getpid());
  FileSystem::createFolders(volume);
  if (RemovableVolume::isMounted(volume)) {
    FileSystem::removeAll(volume);
    GTEST_SKIP() << "a disk is mounted at /mnt here, so its folders count as attached";
  }
  // Named directly and through a link to the volume's folder.
  const std::string link = Path::join(dir_.path(), "Drive");
  ASSERT_EQ(::symlink(volume.c_str(), link.c_str()), 0);
  PendingAnchorStore queue = store();
  queue.record(volume + "/chat.json.qxseal.json", sealFor('8'), "offline");
  queue.record(link + "/other.json.qxseal.json", sealFor('9'), "offline");
  const PendingAnchorStore::RetryOutcome outcome = queue.retry(client(), true);
  FileSystem::removeAll(volume);
  EXPECT_EQ(outcome, (PendingAnchorStore::RetryOutcome{0, 0, 0, 2, false}));
  EXPECT_EQ(queue.count(), 2);
}

TEST_F(PendingAnchorStoreTest, AnUnreadableQueueIsEmptyAndNeverOverwritten) {
  PendingAnchorStore queue = store();
  test::writeFile(queue.path(), "");
  const SealFile seal = sealFor('c');
  const std::string path = writeSeal("chat.json.qxseal.json", seal);
  EXPECT_EQ(queue.count(), 0);
  EXPECT_TRUE(queue.anchorOrDefer(path, seal, offline()).problem);
  EXPECT_EQ(FileSystem::readFile(queue.path()), "");

  test::writeFile(queue.path(), R"({"pending":[{"sealPath":"x"}]})");
  queue.record(path, seal, "offline");
  EXPECT_EQ(FileSystem::readFile(queue.path()), R"({"pending":[{"sealPath":"x"}]})");
  EXPECT_EQ(queue.retry(client(), true), (PendingAnchorStore::RetryOutcome{}));
}

// A failure that could not be queued is said, never passed over: the caller
// must not claim a retry that nothing will make.
TEST_F(PendingAnchorStoreTest, ARecordThatCannotBeSavedSaysWhy) {
  const SealFile seal = sealFor('f');
  const std::string path = writeSeal("chat.json.qxseal.json", seal);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string sealPath;
    const char* reasonHolds;
  };
  const std::vector<Case> cases{
      {"an unreadable queue", [&] { test::writeFile(Path::join(settings(), "pending-anchors.json"), ""); }, path,
       "refusing to overwrite"},
      {"a file where the settings folder goes", [&] { test::writeFile(settings(), "not a folder"); }, path,
       "could not create folder"},
      {"a seal path that is not UTF-8", [] {}, dir_.file("caf\xe9/chat.json.qxseal.json"), "is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileSystem::removeAll(settings());
    c.arrange();
    const PendingAnchorStore::AnchorResult result = store().anchorOrDefer(c.sealPath, seal, offline());
    ASSERT_TRUE(result.problem);
    ASSERT_TRUE(result.notRecorded);
    EXPECT_NE(result.notRecorded->find(c.reasonHolds), std::string::npos) << *result.notRecorded;
    EXPECT_EQ(store().count(), 0);
  }

  // Saved: nothing to say, and what a killed save left beside the queue is gone.
  FileSystem::removeAll(settings());
  const std::string leftover = Path::join(settings(), ".pending-anchors.json.tmp-0123456789abcdef");
  test::writeFile(leftover, "half a queue");
  EXPECT_EQ(store().record(path, seal, "offline"), std::nullopt);
  EXPECT_EQ(store().count(), 1);
  EXPECT_FALSE(FileSystem::exists(leftover));
}

TEST_F(PendingAnchorStoreTest, AnEntryRecordedDuringARetryPassIsKept) {
  // The server records another failure while the pass waits for its answer:
  // that needs the queue's lock, so it also shows the lock is not held then.
  PendingAnchorStore queue = store();
  const SealFile first = sealFor('d');
  queue.record(writeSeal("d.qxseal.json", first), first, "offline");
  const SealFile second = sealFor('e');
  const std::string secondPath = writeSeal("e.qxseal.json", second);

  test::FakeS3Server server([&](const test::FakeS3Server::Request&) {
    store().record(secondPath, second, "recorded meanwhile");
    return test::FakeS3Server::Response{503, {}, "", false};
  });
  const SealAnchorClient busy(server.endpoint(), nullptr, server_.publicKey(), TimePoint::now, 5);
  EXPECT_EQ(queue.retry(busy, true), (PendingAnchorStore::RetryOutcome{1, 0, 0, 2, false}));
  const PendingAnchorsFile file = queue.load();
  ASSERT_EQ(file.pending.size(), 2u);
  EXPECT_EQ(file.pending[0].attempts, 2);
  EXPECT_EQ(file.pending[1].lastError, "recorded meanwhile");
}

// The child's half of the next test: records its entries in the queue under
// the folder it is given, and does nothing when run as an ordinary test.
TEST(PendingAnchorQueueWriter, RecordsItsEntries) {
  const char* folder = std::getenv("TESSALY_TEST_QUEUE_FOLDER");
  const char* name = std::getenv("TESSALY_TEST_QUEUE_WRITER");
  if (!folder || !name) GTEST_SKIP() << "runs only as the child of TwoProcessesRecordingAtOnceLoseNothing";
  const PendingAnchorStore queue(folder);
  for (int i = 0; i < kEntriesPerWriter; ++i) {
    SealFile seal = sealFor('f');
    seal.exportSha256 = std::string(name) + "-" + std::to_string(i);
    queue.record("/nowhere/" + seal.exportSha256, seal, "offline");
  }
}

TEST(PendingAnchorQueue, TwoProcessesRecordingAtOnceLoseNothing) {
  // Two copies of this program, started at once, each record their entries.
  test::TempDir dir;
  std::vector<std::unique_ptr<test::StartedChild>> children;
  for (const char* name : {"first", "second"}) {
    children.push_back(std::make_unique<test::StartedChild>(
        "/proc/self/exe", std::vector<std::string>{"--gtest_filter=PendingAnchorQueueWriter.RecordsItsEntries"},
        std::vector<std::string>{"TESSALY_TEST_QUEUE_FOLDER=" + dir.path(),
                                 std::string("TESSALY_TEST_QUEUE_WRITER=") + name}));
  }
  for (auto& child : children) {
    const test::ChildResult result = child->wait();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
  }
  const PendingAnchorsFile file = PendingAnchorStore(dir.path()).load();
  EXPECT_EQ(file.pending.size(), 2u * kEntriesPerWriter);
}

}  // namespace
}  // namespace tessaly
