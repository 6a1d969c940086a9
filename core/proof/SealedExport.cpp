#include "proof/SealedExport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "common/Path.h"
#include "common/UnicodeText.h"
#include "platform/FileSystem.h"
#include "proof/ExportError.h"
#include "proof/ConversationExporter.h"
#include "proof/Sealer.h"
#include "settings/ArchiveLayout.h"
#include "store/VorpStore.h"

namespace tessaly::SealedExport {
namespace {

// Messages read per store query: a long conversation is never held as one
// result.
constexpr int64_t kPageSize = 2000;

// Why the export's name cannot be written with its seal beside it; none
// when it can. The seal's name is the export's and a suffix, and each is
// written through a temporary of a longer name still: a name the folder
// takes for the export can still be too long for those.
std::optional<std::string> nameProblem(const std::string& folder, const std::string& exportPath) {
  const std::string name = Path::lastComponent(exportPath);
  if (!UnicodeText::isValidUtf8(name)) return ExportError::unsealableName(name).what();
  long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  const size_t needed = FileSystem::longestNameWrittenFor(SealFile::path(exportPath));
  if (needed <= static_cast<size_t>(longest)) return std::nullopt;
  const size_t room = static_cast<size_t>(longest) - std::min(static_cast<size_t>(longest), needed - name.size());
  return "The file name \"" + name + "\" is too long to be saved with its seal beside it in \"" + folder +
         "\" (" + std::to_string(name.size()) + " bytes), so nothing was exported. Choose a name of at most " +
         std::to_string(room) + " bytes.";
}

// Why the export cannot be saved where it was pointed; none when its folder
// is there and takes files. A save dialog or a command line takes a path in
// a folder that does not exist, and rendering a long conversation takes half
// a minute before the write would find out.
std::optional<std::string> folderProblem(const std::string& exportPath) {
  std::string folder = Path::parent(exportPath);
  if (folder.empty()) folder = ".";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0)
    return "The folder \"" + folder +
           "\" does not exist, so nothing was exported. Choose a folder that exists, or "
           "create this one first.";
  if (!S_ISDIR(st.st_mode))
    return "\"" + folder + "\" is not a folder, so nothing was exported. Choose a folder to save into.";
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "You cannot save into the folder \"" + folder + "\", so nothing was exported. Choose another folder.";
  return nameProblem(folder, exportPath);
}

}  // namespace

Outcome write(const Request& request, const Anchoring& anchoring) {
  Outcome outcome;
  // The export and its seal go where the user says, but never over the
  // archive, its status or manifest, a source list or anything else this
  // system stores.
  if (std::optional<std::string> refused = OutputGuard::exportRefusal(request.exportPath, request.guarded)) {
    outcome.refusal = std::move(refused);
    return outcome;
  }
  // Before any message is read: a folder that cannot take the export fails
  // now, not after the whole conversation was rendered.
  if (std::optional<std::string> problem = folderProblem(request.exportPath)) {
    outcome.refusal = std::move(problem);
    return outcome;
  }

  const ArchiveLayout layout(request.destinationRoot);
  // Looking only: opening a missing store would make an empty one.
  auto store = std::make_shared<VorpStore>(layout.storePath(request.owner), VorpStore::OpenMode::inspect);
  ConversationExporter exporter(store, request.owner, layout.attachmentsFolder(request.owner), request.resolver,
                                request.timeZone);
  exporter.pageSize = kPageSize;
  exporter.progress = request.progress;
  ConversationExporter::Written written;
  Sealer::CheckedHead head;
  // The manifest is checked over the same moment of the archive the export
  // was read from, so that the head is sealed only with messages that match
  // the chain it names.
  store->readAtOneMoment([&] {
    written = exporter.write(request.conversationKey, request.format, request.exportPath, request.now(),
                             request.appVersion);
    head = Sealer::checkedManifestHead(*store, request.destinationRoot, request.owner, written.exported);
  });
  if (request.whenWritten) request.whenWritten();

  outcome.seal = Sealer::seal(request.exportPath, written.bytes, request.format, written.exported, head.head,
                              request.appVersion, request.now());
  outcome.manifestHeadWithheld = std::move(head.withheld);
  outcome.messages = static_cast<int64_t>(written.exported.messages.size());
  outcome.chats = written.exported.chats();
  outcome.otherKeys = written.exported.otherKeys;
  outcome.sealPath = SealFile::path(request.exportPath);

  if (anchoring) {
    PendingAnchorStore::AnchorResult anchored = anchoring(outcome.sealPath, outcome.seal);
    outcome.seal = std::move(anchored.seal);
    outcome.anchoring = AnchorOutcome{std::move(anchored.problem), std::move(anchored.notRecorded)};
  }
  return outcome;
}

}  // namespace tessaly::SealedExport
