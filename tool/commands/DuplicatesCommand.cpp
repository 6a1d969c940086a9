// qxctl duplicates --dest <dir> --registry <sources.json> [--json]
//
// Which registered sources hold the same messages, compared by what each
// contributed to its owner's archive. Reports only; it never removes a
// source, and an owner without an archive is skipped (none is created).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/DuplicateSourceAnalyzer.h"
#include "analysis/ExistingVorpStore.h"
#include "analysis/SameFolderSources.h"
#include "settings/ArchiveLayout.h"
#include "settings/SourceRegistry.h"
#include "tool/Command.h"
#include "tool/FrameHelpers.h"
#include "tool/SourceHelpers.h"

namespace tessaly::qxctl {
namespace {

class DuplicatesCommand final : public Command {
 public:
  std::string_view name() const override { return "duplicates"; }

  int execute(Invocation& run) override {
    const std::string destinationRoot = run.requiredOption("--dest");
    const std::string registryPath = run.requiredOption("--registry");
    const auto registry = SourceRegistry::load(registryPath);

    // A folder registered under several ids is one source here: its ids
    // never count as each other's copies.
    const SameFolderSources folders(registry->sources);
    std::vector<DuplicateSourceAnalyzer::SourceContent> contents;
    std::vector<DuplicateSourceAnalyzer::Overlap> overlaps;
    std::optional<std::string> missing;  // an archive folder that was there and is not now
    for (const std::string& owner : registryOwners(*registry)) {
      const std::shared_ptr<VorpStore> store = ExistingVorpStore::open(ArchiveLayout(destinationRoot).storePath(owner));
      if (!store) {
        if (!missing) missing = missingArchiveFolder(destinationRoot, *registry, owner);
        continue;
      }
      folders.contentsAndOverlaps(*store, owner, contents, overlaps);
    }

    const DuplicateSourceAnalyzer analyzer;
    const std::vector<DuplicateSourceAnalyzer::Finding> findings = analyzer.analyze(contents, overlaps);
    if (run.hasFlag("--json")) {
      run.printJson(toJsonList(findings));
      return reportRefusedSources(run, *registry);
    }
    if (findings.empty() && missing) {
      run.print("The archive folder " + *missing +
                " is not there \u2014 the drive that holds it may be unplugged, so there is nothing to compare.");
    } else if (findings.empty()) {
      run.print("No sources have been scanned into the archive yet, so there is nothing to compare.");
    } else {
      std::string text;
      for (const auto& f : findings) {
        if (!text.empty()) text += "\n";
        text += "[" + f.relationship + "] " + f.sourceID + "  owner=" + f.owner + "\n    " + f.summary +
                "\n    messages: " + std::to_string(f.messages) + "  shared with others: " + std::to_string(f.shared) +
                "  unique to this source: " + std::to_string(f.uniqueToThisSource);
        if (const std::string line = folders.lineOf(f.sourceID); !line.empty()) text += "\n    " + line;
      }
      run.print(text);
    }
    const auto groups = analyzer.identicalGroups(findings);
    if (!groups.empty()) {
      std::string text;
      for (const auto& group : groups) {
        std::string ids;
        for (const std::string& id : group) ids += (ids.empty() ? "" : ", ") + id;
        text += "\nIDENTICAL GROUP (" + std::to_string(group.size()) + "): " + ids;
      }
      run.print(text);
    }
    run.print(
        "\nNothing has been removed. This command never deletes an archive or unregisters a source \u2014 "
        "comparison is by content, and the decision is yours.");
    return reportRefusedSources(run, *registry);
  }
};

}  // namespace

std::unique_ptr<Command> makeDuplicatesCommand() {
  return std::make_unique<DuplicatesCommand>();
}

}  // namespace tessaly::qxctl
