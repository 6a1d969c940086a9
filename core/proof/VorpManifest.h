#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"
#include "store/VorpStore.h"

namespace tessaly {

// A hash chain over every message of one owner's archive, written as
// MANIFEST.json in the owner's folder. Verifying the archive against it later
// says whether the archive is unchanged, has only grown at the end, has only
// lost messages at the end, or has changed (and where first). It proves that
// nothing changed since it was made; it does not prove the archive was
// complete or true then, and its generatedAt is this machine's own clock.
namespace VorpManifest {

// The version of a manifest whose records are all in the plain form.
inline constexpr int64_t formatVersion = 1;
// The version of a manifest holding a record in the long form (a row with a
// NUL inside a field). It says so, so that a build that knows only the plain
// form reads it as one it cannot check, not as an archive that changed.
inline constexpr int64_t longRecordFormatVersion = 2;
inline constexpr std::string_view algorithm = "SHA-256";
inline constexpr std::string_view construction =
    "entryHash[i] = SHA256(previousHash[i-1] || 0x1E || canonicalRecord[i]); previousHash[-1] is empty";
inline constexpr std::string_view canonicalRecordSpec =
    "guid \\0 owner \\0 rawDate \\0 isFromMe(0|1) \\0 handle \\0 chatIdentifier \\0 text, NUL-separated, UTF-8, "
    "empty string for NULL";
// The record text of a manifest of version 2: the plain form, and the long
// form of a row with a NUL inside a field.
inline constexpr std::string_view longRecordSpec =
    "guid \\0 owner \\0 rawDate \\0 isFromMe(0|1) \\0 handle \\0 chatIdentifier \\0 text, NUL-separated, UTF-8, "
    "empty string for NULL; a row with a NUL byte inside any field is instead seven NUL bytes followed by each of the "
    "seven fields, in the same order, as its length in bytes in decimal, \":\" and its bytes";
inline constexpr int entryDigestBytes = 4;
inline constexpr int64_t defaultCheckpointInterval = 1000;
inline constexpr std::string_view standardCaveat =
    "This manifest proves the archive has not changed since it was generated. It does NOT prove the archive was "
    "complete or truthful at that moment, and generatedAt is this computer's own clock, not a trusted timestamp.";

// The content of MANIFEST.json.
struct File {
  struct Checkpoint {
    int64_t position = 0;  // zero-based index of the entry it was taken after
    std::string hash;      // hex of the entry hash there
    // The 8-hex-digit digests of the entries since the previous checkpoint,
    // ending with the one at `position`.
    std::optional<std::vector<std::string>> entryDigests;

    friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
  };

  int64_t formatVersion = 0;
  std::string algorithm;
  std::string construction;
  std::string canonicalRecordSpec;
  TimePoint generatedAt;
  std::string owner;
  int64_t messageCount = 0;
  int64_t vorpMessageCount = 0;
  int64_t vorpAttachmentCount = 0;
  std::string chainHead;  // empty when the owner has no messages
  std::vector<Checkpoint> checkpoints;
  int64_t checkpointInterval = 0;
  std::string caveat;

  friend bool operator==(const File&, const File&) = default;
};

struct VerificationResult {
  enum class Verdict { valid, broken, extended, truncated, unsupported };

  struct Divergence {
    int64_t position = 0;
    std::string guid;  // empty when a whole checkpoint differs or the archive ends there
    std::string expectedHash;
    std::string actualHash;

    friend bool operator==(const Divergence&, const Divergence&) = default;
  };

  Verdict verdict = Verdict::valid;
  int64_t messagesChecked = 0;
  int64_t manifestCount = 0;
  int64_t vorpCount = 0;
  std::optional<Divergence> divergence;  // only with broken
  std::optional<std::string> reason;     // only with unsupported
  // Only with truncated: how many of the messages still present were
  // compared with nothing, because no matching checkpoint lies past them and
  // the manifest holds no digest for them (its entryDigests were removed, or
  // it predates them). 0 when every one was compared.
  int64_t messagesUncompared = 0;

  // valid and extended.
  bool isIntact() const { return verdict == Verdict::valid || verdict == Verdict::extended; }

