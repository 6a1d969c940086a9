/*
 * Exercises a backup destination that keeps objects as files below a root folder, using temporary
 * folders together with real links, file locks and child processes. Small objects are written in
 * one call; a large upload cuts its source into parts, appends each transformed part to a partial
 * file, and hands out progress reports and checkpoints from which a later call can resume. A
 * recorder collects both, and its cancel hook doubles as a way to act in the middle of an upload.
 * Finished objects are compared with bytes computed separately from the source. The shared-folder
 * tests plant links, leftovers and locks first, and then check what the next write or read does
 * with them.
 */
#include "backup/LocalDestination.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "backup/BackupError.h"
#include "backup/DestinationLock.h"
#include "backup/VolumeGuard.h"
#include "backup/BackupTestFiles.h"
#include "common/Path.h"
#include "common/TimePoint.h"
#include "support/HexBytes.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// A test is no job that a quit could end.
const BackupDestination::CancelTest neverStopped = BackupDestination::neverStopped();

using test::bytesOf;
// Sizes in these tests are written in terms of this, so that they keep falling on, or one byte
// past, a part boundary if the part size changes.
constexpr int64_t kPart = BackupDestination::partBytes;

// Turns stored bytes into a string, so that a mismatch prints readably.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A transform whose output is longer than its input, so that the partial
// file's length differs from the bytes uploaded.
void marked(BackupDestination::Bytes& part) {
  // The marker is six bytes long, which is where the 6 in the expected lengths comes from: a part
  // of n source bytes takes n + 6 bytes in the object.
  for (char c : std::string("|part|")) part.push_back(static_cast<uint8_t>(c));
}

