#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/TimePoint.h"
#include "crypto/SymmetricKey.h"

namespace tessaly {

// The files a key that was written over is kept in (in the keep folder), and
// the recovery files a key is put back from: how they are named and written,
// and how a key is read from them. A replaced key is kept as its recovery
// phrase in "replaced-key-<owner>-<time>.txt", a damaged item as the bytes it
// was stored as in "damaged-key-<owner>-<time>.bin" (a number after the time
// when two were kept in one second; the owner normalised, "" for a blank
// one). Every file is written 0600 in a folder made 0700.
class KeptKeyFile {
 public:
  // The largest file read as a kept key or a recovery file.
  static constexpr size_t maxBytes = 64 * 1024;

  // Keeps `oldKey`, as a recovery phrase with a sentence saying what it is,
  // in a new file of `folder` named for `owner` and `now`; returns its path.
  // Synced with its folder; nothing is left behind when it fails, and a file
  // already there is never touched.
  static std::string keepReplaced(const std::string& folder, std::string_view owner, const SymmetricKey& oldKey,
                                  TimePoint now);
  // Keeps a damaged item's bytes as they were stored, the same way.
  static std::string keepDamaged(const std::string& folder, std::string_view owner, std::string_view bytes,
                                 TimePoint now);

  // The owner (normalised) whose key a file of the keep folder holds, read
  // from its name as it was kept; nothing for any other name.
  static std::optional<std::string> ownerOf(std::string_view fileName);
  // Whether a name is one a damaged item is kept under.
  static bool isDamagedName(std::string_view fileName);

  // The keys a stored item or a kept file can still be read as: its 32
  // bytes when that is all it holds; else the first 32 bytes of a longer one
  // (a key with something added after it) and the key of each of its lines
  // that is a recovery phrase.
  static std::vector<SymmetricKey> keysReadableFrom(std::string_view bytes);
  // Of those, the keys a damaged item's bytes can be put back as: all but
  // first 32 bytes that are plain text.
  static std::vector<SymmetricKey> keysToPutBack(std::string_view bytes);

  // The key a kept file or a saved recovery file holds: the one line of it
  // that is a recovery phrase in the form this program writes, else its
  // first 32 bytes unless it is longer and they are plain text. Fails,
  // naming `name`, when it holds several phrases, or neither a phrase nor 32
  // bytes.
  static SymmetricKey keyIn(std::string_view bytes, const std::string& name);
  // The same for the file at `path` (a regular file of at most maxBytes);
  // its bytes are wiped once read.
  static SymmetricKey keyIn(const std::string& path);
  // The key --recovery-file puts back from the file at `path`: a damaged
  // item kept in `keepFolder` (a "damaged-key-" name right in it, links
  // resolved) is read as the item was read in the keyring (keysToPutBack)
  // and must give exactly one key, else it fails naming the file and nothing
  // of what it holds; any other file is read as keyIn reads it.
  static SymmetricKey keyInRecoveryFile(const std::string& path, const std::optional<std::string>& keepFolder);
  // The keys the kept file at `path` holds for its owner: every key a
  // damaged item's bytes can be read as, or the one key of a replaced key's
  // file. Fails (VorpError) when it holds no one key.
  static std::vector<SymmetricKey> keysHeldIn(const std::string& path);
};

}  // namespace tessaly