  friend bool operator==(const VerificationResult&, const VerificationResult&) = default;
};

// "valid", "broken", "extended", "truncated", "unsupported".
std::string rawValue(VerificationResult::Verdict verdict);
std::optional<VerificationResult::Verdict> verdictFromRawValue(std::string_view text);

// <root>/<owner with every "/" as "_">/MANIFEST.json (ArchiveLayout::manifestPath).
std::string path(std::string_view destinationRoot, std::string_view owner);

// The bytes a message contributes: seven fields joined by 0x00, an absent
// text written as nothing. Every byte of every field counts: a row with a NUL
// inside a field gets a length-prefixed record of its own form instead (the
// long form, which makes its manifest one of version 2).
std::string canonicalRecord(const VorpStore::ManifestRow& row);

// Walks the owner's messages and builds the manifest in memory; writes
// nothing. An interval of 0 or less gives one checkpoint holding every digest.
// A manifest with a record in the long form is of version 2 and carries
// longRecordSpec; one of plain records only is exactly as version 1 was.
File generate(VorpStore& store, const std::string& owner, TimePoint at, int64_t checkpointInterval);

// Writes the file atomically as pretty JSON with sorted keys (0600, creating
// the folder 0700 when missing).
void write(const File& manifest, const std::string& to);

// None when nothing exists at the path; a file that cannot be read or decoded
// throws (PlatformError, JsonDecodeError).
std::optional<File> read(const std::string& path);

// What a screen shows of a manifest without verifying it.
struct Summary {
  TimePoint generatedAt;
  int64_t messageCount = 0;
  std::string chainHead;
  std::string owner;  // whose manifest it is, to be checked by the reader

  friend bool operator==(const Summary&, const Summary&) = default;
};

// Those fields of MANIFEST.json, read as a stream: the checkpoints (most of
// a large manifest's bytes) are parsed but never kept, so a manifest of a
// million messages costs no more memory than a small one. The whole text must
// still be valid JSON, and a manifest damage() rejects throws as decode()
// does. None when nothing exists at the path; throws as read.
std::optional<Summary> readSummary(const std::string& path);
// The same from the bytes of MANIFEST.json; throws JsonDecodeError.
Summary decodeSummary(std::string_view bytes);

// The manifest from the bytes of MANIFEST.json; throws JsonDecodeError.
File decode(std::string_view bytes);
std::string encode(const File& manifest);

// Why a manifest of this format cannot be one that generate() wrote (a
// negative count, a head over no messages, a last checkpoint that is not the
// last message); none when nothing says so. Such a manifest vouches for
// nothing: decode() and verify() throw with this sentence.
std::optional<std::string> damage(const File& manifest);

// The sentence refusing a manifest written for another owner than `owner`
// (two owners whose folder names meet share one file); none when it is
// the owner's own.
std::optional<std::string> ownerMismatch(const File& manifest, std::string_view owner);
std::optional<std::string> ownerMismatch(const Summary& manifest, std::string_view owner);

// Why no manifest for `owner` may be written at `manifestPath` over the
// store at `storePath`: the manifest there is another owner's, or the store
// holds another owner's messages (two owners, on this computer or another
// sharing the folder, whose folder names meet). None when it may; a
// manifest there that cannot be read is replaced as before.
std::optional<std::string> writeRefusal(VorpStore& store, const std::string& storePath,
                                        const std::string& manifestPath, std::string_view owner);

// Re-walks the archive against the manifest (of version 1 or 2, both
// checked by the same records; another version is unsupported); never
// writes. Besides the checkpoints, the chain head is checked too: an
// archive changed under a manifest whose checkpoints were stripped, or a
// manifest whose head was altered, is broken, never valid. A damaged
// manifest throws std::runtime_error (see damage()). With an extended
// verdict, `uncovered` (when given) has heard the guid of each message past
// those the manifest covers, in the chain's order: the ones the archive
// gained since.
VerificationResult verify(VorpStore& store, const File& manifest,
                          const std::function<void(std::string_view guid)>& uncovered = {});

}  // namespace VorpManifest

template <>
struct JsonCodec<VorpManifest::File::Checkpoint> {
  static Json encode(const VorpManifest::File::Checkpoint& c, DateForm form);
  static VorpManifest::File::Checkpoint decode(const Json& j, DateForm form);
};

template <>
struct JsonCodec<VorpManifest::File> {
  static Json encode(const VorpManifest::File& f, DateForm form);
  static VorpManifest::File decode(const Json& j, DateForm form);
};

}  // namespace tessaly