// The object a complete upload of the file should leave.
std::vector<uint8_t> expectedObject(const std::string& file) {
  // Computes the object without the upload code: the source is read in steps of one part and each
  // piece is marked on its own. A source of kPart + 1 bytes gives kPart + 6 bytes, then 1 + 6, so
  // kPart + 13 in total.
  std::vector<uint8_t> out;
  for (int64_t at = 0;; at += kPart) {
    BackupDestination::Bytes part = test::readRange(file, at, kPart);
    // The loop has no other end. A file of exactly one part reads as empty at offset kPart and
    // stops here, before a marker could be added to an empty part; an empty file gives an empty
    // object in the same way.
    if (part.empty()) break;
    marked(part);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Runs one upload and keeps what it reported. The callbacks point back at this object, so it has
// to outlive the call; a temporary such as Recorder().upload(...) does, since it lives to the end
// of the full expression.
struct Recorder {
  std::vector<ResumeState> checkpoints;
  std::vector<BackupProgress> reports;
  // Looked up anew each time the upload asks whether to stop, so a test can set it after
  // construction and base its answer on how many reports have arrived. Unless set, the upload runs
  // to its end.
  std::function<bool()> cancelAfter = [] { return false; };

  ResumeState upload(const LocalDestination& d, const std::string& key, const std::string& file,
                     const std::optional<ResumeState>& resume = std::nullopt) {
    // The same marking transform is used for first and resumed uploads. Resuming with a different
    // one would join parts of two kinds, and the result would no longer equal expectedObject().
    return d.putLarge(
        key, file, marked, resume, [this](const BackupProgress& p) { reports.push_back(p); },
        [this](const ResumeState& s) { checkpoints.push_back(s); }, [this] { return cancelAfter(); });
  }
};

// The members depend on their order: the destination's root is built from the temporary folder's
// path. The root folder itself is not created here, so a test that plants something before the
// first write creates it.
class LocalDestinationTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  LocalDestination destination = LocalDestination::volume(dir.path() + "/root", "External drive or NAS");
};

// The id is a prefix for the kind of destination plus the name in lower case with dashes for
// blanks, so "External drive or NAS" becomes "local-external-drive-or-nas".
TEST(LocalDestinationFactories, IdsNamesAndNotes) {
  const auto volume = LocalDestination::volume("/x", "External drive or NAS");
  EXPECT_EQ(volume.id(), "local-external-drive-or-nas");
  EXPECT_EQ(volume.displayName(), "External drive or NAS");
  EXPECT_EQ(volume.root(), "/x");
  EXPECT_EQ(volume.protectionNote(),
            "A second physical copy. Protects against this computer failing. Does not protect against fire, theft, or "
            "flood at the same address.");
  const auto synced = LocalDestination::syncedFolder("/y", "Google Drive");
  EXPECT_EQ(synced.id(), "synced-google-drive");
  EXPECT_EQ(synced.displayName(), "Google Drive");
  // rfind with start position 0 can match at position 0 and nowhere else, so a result of 0 means
  // "starts with". The same idiom is used throughout these tests.
  EXPECT_EQ(synced.protectionNote().rfind("Encrypted blobs only \u2014 Google Drive never sees readable messages. ", 0),
            0u);
  const auto icloud = LocalDestination::iCloudDrive("/z");
  EXPECT_EQ(icloud.id(), "icloud-drive");
  EXPECT_EQ(icloud.displayName(), "iCloud Drive");
  EXPECT_TRUE(icloud.supportsResume());
  EXPECT_EQ(icloud.maxSinglePutBytes(), 67108864);
}

// Walks one key through its whole life: created together with its folders, overwritten, read,
// listed, deleted, deleted again, and finally read when it is gone.
TEST_F(LocalDestinationTest, PutsGetsListsAndDeletes) {
  const std::string key = "tessaly/ab/cd/abcdef";
  destination.put(key, bytesOf("first"), neverStopped);
  EXPECT_TRUE(FileSystem::isFolder(dir.path() + "/root/tessaly/ab/cd"));
  destination.put(key, bytesOf("second"), neverStopped);
  EXPECT_EQ(text(destination.get(key, neverStopped)), "second");
  EXPECT_TRUE(destination.exists(key, neverStopped));

  destination.put("tessaly/_health/alice.json", bytesOf("{}"), neverStopped);
  std::vector<std::string> keys;
  for (const RemoteObject& o : destination.list("tessaly", neverStopped)) keys.push_back(o.key);
  // Sorted because the test does not rely on the order of a listing. The underscore comes before
  // the letter a in ASCII, which puts the _health key first.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"tessaly/_health/alice.json", "tessaly/ab/cd/abcdef"}));
  const auto all = destination.list("", neverStopped);
  // An empty prefix lists the whole root. Exactly two entries also means that the overwritten
  // object left nothing else that a listing would show.
  ASSERT_EQ(all.size(), 2u);
  for (const RemoteObject& o : all) {
    EXPECT_EQ(o.key.rfind("tessaly/", 0), 0u) << o.key;
    EXPECT_TRUE(o.modified.has_value());
  }
  // The prefix is put in front of each key with a slash of its own, so one that already ends in a
  // slash gives keys with a double slash. Callers that want usable keys pass the prefix without
  // it.
  EXPECT_EQ(destination.list("tessaly/", neverStopped).front().key.rfind("tessaly//", 0), 0u);
  EXPECT_TRUE(destination.list("nothing-here", neverStopped).empty());

  destination.remove(key, neverStopped);
  EXPECT_FALSE(destination.exists(key, neverStopped));
  destination.remove(key, neverStopped);  // already gone: no error
  try {
    // A missing object is reported as an HTTP 404 although no server is involved, so code that
    // handles a missing remote object can handle this one alike.
    destination.get(key, neverStopped);
    FAIL() << "no error";
  } catch (const BackupError& e) {
    EXPECT_EQ(e.kind(), BackupError::Kind::http);
    EXPECT_EQ(e.statusCode(), 404);
    EXPECT_EQ(std::string(e.what()), "HTTP 404: no object at " + key);
  }
}

// A shared folder may hold a copy this user cannot read (another computer's
// user stored it, or a umask of 077): it is still there. Reading it fails
// with why, never as "no object", a place a backup would fill with its own.
TEST_F(LocalDestinationTest, AnObjectThatCannotBeReadIsNotAMissingOne) {
  const std::string key = "tessaly/ab/abcdef";
  destination.put(key, bytesOf("another computer's copy"), neverStopped);
  const std::string file = dir.path() + "/root/" + key;
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  // The folders are opened up so that a process with another user id can walk down to the file.
  // Otherwise the read would be refused at a folder, and the test would say nothing about an
  // unreadable file.
  for (const std::string& folder : {dir.path(), dir.path() + "/root", dir.path() + "/root/tessaly",
                                    dir.path() + "/root/tessaly/ab"})
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // 0: every read refused for what it is; 1: one answered "no object"; 2:
  // one read the file.
  const auto outcome = [&] {
    // Keeps the worst answer over both reads: a read that succeeds sets 2, and the max below keeps
    // a later "no object" from lowering it to 1. Other failures leave it as it is, since any
    // refusal that is not a 404 is acceptable.
    int worst = 0;
    const std::vector<std::function<void()>> reads = {
        [&] { destination.get(key, neverStopped); },
        [&] { destination.getRange(key, 0, 4, neverStopped); },
    };
    for (const auto& read : reads) {
      try {
        read();
        worst = 2;
      } catch (const BackupError& e) {
        if (e.kind() == BackupError::Kind::http && e.statusCode() == 404) worst = std::max(worst, 1);
      } catch (const std::exception&) {
      }
    }
    return worst;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(outcome(), 0);
    return;
  }
  // Root reads every file: the reads run in a child that gives up root.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on each path, so it runs neither the destructors, which would
  // delete the parent's temporary folder, nor the rest of the test program. Its exit status
  // carries the outcome back.
  if (pid == 0) {
    // The group is given up first, because a process that has dropped root may no longer change
    // it. Status 5 lies outside the outcomes 0 to 2, so a failed setup is not mistaken for one of
    // them.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(5);
    ::_exit(outcome());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit status to read, so this has to hold before WEXITSTATUS
  // is used.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LocalDestinationTest, RefusesKeysThatLeaveTheRoot) {
  destination.put("inside", bytesOf("x"), neverStopped);
  // The last key is built with an explicit length: from a plain literal the string would end at
  // the zero byte and become the valid key "a". "a/.." does not climb above the root but names the
  // root itself, and is refused as well.
  for (const std::string& key : std::vector<std::string>{"", "/etc/passwd", "../outside", "a/../../outside", "a/..", std::string("a\0b", 3)}) {
    EXPECT_THROW(destination.put(key, bytesOf("x"), neverStopped), std::invalid_argument) << key;
    EXPECT_THROW(destination.get(key, neverStopped), std::invalid_argument) << key;
    EXPECT_THROW(destination.exists(key, neverStopped), std::invalid_argument) << key;
    EXPECT_THROW(destination.remove(key, neverStopped), std::invalid_argument) << key;
  }
  EXPECT_THROW(destination.list("../", neverStopped), std::invalid_argument);
  // This is where "../outside" would have landed, one level above the root.
  EXPECT_FALSE(FileSystem::exists(dir.path() + "/outside"));
  EXPECT_TRUE(destination.exists("inside", neverStopped));
}

TEST_F(LocalDestinationTest, DeletingAKeyNeverRemovesATreeOfObjects) {
  destination.put("tessaly/ab/cd/one", bytesOf("1"), neverStopped);
  // The key names a folder that holds an object further down. What kind of error is thrown is left
  // open; what matters is that the call does not succeed and the object below survives.
  EXPECT_ANY_THROW(destination.remove("tessaly", neverStopped));
  EXPECT_TRUE(destination.exists("tessaly/ab/cd/one", neverStopped));
}

TEST(VolumeGuard, RefusesWritesToAVolumeThatIsNotMounted) {
  // The random suffix makes it practically certain that no drive of this name is mounted on the
  // machine running the test.
  const std::string missing = "/Volumes/NoSuchDrive-" + FileSystem::randomSuffix();
  const LocalDestination d = LocalDestination::volume(missing + "/Tessaly", "Backup");
  try {
    d.put("k", bytesOf("x"), neverStopped);
    FAIL() << "no error";
  } catch (const BackupError& e) {
    EXPECT_EQ(e.kind(), BackupError::Kind::notConfigured);
    EXPECT_EQ(std::string(e.what()), "destination not configured: " + missing +
                                         " is not mounted \u2014 refusing to write to the internal disk instead.");
  }
  // Large uploads go through the same guard. The source is empty here, so the refusal does not
  // depend on there being a part to write.
  EXPECT_THROW(d.putLarge("k", "/dev/null", marked, std::nullopt, {}, {}, [] { return false; }), BackupError);
  EXPECT_FALSE(FileSystem::exists(missing));
  // Reads answer from whatever is there.
  EXPECT_FALSE(d.exists("k", neverStopped));
  // Neither this nor the remove below needs the volume: a listing is empty and a removal does
  // nothing. An exception from either would fail the test.
  EXPECT_TRUE(d.list("", neverStopped).empty());
  d.remove("k", neverStopped);

  // These paths stop at the folder that holds the mounts and name no drive: below /media and
  // /run/media the first level is the user and the second the drive. With no volume to check, the
  // message differs from the one for an unmounted drive.
  for (const std::string root : {"/Volumes/", "/media/user", "/run/media/user/"}) {
    try {
      LocalDestination::volume(root, "Backup").put("k", bytesOf("x"), neverStopped);
      FAIL() << root;
    } catch (const BackupError& e) {
      EXPECT_EQ(std::string(e.what()), "destination not configured: " + root + " is not a valid volume path");
    }
  }
  EXPECT_EQ(VolumeGuard::volumeFolder("/media/sam/Drive/Tessaly/x"), "/media/sam/Drive");
  // Paths outside the usual mount folders have no volume folder, which is how an ordinary folder
  // at home is told from a drive.
  EXPECT_EQ(VolumeGuard::volumeFolder("/home/sam/Backups"), std::nullopt);
}

TEST(VolumeGuard, ALeftoverFolderOnTheSystemDiskIsNotAVolume) {
  test::TempDir dir;
  EXPECT_FALSE(VolumeGuard::isMountPoint(dir.path()));
  EXPECT_FALSE(VolumeGuard::isMountPoint(dir.path() + "/missing"));
  struct stat proc {}, root {};
  // /proc serves as a folder that is surely mounted, but only where it exists and lies on another
  // device than the root folder.
  if (::stat("/proc", &proc) == 0 && ::stat("/", &root) == 0 && proc.st_dev != root.st_dev) {
    EXPECT_TRUE(VolumeGuard::isMountPoint("/proc"));
  }

  // A folder where a drive would be mounted, made on the disk that holds
  // /mnt (tests run as root): refused unless /mnt itself is another disk.
  struct stat mnt {};
  if (::stat("/mnt", &mnt) != 0 || mnt.st_dev != root.st_dev) GTEST_SKIP() << "/mnt is not on the system disk";
  const std::string volume = "/mnt/tessaly-test-" + FileSystem::randomSuffix();
  ASSERT_EQ(::mkdir(volume.c_str(), 0700), 0);
  // Spelled directly and reached through a link to it: the same folder.
  ASSERT_EQ(::symlink(volume.c_str(), dir.file("Drive").c_str()), 0);
  for (const std::string& root : {volume + "/Tessaly", dir.file("Drive/Tessaly")}) {
    try {
      LocalDestination::volume(root, "Backup").put("k", bytesOf("x"), neverStopped);
      // ADD_FAILURE rather than FAIL, because FAIL would return from the test at once: the second
      // spelling would go untested and the folder made under /mnt would stay behind.
      ADD_FAILURE() << root << ": a folder on the system disk was written as a volume";
    } catch (const BackupError& e) {
      // Both spellings give the same message, naming the real folder: the link in the temporary
      // folder is resolved before the check, so a harmless-looking path cannot hide a volume that
      // is not mounted.
      EXPECT_EQ(std::string(e.what()), "destination not configured: " + volume +
                                           " is not mounted \u2014 refusing to write to the internal disk instead.");
    }
  }
  EXPECT_FALSE(FileSystem::exists(volume + "/Tessaly"));
  FileSystem::removeAll(volume);
}

TEST_F(LocalDestinationTest, LargeUploadsCutTheFileIntoParts) {
  struct Case {
    int64_t size;
    size_t parts;
  };
  // The sizes are the edges of the cutting: an empty file has no parts and no checkpoints yet
  // still completes, exactly one part must not be followed by an empty second one, and one byte
  // more makes a second part of a single byte.
  for (const Case c : {Case{0, 0}, Case{kPart, 1}, Case{kPart + 1, 2}}) {
    const std::string file = dir.file("source-" + std::to_string(c.size));
    test::writePatternFile(file, c.size, 7);
    Recorder r;
    const ResumeState final = r.upload(destination, "large", file);
    EXPECT_TRUE(final.complete);
    EXPECT_EQ(final.uploadedBytes, c.size);
    EXPECT_EQ(r.checkpoints.size(), c.parts) << c.size;
    // The three cases write the same key, so the later ones also show that a finished upload
    // replaces the object that was there.
    EXPECT_EQ(destination.get("large", neverStopped), expectedObject(file)) << c.size;
    ASSERT_TRUE(final.uploadID.has_value());
    EXPECT_FALSE(FileSystem::exists(destination.partialPath("large", *final.uploadID)));
    EXPECT_FALSE(FileSystem::exists(destination.path("large") + ".lock"));
    if (c.parts == 2) {
      // Each part's tag is the partial file's length after it.
      EXPECT_EQ(final.completedParts.at(1), std::to_string(kPart + 6));
      // Part 2 holds one source byte and the six-byte marker, which brings the length from kPart +
      // 6 to kPart + 13.
      EXPECT_EQ(final.completedParts.at(2), std::to_string(kPart + 6 + 1 + 6));
      // Progress counts source bytes, not the longer transformed ones: both byte counts are kPart
      // + 1 although the object has kPart + 13 bytes.
      EXPECT_EQ(r.reports.back(), (BackupProgress{"large", kPart + 1, kPart + 1, 2, 0}));
    }
  }
}

// Starts each test with an upload that was stopped after two of its three parts, over an object
// that already existed. The source is 2 * kPart + 1 bytes, so the part still missing is one byte
// long.
class LargeUploadResume : public LocalDestinationTest {
 protected:
  void SetUp() override {
    test::writePatternFile(file, 2 * kPart + 1, 11);
    destination.put("object", bytesOf("old object"), neverStopped);
    // Cancelled during the second part's progress report: two parts stored.
    Recorder first;
    first.cancelAfter = [&first] { return first.reports.size() == 2; };
    try {
      first.upload(destination, "object", file);
      FAIL() << "not cancelled";
    } catch (const BackupError& e) {
      EXPECT_STREQ(e.what(), "cancelled");
    }
    checkpoints = first.checkpoints;
  }

  // Valid once SetUp has stored the checkpoints; back() on an empty list would be undefined.
  std::string partial() const { return destination.partialPath("object", *checkpoints.back().uploadID); }

  std::string file = dir.file("source");
  std::vector<ResumeState> checkpoints;
};

TEST_F(LargeUploadResume, ContinuesAfterTheLastCheckpoint) {
  ASSERT_EQ(checkpoints.size(), 2u);
  EXPECT_EQ(checkpoints.back().uploadedBytes, 2 * kPart);
  // The partial file holds transformed bytes, so its length is 2 * (kPart + 6), while the
  // checkpoint's uploadedBytes counts 2 * kPart of the source. A resume needs both: one tells
  // where to append, the other where to read on.
  EXPECT_EQ(std::filesystem::file_size(partial()), uint64_t(2 * (kPart + 6)));
  // The old object stays until the upload completes.
  EXPECT_EQ(text(destination.get("object", neverStopped)), "old object");

  Recorder second;
  const ResumeState final = second.upload(destination, "object", file, checkpoints.back());
  EXPECT_EQ(final.uploadedBytes, 2 * kPart + 1);
  ASSERT_EQ(second.reports.size(), 1u);
  // partsDone covers the parts sent by this call, here the last one, while bytesSent below
  // includes what the earlier call had stored.
  EXPECT_EQ(second.reports[0].partsDone, 1);
  EXPECT_EQ(second.reports[0].bytesSent, 2 * kPart + 1);
  EXPECT_EQ(destination.get("object", neverStopped), expectedObject(file));
}

TEST_F(LargeUploadResume, CutsOffAPartThatWasNeverCheckpointed) {
  // As if the process stopped after appending part 2 but before recording
  // it: the state says one part, the partial file holds two.
  Recorder second;
  // The first checkpoint's tag gives the partial file's length after part 1, kPart + 6, and the
  // file is cut back to it before going on. Appending without the cut would put part 2 into the
  // object twice.
  second.upload(destination, "object", file, checkpoints.front());
  EXPECT_EQ(second.reports.front().bytesSent, 2 * kPart);
  EXPECT_EQ(destination.get("object", neverStopped), expectedObject(file));
}

TEST_F(LargeUploadResume, StartsOverWhenThePartialFileIsShortOrMissing) {
  // kPart bytes is less than the 2 * (kPart + 6) that the state records, so some stored bytes are
  // gone and the state cannot be trusted. The upload then runs all three parts again instead of
  // appending after a gap.
  ASSERT_EQ(::truncate(partial().c_str(), kPart), 0);
  Recorder shorter;
  shorter.upload(destination, "object", file, checkpoints.back());
  EXPECT_EQ(shorter.reports.front().bytesSent, kPart);  // from the first part again
  EXPECT_EQ(shorter.reports.size(), 3u);
  EXPECT_EQ(destination.get("object", neverStopped), expectedObject(file));

  // No partial file at all, and a state that records no lengths.
  Recorder missing;
  ResumeState bare = checkpoints.back();
  // The state still claims 2 * kPart uploaded bytes, but without recorded lengths that count alone
  // must not lead to a resume.
  bare.completedParts.clear();
  missing.upload(destination, "object", file, bare);
  EXPECT_EQ(missing.reports.front().bytesSent, kPart);
  EXPECT_EQ(destination.get("object", neverStopped), expectedObject(file));
}

// ---------------------------------------------------------------- shared folders

// What someone else who can write to a shared folder plants, and the write
// or read that must not pass through it.
TEST_F(LocalDestinationTest, RefusesSymbolicLinksBelowTheRootForWritesAndReads) {
  const std::string outside = dir.path() + "/outside";
  FileSystem::createFolders(outside);
  const std::string profile = outside + "/.profile";
  // The file an attacker-free run must leave alone: its known text is compared after the
  // operations of each case.
  FileSystem::writeAtomically(profile, "user's shell profile");
  const std::string root = dir.path() + "/root";
  FileSystem::createFolders(root + "/tessaly");

  struct Case {
    std::string name;
    std::string linkAt;      // relative to the root
    std::string linkTarget;  // absolute
    std::string key;
  };
  // One link sits where the object itself would be, the other takes the place of a folder on the
  // way to it. A check of the last path component alone would miss the second.
  const std::vector<Case> cases = {
      {"link at a fixed object name", "tessaly/_health/erin.json", profile, "tessaly/_health/erin.json"},
      {"link in place of a folder", "tessaly/ab", outside, "tessaly/ab/cd/object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSystem::createFolders(Path::parent(root + "/" + c.linkAt));
    ASSERT_EQ(::symlink(c.linkTarget.c_str(), (root + "/" + c.linkAt).c_str()), 0);
    // The message names the link and not the key: for the key tessaly/ab/cd/object it points at
    // tessaly/ab, the component that has to be removed.
    const std::string sentence = "refusing to follow the symbolic link at " + root + "/" + c.linkAt + ": ";
    const auto refused = [&](const std::function<void()>& operation) {
      try {
        operation();
        ADD_FAILURE() << "not refused";
      } catch (const BackupError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(sentence, 0), 0u) << e.what();
      }
    };
    refused([&] { destination.put(c.key, bytesOf("{\"health\":1}"), neverStopped); });
    refused([&] { destination.get(c.key, neverStopped); });
    const std::string file = dir.file("large-" + c.name);
    test::writePatternFile(file, 100, 3);
    refused([&] { Recorder().upload(destination, c.key, file); });
    EXPECT_EQ(FileSystem::readFile(profile), "user's shell profile");
    EXPECT_EQ(std::filesystem::directory_iterator(outside)->path(), profile);
    // Taken away so that the listing below meets just the link planted for it.
    ASSERT_EQ(::unlink((root + "/" + c.linkAt).c_str()), 0);
  }

  // A listing neither follows nor shows a link.
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/tessaly/elsewhere").c_str()), 0);
  // A link beside an object does not get in the way of writing that object; the refusal concerns
  // links on the object's own path.
  destination.put("tessaly/real", bytesOf("x"), neverStopped);
  std::vector<std::string> keys;
  for (const RemoteObject& o : destination.list("tessaly", neverStopped)) keys.push_back(o.key);
  EXPECT_EQ(keys, std::vector<std::string>{"tessaly/real"});
}

TEST_F(LocalDestinationTest, ALinkAtALockOrAResumedPartialFileIsRefused) {
  const std::string victim = dir.file("victim");
  FileSystem::writeAtomically(victim, "keep");
  const std::string file = dir.file("source");
  test::writePatternFile(file, kPart + 1, 5);

  FileSystem::createFolders(dir.path() + "/root");
  // Opening the lock path without care would follow this link and write the lock's text into the
  // victim.
  ASSERT_EQ(::symlink(victim.c_str(), (destination.path("object") + ".lock").c_str()), 0);
  EXPECT_THROW(Recorder().upload(destination, "object", file), BackupError);
  ASSERT_EQ(::unlink((destination.path("object") + ".lock").c_str()), 0);

  Recorder first;
  first.cancelAfter = [&first] { return first.reports.size() == 1; };
  EXPECT_THROW(first.upload(destination, "object", file), BackupError);
  // The state of an upload stopped after one part. Its partial file is then swapped for a link, so
  // that resuming would cut or append to whatever the link points at.
  const ResumeState state = first.checkpoints.back();
  const std::string partial = destination.partialPath("object", *state.uploadID);
  ASSERT_EQ(::unlink(partial.c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), partial.c_str()), 0);
  try {
    Recorder().upload(destination, "object", file, state);
    FAIL() << "not refused";
  } catch (const BackupError& e) {
    EXPECT_NE(std::string(e.what()).find(partial), std::string::npos) << e.what();
  }
  EXPECT_EQ(FileSystem::readFile(victim), "keep");
}

// Two computers (or two settings folders) uploading one owner's archive to
// one shared folder: each has a partial file of its own, and the second
// meets the first's lock instead of writing into its object.
TEST_F(LocalDestinationTest, ASecondUploadOfTheSameObjectMeetsTheFirstsLock) {
  const std::string mine = dir.file("mine");
  const std::string theirs = dir.file("theirs");
  test::writePatternFile(mine, 2 * kPart + 1, 21);
  test::writePatternFile(theirs, 2 * kPart + 1, 22);
  // A second destination object on the same root plays the other computer; the two share nothing
  // but the folder.
  const LocalDestination otherComputer = LocalDestination::volume(dir.path() + "/root", "External drive or NAS");

  Recorder first;
  std::optional<std::string> refusal;
  // Used as a hook rather than to cancel: it starts the rival upload while the first one is
  // between parts and holds its lock, then returns false so that the first goes on.
  first.cancelAfter = [&] {
    // The second condition makes the rival try once, since the question may be asked more than
    // once while one report stands. Had the rival succeeded, refusal would stay empty and the
    // assertion after the upload would fail.
    if (first.reports.size() == 1 && !refusal) {
      try {
        Recorder().upload(otherComputer, "object", theirs);
      } catch (const BackupError& e) {
        EXPECT_EQ(e.kind(), BackupError::Kind::busy);
        refusal = e.what();
      }
    }
    return false;
  };
  first.upload(destination, "object", mine);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->rfind("another backup of " + destination.path("object") + " is being written by ", 0), 0u)
      << *refusal;
  EXPECT_EQ(destination.get("object", neverStopped), expectedObject(mine));
  EXPECT_FALSE(FileSystem::exists(destination.path("object") + ".lock"));
}

