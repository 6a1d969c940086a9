// qxctl verify --dest <dir> --owner <name> [--limit N]
//
// Checks the owner's vorp.db with SQLite's quick check (a check that could
// not run is told apart from damage), then re-hashes the
// owner's attachment objects against their names: those the attachment
// manifest lists and those the archive's attachment rows point at, so that a
// manifest put back from before later copies cannot hide the objects it
// lacks. A manifest that is missing or cannot be read is a failure, not
// "nothing to check": an archive whose attachments were copied has one, and a
// check that looks at nothing must not pass for a clean one. A folder that
// holds another owner's messages too (owners whose folder names meet) is not
// checked for either.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "common/Json.h"
#include "ingest/AttachmentStore.h"
#include "settings/ArchiveLayout.h"
#include "store/VorpStore.h"
#include "tool/Command.h"
#include "tool/FrameHelpers.h"

namespace tessaly::qxctl {
namespace {

class VerifyCommand final : public Command {
 public:
  std::string_view name() const override { return "verify"; }

  int execute(Invocation& run) override {
    const std::string root = run.requiredOption("--dest");
    const std::string owner = run.requiredOption("--owner");

    const std::string archive = ArchiveLayout(root).storePath(owner);
    if (!FileSystem::exists(archive)) {
      run.printError(noArchiveDescription(owner, archive));
      return 1;
    }
    // An archive that cannot be opened is left to the quick check below,
    // which says why.
    std::unique_ptr<VorpStore> store;
    try {
      store = std::make_unique<VorpStore>(archive, VorpStore::OpenMode::inspect);
    } catch (const std::exception&) {
    }
    // Owners whose folder names meet ("a/b" and "a_b") share one folder: its
    // objects and rows are not this owner's alone, and a clean check of them
    // would vouch for the other's too.
    if (store) {
      std::optional<std::string> other;
      try {
        other = store->otherOwnerThan(owner);
      } catch (const std::exception&) {
        // Unread: the quick check or the read of the rows below says so.
      }
      if (other) {
        run.printError(
            ArchiveLayout::storeOfTwoOwnersSentence(archive, *other, owner, "nothing of it is vouched for"));
        return 1;
      }
    }
    // The archive database first: its messages are what the objects belong
    // to, and one damaged page is damage however sound the objects are. A
    // check that could not read the file (a full or failing disk) found
    // nothing, and says so rather than call a sound archive damaged.
    const VorpStore::QuickCheck check = VorpStore::quickCheck(archive);
    if (check.verdict == VorpStore::QuickCheck::Verdict::damaged)
      run.print("DAMAGED \xE2\x80\x94 " + archive + " fails SQLite's quick check: " + check.detail +
                (check.rebuildOwed ? "; a rebuild that leaves out the pages of a damaged part it took out of its "
                                     "tables was interrupted: the next qxctl ingest finishes it, unless other "
                                     "damage stops it, which that run names"
                                   : ""));
    else if (check.verdict == VorpStore::QuickCheck::Verdict::notChecked)
      run.print("NOT CHECKED \xE2\x80\x94 " + archive + " could not be checked: SQLite's quick check could not run (" +
                check.detail + "); that is no sign of damage, check it again once the cause is mended");
    const bool archiveSound = check.verdict == VorpStore::QuickCheck::Verdict::sound;

    const AttachmentStore attachments(ArchiveLayout(root).attachmentsFolder(owner));
    const std::string manifestPath = attachments.manifestPath();
    if (!FileSystem::exists(manifestPath)) {
      run.printError("no attachment manifest for " + owner + " at " + manifestPath);
      return 1;
    }
    AttachmentStore::Manifest manifest;
    try {
      manifest =
          fromJson<AttachmentStore::Manifest>(JsonRead::parse(FileSystem::readFile(manifestPath)), DateForm::iso8601);
    } catch (const std::exception& e) {
      run.printError("the attachment manifest " + manifestPath + " could not be read (" + e.what() + ")");
      return 1;
    }

    // The objects the archive's rows point at. Where they cannot be read, the
    // manifest's objects are still checked, and the check is not clean: a
    // damaged or unreadable archive was said so above, a sound one is said
    // so here.
    std::vector<std::string> named;
    bool rowsRead = false;
    std::string rowsUnread = "the archive could not be opened";
    if (store) {
      try {
        named = store->attachmentObjectHashes();
        rowsRead = true;
      } catch (const std::exception& e) {
        rowsUnread = e.what();
      }
    }
    if (!rowsRead && archiveSound)
      run.print("NOT CHECKED \xE2\x80\x94 the attachment rows of " + archive + " could not be read (" + rowsUnread +
                "): the objects they point at were not checked, only those the attachment manifest lists");

    // Absent: every object. A negative count checks nothing, as 0 does.
    const std::optional<int64_t> sampleLimit = run.intOptionValue("--limit");
    const AttachmentStore::VerificationReport report = attachments.verify(manifest, named, sampleLimit);
    run.print("checked " + std::to_string(report.checked) + ", ok " + std::to_string(report.ok) + ", missing " +
              std::to_string(report.missing.size()) + ", corrupt " + std::to_string(report.corrupt.size()));
    return report.isClean() && archiveSound && rowsRead ? 0 : 1;
  }
};

}  // namespace

std::unique_ptr<Command> makeVerifyCommand() {
  return std::make_unique<VerifyCommand>();
}

}  // namespace tessaly::qxctl
