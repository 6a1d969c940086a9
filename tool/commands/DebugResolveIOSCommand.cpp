// qxctl debug-resolve-ios --root <backupRoot> --recorded <path>
//
// Resolves one attachment path recorded in a phone's Messages database
// against a real backup's Manifest.db, without a whole ingest. Diagnostic
// only: it reports what it found and always exits 0.

#include <memory>
#include <optional>
#include <string>

#include "platform/FileSystem.h"
#include "common/Path.h"
#include "ingest/AttachmentStore.h"
#include "tool/Command.h"

namespace tessaly::qxctl {
namespace {

const char* yesNo(bool value) {
  return value ? "true" : "false";
}

class DebugResolveIOSCommand final : public Command {
 public:
  std::string_view name() const override { return "debug-resolve-ios"; }

  int execute(Invocation& run) override {
    const std::string root = run.requiredOption("--root");
    const std::string recorded = run.requiredOption("--recorded");

    run.print("root: " + root);
    run.print("recorded: " + recorded);
    run.print(std::string("Manifest.db exists: ") + yesNo(FileSystem::exists(Path::join(root, "Manifest.db"))));
    const std::optional<std::string> resolved = AttachmentStore::resolveIOSBackupAttachment(recorded, root);
    if (!resolved) {
      run.print("RESOLVE FAILED (function returned nil)");
      return 0;
    }
    run.print("RESOLVED: " + *resolved);
    run.print(std::string("blob exists on disk: ") + yesNo(FileSystem::exists(*resolved)));
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> makeDebugResolveIOSCommand() {
  return std::make_unique<DebugResolveIOSCommand>();
}

}  // namespace tessaly::qxctl