TEST_F(LocalDestinationTest, EveryUploadWritesAPartialFileOfItsOwn) {
  const std::string mine = dir.file("mine");
  const std::string theirs = dir.file("theirs");
  test::writePatternFile(mine, 2 * kPart + 1, 31);
  test::writePatternFile(theirs, 2 * kPart + 1, 32);
  const auto cancelledAfterOnePart = [&](const std::string& file) {
    Recorder r;
    r.cancelAfter = [&r] { return r.reports.size() == 1; };
    EXPECT_THROW(r.upload(destination, "object", file), BackupError);
    return r.checkpoints.back();
  };
  const ResumeState a = cancelledAfterOnePart(mine);
  // The second upload can start because a cancelled one gives up its lock. Its partial file stays,
  // as resuming needs it.
  const ResumeState b = cancelledAfterOnePart(theirs);
  ASSERT_TRUE(a.uploadID && b.uploadID);
  EXPECT_NE(*a.uploadID, *b.uploadID);
  EXPECT_TRUE(FileSystem::exists(destination.partialPath("object", *a.uploadID)));
  EXPECT_TRUE(FileSystem::exists(destination.partialPath("object", *b.uploadID)));

  // Each resumes into its own partial file; the first to finish leaves
  // the object whole and removes the other's leftover, which then starts
  // over instead of mixing two archives.
  Recorder resumedA;
  resumedA.upload(destination, "object", mine, a);
  EXPECT_EQ(resumedA.reports.front().bytesSent, 2 * kPart);
  EXPECT_EQ(destination.get("object", neverStopped), expectedObject(mine));
  EXPECT_FALSE(FileSystem::exists(destination.partialPath("object", *b.uploadID)));
  Recorder resumedB;
  resumedB.upload(destination, "object", theirs, b);
  EXPECT_EQ(resumedB.reports.front().bytesSent, kPart);
  EXPECT_EQ(destination.get("object", neverStopped), expectedObject(theirs));
}

