// A named pipe (or any other non-file) at a path the system reads is refused
// at once with a clear error, never waited on: settings, status records, the
// attachment manifest, a backup's property lists and databases, the archive.
#include <gtest/gtest.h>

#include <string>

#include "platform/FileSystem.h"
#include "common/PlatformError.h"
#include "ingest/AttachmentStore.h"
#include "ingest/DeviceBackupScanner.h"
#include "records/VorpError.h"
#include "run/VorpEngine.h"
#include "settings/ConfigFile.h"
#include "settings/MachineIdentity.h"
#include "settings/SourceRegistry.h"
#include "store/IOSBackupLayout.h"
#include "store/ReadOnlyDatabase.h"
#include "store/VorpStore.h"
#include "support/MessagesFixture.h"
#include "support/NamedPipe.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// A plain blocking open of a pipe for reading waits until a writer comes, so a reader that skipped
// the file type check could hang here instead of failing.
TEST(NonRegularInputs, FileReadsRefuseAPipe) {
  test::TempDir dir;
  test::NamedPipe pipe(dir.file("sources.json"));
  try {
    FileSystem::readFile(pipe.path());
    FAIL() << "read a named pipe";
  } catch (const PlatformError& e) {
    // The whole text is compared, so the error has to give both the path and the cause.
    EXPECT_EQ(std::string(e.what()), "could not read " + pipe.path() + ": it is not a regular file");
  }
}

TEST(NonRegularInputs, SettingsAndRecordsReportAPipeAsUnreadable) {
  test::TempDir dir;
  test::NamedPipe sources(dir.file("sources.json"));
  // The two ways of loading differ in how they report the same pipe: load throws, while
  // loadOrReport returns normally and its outcome must say that writing is blocked.
  EXPECT_THROW(SourceRegistry::load(sources.path()), VorpError);
  const auto [registry, outcome] = SourceRegistry::loadOrReport(sources.path());
  EXPECT_TRUE(outcome.blocksWriting());

  test::NamedPipe machine(dir.file("machine.json"));
  const auto loaded = ConfigFile::load<MachineIdentity::Record>(machine.path());
  // This has to stop the test on failure, because the reason is dereferenced on the next line.
  ASSERT_TRUE(loaded.isUnreadable());
  EXPECT_EQ(*loaded.reason(), ConfigFile::couldNotBeOpenedReason);

  test::NamedPipe status(dir.file("STATUS.json"));
  // A status that cannot be read comes back as no value, not as an exception.
  EXPECT_FALSE(VorpEngine::readStatus(status.path()).has_value());
}

TEST(NonRegularInputs, TheAttachmentManifestAsAPipeIsSetAsideNotWaitedOn) {
  test::TempDir dir;
  const AttachmentStore store(dir.file("attachments"));
  // The folder is made before the pipe, since creating a pipe does not create the folders above
  // it.
  FileSystem::createFolders(dir.file("attachments"));
  test::NamedPipe manifest(store.manifestPath());
  // Unlike the source registry, the manifest load does not throw for a pipe: it gives a manifest
  // without entries.
  EXPECT_TRUE(store.loadManifest().entries.empty());
}

TEST(NonRegularInputs, DatabasesAtAPipeFailToOpen) {
  test::TempDir dir;
  test::NamedPipe pipe(dir.file("vorp.db"));
  // Both modes must refuse the pipe with the same message, so neither opening for update nor for
  // inspection gets past the file type check.
  for (const VorpStore::OpenMode mode : {VorpStore::OpenMode::update, VorpStore::OpenMode::inspect}) {
    try {
      VorpStore store(pipe.path(), mode);
      FAIL() << "opened a named pipe as an archive";
    } catch (const VorpError& e) {
      EXPECT_EQ(std::string(e.what()), "sqlite: open vorp " + pipe.path() + ": not a regular file");
    }
  }
  try {
    // The source database reader has its own wording, without "vorp", so an error tells which kind
    // of database was refused.
    ReadOnlyDatabase db(pipe.path());
    FAIL() << "opened a named pipe as a source database";
  } catch (const VorpError& e) {
    EXPECT_EQ(std::string(e.what()), "sqlite: open " + pipe.path() + ": not a regular file");
  }
}

TEST(NonRegularInputs, ABackupWithPipesForItsFilesIsListedWithoutWaiting) {
  test::TempDir dir;
  fixture::BackupOptions options;
  // The fixture must leave these three files out, because a pipe cannot be created at a name
  // already taken.
  options.writeInfoPlist = false;
  options.writeManifestPlist = false;
  options.writeManifestDb = false;
  const fixture::GeneratedBackup written = fixture::writeIPhoneBackup(dir.path(), options);
  test::NamedPipe info(written.folder + "/Info.plist");
  test::NamedPipe manifest(written.folder + "/Manifest.plist");
  test::NamedPipe index(written.folder + "/Manifest.db");

  // The scan still lists the backup when none of the three files can be read: encryption is
  // reported as false and the messages as unreadable. Locating the message database in the same
  // folder throws instead, as it has no such state to return.
  const auto found = DeviceBackupScanner::scan(dir.path(), {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].udid, options.udid);  // the folder's name: Info.plist gave nothing
  EXPECT_FALSE(found[0].isEncrypted);
  EXPECT_EQ(found[0].messages, DeviceBackupScanner::MessagesPresence::unreadable);
  EXPECT_THROW(IOSBackupLayout::locateSMSDatabase(written.folder), VorpError);
}

}  // namespace
}  // namespace tessaly
