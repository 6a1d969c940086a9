#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"
#include "records/Source.h"
#include "settings/SourceRegistry.h"

namespace tessaly {

// Finds the device backups under a backup root, tells for each whose device
// it is, when it was backed up, whether it is encrypted and whether it holds a
// readable Messages database, marks those already registered as sources, and
// turns a chosen one into a Source. Strictly read-only: property lists are
// read as files and the index through ReadOnlyDatabase.
namespace DeviceBackupScanner {

// The file id of HomeDomain's Library/SMS/sms.db in every backup.
inline constexpr std::string_view smsFileID = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";

enum class MessagesPresence { yes, no, encrypted, unreadable };

// The case name.
std::string rawValue(MessagesPresence presence);
// Exactly the four names; anything else is absent.
std::optional<MessagesPresence> messagesPresenceFromRawValue(std::string_view text);

struct DiscoveredBackup {
  std::string udid;
  std::optional<std::string> deviceName;
  std::optional<std::string> productName;
  std::optional<std::string> serialNumber;
  std::optional<TimePoint> lastBackupDate;
  bool isEncrypted = false;
  MessagesPresence messages = MessagesPresence::unreadable;
  std::optional<int64_t> messagesBytes;  // present exactly when messages is yes
  std::string path;                      // root joined with the folder's name
  bool alreadyRegistered = false;
  std::optional<std::string> registeredSourceID;

  const std::string& id() const { return udid; }
  bool isUsable() const { return messages == MessagesPresence::yes; }
  // Device name, else product name (when not empty), else "iPhone (<udid prefix>)".
  std::string displayName() const;
  // Why the backup cannot be used; absent when it can.
  std::optional<std::string> problem() const;
  // True without a date, or when it is more than `days` days before `now`.
  bool isStale(int64_t days, TimePoint now) const;

  friend bool operator==(const DiscoveredBackup&, const DiscoveredBackup&) = default;
};

// Why a root could not be scanned. what() is the message shown to the user.
class ScanError : public std::runtime_error {
 public:
  enum class Kind { needsFullDiskAccess, noBackupDirectory };

  ScanError(Kind kind, std::string path);

  Kind kind() const { return kind_; }
  // The root exactly as the caller gave it.
  const std::string& path() const { return path_; }
  std::string message() const { return what(); }

  static std::string messageFor(Kind kind, const std::string& path);

  friend bool operator==(const ScanError& a, const ScanError& b) { return a.kind_ == b.kind_ && a.path_ == b.path_; }

 private:
  Kind kind_;
  std::string path_;
};

// <home>/Library/Application Support/MobileSync/Backup.
std::string defaultBackupRoot();

// Every backup folder under root (a folder holding an Info.plist), dated ones
// newest first, then undated ones by udid. Throws ScanError only when the
// root is missing or cannot be listed; never returns an empty list for a root
// it cannot read.
std::vector<DiscoveredBackup> scan(const std::string& root, const std::vector<Source>& registeredSources);

// The key under which paths are compared: "~" expanded, made absolute,
// "." and ".." removed, symbolic links resolved as far as the path exists,
// no trailing "/" (except for "/" itself).
std::string canonicalPath(const std::string& path);

// "<display name> backup (<medium date>)", or "<display name> backup".
std::string label(const DiscoveredBackup& backup);

// Why the backup folder cannot be read, when its Manifest.plist says now
// that it is encrypted: the problem a scan gives such a backup, in this
// platform's words. Absent for one that is not (or says nothing).
std::optional<std::string> encryptedProblem(const std::string& backupFolder);

// The source for a backup: id "ios-" + udid; format iosDeviceBackup only when
// its Messages database is readable, with the problem text as `noteworthy`.
Source makeSource(const DiscoveredBackup& backup, const std::string& owner);

// The same, for registering beside `listed` (every entry of the source
// list): an older snapshot of a phone ("<udid>-YYYYMMDD-HHMMSS") has the
// current backup's udid, so when "ios-" + udid names another path already,
// the source takes "ios-" + its folder's name; one id never names two
// folders. Throws std::invalid_argument naming the registration it would
// replace when both ids name other paths.
Source makeSource(const DiscoveredBackup& backup, const std::string& owner, const std::vector<Source>& listed);

// What registering a backup did to the source list.
struct BackupRegistration {
  Source source;  // as registered
  // The registration under the backup's id whose folder no longer exists:
  // the phone's backup moved, and that registration now names its new
  // folder, keeping its owner and the record of its reads.
  std::optional<Source> repointed;
  // A registration an earlier build pointed at an older snapshot of this
  // phone under the current backup's id: moved to the snapshot's own id
  // (its reads kept), so that the current backup takes the phone's id.
  std::optional<Source> snapshotMoved;
};

// Registers `backup` in `registry` (not saved) as makeSource() makes it,
// except that the id of a registration whose folder is gone, or of one on
// an older snapshot of the same phone, is taken as above rather than
// refused. Throws std::invalid_argument when it cannot be registered,
// naming what the user can do with the commands there are.
BackupRegistration registerBackup(const DiscoveredBackup& backup, const std::string& owner, SourceRegistry& registry);

}  // namespace DeviceBackupScanner

template <>
struct JsonCodec<DeviceBackupScanner::DiscoveredBackup> {
  static Json encode(const DeviceBackupScanner::DiscoveredBackup& b, DateForm form);
  static DeviceBackupScanner::DiscoveredBackup decode(const Json& j, DateForm form);
};

}  // namespace tessaly