// Killed puts left their temporary files in the shared folder, one per
// kill. The next write of this computer there removes its own, but not one
// a put of this computer is still writing (it holds it locked); another
// computer's stay until nobody has touched them for a day, and so do files
// in the older, unmarked form.
TEST_F(LocalDestinationTest, AWriteRemovesWhatKilledPutsOfThisComputerLeftBesideIt) {
  const std::string mine = LocalDestination::computerMark();
  ASSERT_EQ(mine.size(), 16u);
  const std::string temporary = LocalDestination::temporaryName("abcdef");
  EXPECT_EQ(temporary.rfind(".abcdef." + mine + ".", 0), 0u) << temporary;
  // For the object abcdef the name is 45 characters long: 8 for ".abcdef.", 16 for the mark, 1 for
  // the dot, 16 for the part that differs from put to put, and 4 for ".tmp".
  EXPECT_EQ(temporary.size(), std::string(".abcdef.").size() + 16 + 1 + 16 + 4) << temporary;
  EXPECT_NE(temporary, LocalDestination::temporaryName("abcdef"));

  const std::string key = "tessaly/ab/cd/abcdef";
  destination.put(key, bytesOf("first"), neverStopped);
  const std::string folder = dir.path() + "/root/tessaly/ab/cd/";
  // Picks a mark that cannot be this computer's, even if this computer happens to have the first
  // of the two.
  const std::string theirs = mine == "0123456789abcdef" ? "fedcba9876543210" : "0123456789abcdef";
  // An empty mark leaves its component out altogether, which gives the older, unmarked form.
  const auto named = [&](const std::string& object, const std::string& mark, const std::string& put) {
    return folder + "." + object + "." + (mark.empty() ? "" : mark + ".") + put + ".tmp";
  };
  struct Leftover {
    std::string name;
    std::string path;
    bool abandoned;  // untouched for two days
    bool removed;
  };
  // The code below reaches entries 2 and 3 by position, so new cases belong at the end. The last
  // two are old enough to go but do not have a put's name; a partial file in particular may still
  // be resumed.
  const std::vector<Leftover> leftovers{
      {"this computer's", named("abcdef", mine, "00000000000000a1"), false, true},
      {"this computer's, of another object", named("012345", mine, "00000000000000a2"), false, true},
      {"this computer's, still being written", named("abcdef", mine, "00000000000000a3"), false, false},
      {"another computer's", named("abcdef", theirs, "00000000000000a4"), false, false},
      {"another computer's, abandoned", named("abcdef", theirs, "00000000000000a5"), true, true},
      {"unmarked", named("abcdef", "", "00000000000000a6"), false, false},
      {"unmarked, abandoned", named("abcdef", "", "00000000000000a7"), true, true},
      {"not a put's temporary name", folder + ".abcdef.tmp", true, false},
      {"a large upload's partial file", folder + "abcdef." + std::string(32, 'b') + ".partial", true, false},
  };
  for (const Leftover& l : leftovers) {
    test::writeFile(l.path, std::string(4096, 'x'));
    if (l.abandoned) {
      const auto twoDaysAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
      std::filesystem::last_write_time(l.path, twoDaysAgo);
    }
  }
  const int writing = ::open(leftovers[2].path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writing, 0);
  // flock belongs to the open file description, so this lock stands in the way of another open of
  // the same file even within this process. A POSIX record lock would not, and the file would look
  // unused.
  ASSERT_EQ(::flock(writing, LOCK_EX | LOCK_NB), 0);
  // A named pipe under this computer's name is passed by without waiting.
  const std::string pipe = named("abcdef", mine, "00000000000000a8");
  // Opening a pipe for reading normally blocks until a writer comes, so a cleanup that did so
  // would hang here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  destination.put(key, bytesOf("second"), neverStopped);
  for (const Leftover& l : leftovers) EXPECT_EQ(FileSystem::exists(l.path), !l.removed) << l.name;
  EXPECT_TRUE(FileSystem::exists(pipe));
  EXPECT_EQ(text(destination.get(key, neverStopped)), "second");

  // Once its writer is gone, a large upload to the folder removes it too.
  ::close(writing);
  const std::string file = dir.file("source");
  test::writePatternFile(file, 100, 43);
  Recorder r;
  r.upload(destination, key, file);
  EXPECT_FALSE(FileSystem::exists(leftovers[2].path));
  EXPECT_TRUE(FileSystem::exists(leftovers[3].path));
}

