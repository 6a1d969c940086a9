#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backup/ResumeState.h"

namespace tessaly {

// The local file a large upload reads and the destination it writes to, as
// they were when the upload started. A resume is only sound when all of
// them are unchanged; otherwise the stored parts belong to other bytes.
struct UploadSource {
  int64_t size = 0;
  int64_t modifiedNanoseconds = 0;
  uint64_t inode = 0;
  std::string destinationID;

  static UploadSource of(const struct stat& file, std::string destinationID);

  friend bool operator==(const UploadSource&, const UploadSource&) = default;
};

// The SHA-256 (lower-case hex) of each part a large upload sent, as
// sealed, by part number counted from 1: what reading the object back
// compares each stored part with.
using SentParts = std::map<int64_t, std::string>;

// A recorded unfinished upload: where it stands and what it was reading.
struct ResumeEntry {
  ResumeState state;
  // Absent for an entry that does not say (one written before sources were
  // recorded); such an entry never resumes.
  std::optional<UploadSource> source;
  // Empty in an entry written before sent parts were recorded: the parts it
  // counts are then checked by opening them.
  SentParts sentParts;
  // The object name the upload was started under. It stays that upload's
  // name when the owner's key is replaced, and only there can it be
  // finished or aborted. Absent in an entry written before names were
  // recorded, which counts as started under the current name.
  std::optional<std::string> remoteKey;
  // Set when the owner's key was replaced after the upload started: the
  // new key's word (BackupEngine::vouch) that `remoteKey` was the old key's
  // name for this logical key, so the upload may be aborted there. An
  // entry naming another name without it is dropped unsent.
  std::optional<std::string> vouch;

  friend bool operator==(const ResumeEntry&, const ResumeEntry&) = default;
};

// The backup engine's resume states, one per logical key, kept in memory
// and, with a path, in resume-state.json: one compact JSON object from
// logical key to the state's JSON form, each with a "source" member naming
// the file and destination it belongs to, a "sentParts" member (part
// number in decimal to digest; left out when empty), and "remoteKey" and
// "vouch" members (each left out when absent). Only incomplete
// states are kept.
// Safe to use from several threads.
class ResumeStore {
 public:
  // Loads the file; a missing, unreadable or undecodable file gives an
  // empty store and is left alone until the next save replaces it.
  explicit ResumeStore(std::optional<std::string> path);

  const std::optional<std::string>& path() const { return path_; }

  std::optional<ResumeEntry> entry(const std::string& logicalKey) const;

  // How a save reaches the disk. Both replace the file in one rename, so a
  // process that dies mid-save leaves the old or the new file. A durable
  // save also syncs file and folder; a quick one, made for every part of a
  // large upload, leaves that to the system: losing it to a power cut only
  // means resuming from an earlier state, or starting over.
  enum class Save { durable, quick };

  // Keeps an incomplete state under the key, or removes the key's entry for
  // a complete one, then saves. A failed save is ignored: the upload's own
  // result does not depend on it and memory keeps the change.
  void record(const std::string& logicalKey, const ResumeEntry& entry, Save save = Save::durable);
  void erase(const std::string& logicalKey);
  // Every entry, by logical key.
  std::map<std::string, ResumeEntry> entries() const;

  // The file form; decode throws JsonDecodeError on anything else than an
  // object of resume states.
  static std::string encode(const std::map<std::string, ResumeEntry>& entries);
  static std::map<std::string, ResumeEntry> decode(std::string_view text);

 private:
  void saveLocked(Save save) const;

  std::optional<std::string> path_;
  mutable std::mutex lock_;
  std::map<std::string, ResumeEntry> entries_;
};

}  // namespace tessaly
