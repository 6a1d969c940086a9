// The inspection commands run as the built program, in a child process, the
// way the app and a user start them: against a temporary home folder with a
// generated Messages database and archive, with HOME set and with PATH alone.

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "analysis/FullDiskAccessProbe.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "ingest/AttachmentStore.h"
#include "store/VorpStore.h"
#include "support/ChildProcess.h"
#include "support/MessagesFixture.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::ChildResult;
using test::ChildUser;
using test::runChildProcess;

const std::string kPath = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";

ChildResult qxctl(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  const std::optional<ChildUser>& runAs = std::nullopt) {
  return runChildProcess(QXCTL_PATH, arguments, environment, runAs);
}

std::string compactProbe(const std::string& path) {
  return JsonWriter::compact(toJson(FullDiskAccessProbe::probeOutput(path))) + "\n";
}

std::string chatDB(const std::string& home) {
  return Path::join(home, "Library/Messages/chat.db");
}

TEST(InspectProcess, FdaProbePrintsOneCompactLineForEachKindOfDatabaseAndExits0) {
  test::TempDir missingHome, readableHome, blockedHome;
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 57;
  fixture::generateMessagesDatabase(chatDB(readableHome.path()), options);
  // Tests run as root, which reads any file whatever its mode: a folder at the
  // path is a database that exists and cannot be read (the test below drops
  // privileges for a real permission refusal).
  FileSystem::createFolders(chatDB(blockedHome.path()));
  const std::optional<std::string> blockedError = FullDiskAccessProbe::probeOutput(chatDB(blockedHome.path())).error;
  ASSERT_TRUE(blockedError.has_value());
  Json blocked = Json::object();
  blocked["databaseExists"] = true;
  blocked["error"] = *blockedError;
  blocked["readableMessages"] = 0;

  const std::vector<std::pair<std::string, std::string>> cases = {
      {missingHome.path(), "{\"databaseExists\":false,\"readableMessages\":0}\n"},
      {readableHome.path(), "{\"databaseExists\":true,\"readableMessages\":57}\n"},
      {blockedHome.path(), JsonWriter::compact(blocked) + "\n"},
  };
  for (const auto& [home, line] : cases) {
    const ChildResult r = qxctl({"fda-probe", "--json"}, {kPath, "HOME=" + home});
    EXPECT_EQ(r.status, 0) << home;
    EXPECT_EQ(r.out, line) << home;
    EXPECT_EQ(r.err, "") << home;
  }
  const ChildResult text = qxctl({"fda-probe"}, {kPath, "HOME=" + readableHome.path()});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "readableMessages: 57\ndatabaseExists: true\n");
}

TEST(InspectProcess, FdaProbeWithoutHomeReadsThePasswordDatabasesHomeFolder) {
  // The app starts the probe with PATH alone.
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const std::string expected = compactProbe(chatDB(pw->pw_dir));
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{kPath}, std::vector<std::string>{kPath, "HOME="}}) {
    const ChildResult r = qxctl({"fda-probe", "--json"}, env);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(env);
    EXPECT_EQ(r.out, expected) << testing::PrintToString(env);
    EXPECT_EQ(r.err, "");
  }
}

TEST(InspectProcess, FdaProbeOfADatabaseThisUserMayNotReadStillExits0) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the child as another user";
  const ChildUser nobody = ChildUser::nobody();
  if (!test::canRunAs(nobody, QXCTL_PATH)) GTEST_SKIP() << "\"nobody\" cannot reach the built qxctl here";
  test::TempDir home;
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 5;
  fixture::generateMessagesDatabase(chatDB(home.path()), options);
  // Dropped privileges: the child runs as "nobody", for which root's files
  // keep their modes.
  for (const std::string& folder :
       {home.path(), Path::join(home.path(), "Library"), Path::join(home.path(), "Library/Messages")})
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(chatDB(home.path()).c_str(), 0600), 0);
  const std::string path = chatDB(home.path());
  const std::string escapedPath = JsonWriter::compact(Json(path));  // with its quotes, "/" as "\/"
  const std::string escaped = escapedPath.substr(1, escapedPath.size() - 2);

  // The file can be seen and not opened.
  ChildResult r = qxctl({"fda-probe", "--json"}, {kPath, "HOME=" + home.path()}, nobody);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string openLead = "{\"databaseExists\":true,\"error\":\"sqlite: open " + escaped + ": ";
  EXPECT_EQ(r.out.rfind(openLead, 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - std::string("\",\"readableMessages\":0}\n").size()),
            "\",\"readableMessages\":0}\n");

  // Not even the folder can be looked into: the database is still reported as
  // there and blocked, never as missing.
  ASSERT_EQ(::chmod(Path::join(home.path(), "Library/Messages").c_str(), 0700), 0);
  r = qxctl({"fda-probe", "--json"}, {kPath, "HOME=" + home.path()}, nobody);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"databaseExists\":true,\"error\":\"source unreachable: " + escaped + "\",\"readableMessages\":0}\n");
  r = qxctl({"fda-probe"}, {kPath, "HOME=" + home.path()}, nobody);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "readableMessages: 0\ndatabaseExists: true\nerror: source unreachable: " + path + "\n");
}