// An upload given up loses its lock with its partial file (one killed
// mid-upload left both): another computer need not wait for the lock to go
// stale. A lock of another upload stays.
TEST_F(LocalDestinationTest, AnAbandonedUploadsLockGoesWithIt) {
  FileSystem::createFolders(dir.path() + "/root");
  const std::string lock = destination.path("object") + ".lock";
  const auto plant = [&](const std::string& upload) {
    FileSystem::writeAtomically(lock, "{\"computer\":\"elsewhere\",\"host\":\"Erin's laptop\",\"pid\":1,\"upload\":\"" +
                                          upload + "\",\"startedAt\":\"2026-01-01T00:00:00Z\"}");
  };
  ResumeState state;
  state.uploadID = "000000000000000000000000000000a1";
  plant("000000000000000000000000000000b2");
  // No partial file exists for this state, and giving it up still works; the lock stays because it
  // records a different upload.
  destination.abandon("object", state, neverStopped);
  EXPECT_TRUE(FileSystem::exists(lock));
  plant(*state.uploadID);
  destination.abandon("object", state, neverStopped);
  EXPECT_FALSE(FileSystem::exists(lock));
  // A default-constructed iterator is the end, so equality means that the root is empty.
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path() + "/root"), std::filesystem::directory_iterator());
}

