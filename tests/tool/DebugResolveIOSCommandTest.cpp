// qxctl debug-resolve-ios: what it prints for a root without an index, an
// index without the file, and a file that resolves; always status 0.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Path.h"
#include "support/MessagesFixture.h"
#include "support/NamedPipe.h"
#include "support/TempDir.h"
#include "tool/QxctlHarness.h"
#include "tool/UsageText.h"

namespace tessaly::qxctl {
namespace {

using test::QxctlResult;
using test::runQxctl;

// The fixture's index names this attachment (without storing its bytes).
const std::string kRecorded = "~/Library/SMS/Attachments/ab/11/IMG_0002.jpeg";

// Both required options are supplied, so the refusal with the usage cannot arise here and each
// result comes from the lookup itself.
QxctlResult resolve(const std::string& root, const std::string& recorded) {
  return runQxctl({"debug-resolve-ios", "--root", root, "--recorded", recorded});
}

TEST(DebugResolveIOSCommand, ARootWithoutAnIndexFailsToResolveAndExits0) {
  tessaly::test::TempDir root;
  const QxctlResult r = resolve(root.path(), kRecorded);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The whole output is compared: the two inputs are echoed first, then the index's presence, then
  // the outcome. A failed lookup is a finding of this diagnosis, not an error, so standard error
  // stays empty.
  EXPECT_EQ(r.out, "root: " + root.path() + "\nrecorded: " + kRecorded +
                       "\nManifest.db exists: false\nRESOLVE FAILED (function returned nil)\n");
}

TEST(DebugResolveIOSCommand, AFileNamedByTheIndexResolvesOnlyWhenItIsThere) {
  tessaly::test::TempDir root;
  const fixture::GeneratedBackup backup = fixture::writeIPhoneBackup(root.path(), {});
  // The index knows a file by domain and relative path, so the recorded path's "~/" is dropped and
  // "HomeDomain" stands for it. The remaining path must match the one in kRecorded, or the blob
  // below would be written under an id the command never looks for.
  const std::string fileID = fixture::backupFileID("HomeDomain", "Library/SMS/Attachments/ab/11/IMG_0002.jpeg");
  // A backup keeps each file in a subfolder named by the first two characters of its id: an id
  // starting with "3d" lies in the folder "3d".
  const std::string blob = Path::join(Path::join(backup.folder, fileID.substr(0, 2)), fileID);
  const std::string head = "root: " + backup.folder + "\nrecorded: " + kRecorded + "\nManifest.db exists: true\n";

  // The index has the entry but the file is not there yet, so a row in the index alone does not
  // count as resolved.
  QxctlResult r = resolve(backup.folder, kRecorded);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, head + "RESOLVE FAILED (function returned nil)\n");

  // The only change between the two runs, so the new outcome is due to this file's presence.
  tessaly::test::writeFile(blob, "jpeg bytes");
  r = resolve(backup.folder, kRecorded);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, head + "RESOLVED: " + blob + "\nblob exists on disk: true\n");

  // A path the index does not name.
  r = resolve(backup.folder, "~/Library/SMS/Attachments/zz/99/other.jpeg");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "root: " + backup.folder + "\nrecorded: ~/Library/SMS/Attachments/zz/99/other.jpeg\n" +
                       "Manifest.db exists: true\nRESOLVE FAILED (function returned nil)\n");
}

TEST(DebugResolveIOSCommand, AMissingRequiredOptionPrintsTheUsage) {
  const std::string usage = std::string(UsageText::text()) + "\n";
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"debug-resolve-ios", "--recorded", kRecorded},
                                             {"debug-resolve-ios", "--root", "/tmp"},
                                             {"debug-resolve-ios", "--root", "/tmp", "--recorded"}}) {
    // In the last case "--recorded" ends the line and has no value, which counts as missing.
    const QxctlResult r = runQxctl(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace tessaly::qxctl

namespace tessaly::qxctl {
namespace {

// A named pipe in place of the backup's index: the diagnosis ends at once.
TEST(DebugResolveIOSCommand, AnIndexThatIsANamedPipeFailsToResolveWithoutWaiting) {
  tessaly::test::TempDir root;
  // Opening a named pipe for reading normally blocks until a writer appears, and none does here,
  // so a command that simply opened the index would hang. The pipe is declared after the folder
  // and is therefore destroyed before it.
  tessaly::test::NamedPipe index(Path::join(root.path(), "Manifest.db"));
  const QxctlResult r = resolve(root.path(), kRecorded);
  EXPECT_EQ(r.status, 0);
  // The path exists, so the index is reported as present although nothing can be read from it.
  EXPECT_EQ(r.out, "root: " + root.path() + "\nrecorded: " + kRecorded +
                       "\nManifest.db exists: true\nRESOLVE FAILED (function returned nil)\n");
}

}  // namespace
}  // namespace tessaly::qxctl