// The archive of the owner "ann" in `owner`: one message about a picnic and
// one attachment, copied from a file made in `scratch`.
void writeArchiveOfAnn(const std::string& owner, const std::string& scratch) {
  VorpStore store(Path::join(owner, "vorp.db"));
  VorpMessage m = test::message("g1", "ann", {"mac"}, "picnic on saturday", 1700000000);
  m.handle = "+15550001";
  store.mergeBatch({m});
  store.rebuildSearchIndex();
  const AttachmentStore attachments(Path::join(owner, "attachments"));
  AttachmentStore::Manifest manifest;
  const std::string photo = Path::join(scratch, "photo.jpeg");
  test::writeFile(photo, "photo bytes");
  attachments.store(photo, "att-1", "photo.jpeg", "image/jpeg", "ann", manifest);
  attachments.saveManifest(manifest);
}

TEST(InspectProcess, SearchAndVerifyAgainstAnArchive) {
  test::TempDir root, home;
  const std::string owner = Path::join(root.path(), "ann");
  writeArchiveOfAnn(owner, home.path());
  const std::vector<std::string> env = {kPath, "HOME=" + home.path(), "TZ=UTC0"};

  ChildResult r = qxctl({"search", "--dest", root.path(), "--owner", "ann", "--query", "picnic"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "1 hit(s) for \"picnic\" in ann's vorp\n"
            "  2023-11-14 22:13  +15550001  [seen in: mac]\n"
            "    picnic on saturday\n");

  r = qxctl({"verify", "--dest", root.path(), "--owner", "ann"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "checked 1, ok 1, missing 0, corrupt 0\n");

  for (const std::string command : {"search", "verify"}) {
    r = qxctl({command, "--dest", root.path(), "--owner", "bob", "--query", "picnic"}, env);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, "ERROR: no vorp for bob at " + Path::join(root.path(), "bob/vorp.db") + "\n") << command;
  }
  EXPECT_FALSE(FileSystem::exists(Path::join(root.path(), "bob")));

  FileSystem::removeAll(Path::join(owner, "attachments/attachments-manifest.json"));
  r = qxctl({"verify", "--dest", root.path(), "--owner", "ann"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: no attachment manifest for ann at " +
                       Path::join(owner, "attachments/attachments-manifest.json") + "\n");
}

// A read-only bind mount of a folder, undone when the object goes.
class ReadOnlyMount {
 public:
  ReadOnlyMount(const std::string& source, const std::string& target) : target_(target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      error_ = std::strerror(errno);
  }
  ~ReadOnlyMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  // Why the read-only mount could not be made, or nothing.
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::string target_;
  bool mounted_ = false;
  std::optional<std::string> error_;
};

// On read-only media SQLite cannot make the index a WAL archive needs; the
// commands that only read open the archive read-only (immutable, as no log is
// there) instead of failing "unable to open database file".
TEST(InspectProcess, ReadingCommandsWorkOnAnArchiveOnReadOnlyMedia) {
  test::TempDir written, mountPoint, home;
  const std::string owner = Path::join(written.path(), "ann");
  writeArchiveOfAnn(owner, home.path());
  const std::vector<std::string> env = {kPath, "HOME=" + home.path(), "TZ=UTC0"};
  ASSERT_EQ(qxctl({"manifest", "--dest", written.path(), "--owner", "ann"}, env).status, 0);
  // As the archiving run leaves it: its writer closes last and takes the log
  // and the shared-memory index with it.
  { VorpStore(Path::join(owner, "vorp.db")); }
  for (const char* side : {"-wal", "-shm"})
    ASSERT_FALSE(FileSystem::exists(Path::join(owner, std::string("vorp.db") + side))) << side;

  const ReadOnlyMount mount(written.path(), mountPoint.path());
  if (mount.error())
    GTEST_SKIP() << "a read-only bind mount cannot be made here (" << *mount.error()
                 << "); it needs root and permission to mount";
  const std::string root = mountPoint.path();
  ASSERT_NE(::access(Path::join(root, "ann").c_str(), W_OK), 0) << "the mount is writable";

  struct Case {
    std::vector<std::string> arguments;
    std::string outputHolds;
  };
  const std::vector<Case> cases{
      {{"search", "--dest", root, "--owner", "ann", "--query", "picnic"}, "1 hit(s) for \"picnic\" in ann's vorp\n"},
      {{"manifest", "--dest", root, "--owner", "ann", "--verify"}, "INTACT"},
      {{"verify", "--dest", root, "--owner", "ann"}, "checked 1, ok 1, missing 0, corrupt 0\n"},
  };
  for (const Case& c : cases) {
    const ChildResult r = qxctl(c.arguments, env);
    EXPECT_EQ(r.status, 0) << c.arguments[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.arguments[0];
    EXPECT_NE(r.out.find(c.outputHolds), std::string::npos) << c.arguments[0] << ": " << r.out;
  }
}

TEST(InspectProcess, DebugResolveIOSWithoutAnIndexExits0) {
  test::TempDir root;
  const ChildResult r =
      qxctl({"debug-resolve-ios", "--root", root.path(), "--recorded", "~/Library/SMS/Attachments/a.jpg"}, {kPath});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "root: " + root.path() +
                       "\nrecorded: ~/Library/SMS/Attachments/a.jpg\nManifest.db exists: false\n"
                       "RESOLVE FAILED (function returned nil)\n");
}

}  // namespace
}  // namespace tessaly