TEST_F(LocalDestinationTest, AStaleLockIsTakenOverAndALiveOneIsNot) {
  const std::string file = dir.file("source");
  test::writePatternFile(file, 100, 41);
  FileSystem::createFolders(dir.path() + "/root");
  const std::string lock = destination.path("object") + ".lock";
  // startedAt is the same for each planted lock; the age is set through the file's modification
  // time, and that is what decides between the two cases of the other computer.
  const auto plant = [&](const std::string& computer, int64_t pid, double ageSeconds) {
    FileSystem::writeAtomically(lock, "{\"computer\":\"" + computer + "\",\"host\":\"Erin's laptop\",\"pid\":" +
                                          std::to_string(pid) + ",\"upload\":\"x\",\"startedAt\":\"2026-01-01T00:00:00Z\"}");
    const double when = TimePoint::now().secondsSince1970 - ageSeconds;
    const struct timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
  };
  // A process id that is surely gone: a child that has exited.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);

  struct Case {
    std::string name;
    std::string computer;
    int64_t pid;
    double age;
    bool takenOver;
  };
  const std::string here = DestinationLock::thisComputer();
  // On this computer the process id decides: both locks are 60 seconds old, and the one whose
  // process is gone is taken over. Elsewhere the id means nothing here, so only the age counts:
  // process 1 exists on this machine too, yet the two-hour-old lock gives way.
  for (const Case& c : std::vector<Case>{
           {"another computer, fresh", "other-computer", 1, 60, false},
           {"another computer, untouched for two hours", "other-computer", 1, 7200, true},
           {"this computer, a live process", here, ::getpid(), 60, false},
           {"this computer, a process that is gone", here, gone, 60, true},
       }) {
    SCOPED_TRACE(c.name);
    plant(c.computer, c.pid, c.age);
    if (c.takenOver) {
      Recorder().upload(destination, "object", file);
      EXPECT_FALSE(FileSystem::exists(lock));
    } else {
      try {
        Recorder().upload(destination, "object", file);
        ADD_FAILURE() << "not refused";
      } catch (const BackupError& e) {
        EXPECT_EQ(e.kind(), BackupError::Kind::busy);
        // A holder on this computer is described without a name; another computer's host name is
        // shown in quotes.
        const std::string who = c.computer == here ? "another program on this computer" : "\"Erin's laptop\"";
        EXPECT_EQ(std::string(e.what()), "another backup of " + destination.path("object") + " is being written by " +
                                             who + " since 2026-01-01T00:00:00Z. Try again when it has finished.");
      }
      EXPECT_TRUE(FileSystem::exists(lock));
    }
    ::unlink(lock.c_str());
  }
}

