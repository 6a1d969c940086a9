#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/FullDiskAccessProbe.h"

namespace penwold {

// The scheduled-archiving panel for a Full Disk Access verdict. On this
// platform access is whether the user can read chat.db; the app and the
// nightly job (a systemd user service) both run as that user, so the
// remedy is the Messages folder's and file's permissions, and the paths
// to copy are those two, not an app bundle and the engine inside it.
struct ScheduledAccessState {
  std::string symbol;
  std::string tint;
  bool semibold = false;
  std::string headline;
  std::string headlineTint;
  std::optional<std::string> detail;
  std::optional<std::string> instructions;
  std::vector<std::string> paths;
  bool showOpenButton = false;
  std::string checkLabel;
  bool checkEnabled = true;

  // `scheduleInstalled` false: no nightly run is installed, which the panel
  // says where it would say the run can read (none: not known here).
  static ScheduledAccessState make(const tessaly::FullDiskAccessProbe::Verdict& verdict, bool isProbing,
                                   const std::string& homeFolder,
                                   std::optional<bool> scheduleInstalled = std::nullopt);
  static constexpr const char* scheduleOffHeadline =
      "Automatic archiving is off: no nightly run is installed, so nothing is archived unless you scan. Switch it on "
      "in Settings.";

  // The Linux form of the grant instructions, naming the two paths.
  static std::string grantInstructions(const std::string& messagesFolder, const std::string& database);
  static constexpr const char* openButtonTitle = "Open Messages Folder";
  static constexpr const char* fullDiskAccessLink =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
};

}  // namespace penwold