// What another computer wrote into a lock is shown as data: a line break
// or a direction control in its name neither starts a line of its own nor
// makes the name display as another.
TEST_F(LocalDestinationTest, ALockHoldersNameIsShownAsData) {
  const std::string file = dir.file("source");
  test::writePatternFile(file, 100, 47);
  FileSystem::createFolders(dir.path() + "/root");
  // The doubled backslashes leave JSON escapes in the file, so the parsed name really contains a
  // direction control and a line break, and the time a control character. The message must show
  // them as written-out escapes.
  FileSystem::writeAtomically(destination.path("object") + ".lock",
                              "{\"computer\":\"other-computer\",\"host\":\"Erin\\u202e's\\nlaptop\",\"pid\":1,"
                              "\"upload\":\"x\",\"startedAt\":\"2026-01-01\\u0007\"}");
  try {
    Recorder().upload(destination, "object", file);
    ADD_FAILURE() << "not refused";
  } catch (const BackupError& e) {
    EXPECT_EQ(std::string(e.what()), "another backup of " + destination.path("object") +
                                         " is being written by \"Erin\\u202e's\\x0alaptop\" since 2026-01-01\\x07. "
                                         "Try again when it has finished.");
  }
}

TEST_F(LocalDestinationTest, AnUploadWhoseLockWasTakenOverLeavesTheObjectAlone) {
  const std::string file = dir.file("source");
  test::writePatternFile(file, kPart + 1, 51);
  destination.put("object", bytesOf("old object"), neverStopped);
  const std::string lock = destination.path("object") + ".lock";
  Recorder r;
  // Swaps the lock after the first of two parts and returns false, so the upload is not told
  // anything. It has to notice the new holder by itself before it replaces the object.
  r.cancelAfter = [&] {
    if (r.reports.size() == 1) {
      // Someone judged this upload's lock stale and holds it now.
      ::unlink(lock.c_str());
      FileSystem::writeAtomically(lock, "{\"computer\":\"other\"}");
    }
    return false;
  };
  try {
    r.upload(destination, "object", file);
    FAIL() << "no error";
  } catch (const BackupError& e) {
    EXPECT_EQ(e.kind(), BackupError::Kind::busy);
  }
  EXPECT_EQ(text(destination.get("object", neverStopped)), "old object");
  // On its way out the upload must not remove a lock that is no longer its own, or a third upload
  // could start beside the new holder.
  EXPECT_EQ(FileSystem::readFile(lock), "{\"computer\":\"other\"}");
}

}  // namespace
}  // namespace tessaly
