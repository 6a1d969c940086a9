#include "backup/OwnerKeyStore.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/FileSystem.h"
#include "common/PlatformError.h"
#include "common/Iso8601.h"
#include "common/Path.h"
#include "common/PlatformWords.h"
#include "crypto/VorpKeyMaterial.h"
#include "records/VorpError.h"
#include "settings/ArchiveIdentity.h"

namespace tessaly {
namespace {

std::string_view bytesOf(const SymmetricKey& key) {
  return {reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size()};
}

// Key writes of this process, one at a time; the file lock orders them
// with other processes' (an flock is per open file, so it would order this
// process's threads too, but not without a lock file).
std::mutex& processKeyWrites() {
  static std::mutex writes;
  return writes;
}

std::vector<SymmetricKey> legacyKeys(const VorpKeychain& keychain) {
  std::vector<SymmetricKey> legacy;
  if (std::optional<SymmetricKey> master = keychain.masterKey()) legacy.push_back(*master);
  return legacy;
}

// A secret text, wiped however its scope ends.
struct WipedText {
  std::string text;
  explicit WipedText(std::string value) : text(std::move(value)) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Writes `bytes` to a new file (0600) named `stem`, the time and `extension`
// in `folder` (created 0700), synced with its folder, and returns its path.
// A file of that name already there (a second key kept within the same
// second) is never touched: the new one takes the next free number.
// Nothing is left behind when it fails; the caller's text is its to wipe.
std::string keepInFile(const std::string& folder, const std::string& stem, const std::string& extension,
                       TimePoint now, std::string_view bytes) {
  FileSystem::createFolders(folder, FileSystem::privateFolderMode);
  std::string stamp = Iso8601::format(now);
  for (char& c : stamp)
    if (c == ':') c = '-';
  constexpr int maxNumbered = 1000;
  std::string file;
  int fd = -1;
  for (int number = 1; fd < 0; ++number) {
    file = Path::join(folder, stem + "-" + stamp + (number == 1 ? "" : "-" + std::to_string(number)) + extension);
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileSystem::privateFileMode);
    if (fd < 0 && (errno != EEXIST || number == maxNumbered))
      throw PlatformError("could not keep the old key in " + file + "; nothing was changed", errno);
  }
  try {
    FileSystem::writeAll(fd, bytes, file);
    if (::fsync(fd) != 0) throw PlatformError("could not sync " + file + "; nothing was changed", errno);
  } catch (...) {
    ::close(fd);
    ::unlink(file.c_str());
    throw;
  }
  ::close(fd);
  FileSystem::syncFolder(folder);
  return file;
}

// The key of a recovery phrase standing alone on a line, if the line is one.
std::optional<SymmetricKey> phraseKey(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
  try {
    return VorpKeyMaterial::key(line);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Whether a line is a recovery phrase exactly as this program writes it:
// thirteen groups of four alphabet characters joined by hyphens, with only
// blanks around. A file's other lines are prose, and a sentence whose letters
// happen to number 52 would otherwise be read as a key.
bool isWrittenPhrase(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return false;
  line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
  constexpr size_t groups = 13;
  if (line.size() != groups * 5 - 1) return false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const bool ok = i % 5 == 4 ? c == '-' : (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
    if (!ok) return false;
  }
  return true;
}

// The keys of the lines of `text` that are recovery phrases, each once; with
// `writtenOnly`, only lines in the exact form this program writes.
std::vector<SymmetricKey> phraseKeysIn(std::string_view text, bool writtenOnly = false) {
  std::vector<SymmetricKey> keys;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (std::optional<SymmetricKey> key =
            !writtenOnly || isWrittenPhrase(line) ? phraseKey(line) : std::nullopt)
      if (std::find(keys.begin(), keys.end(), *key) == keys.end()) keys.push_back(*key);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return keys;
}

// The first 32 bytes as a key: a key with something added after it, as an
// edit or another tool leaves it.
std::optional<SymmetricKey> leadingKey(std::string_view bytes) {
  if (bytes.size() < SymmetricKey::byteCount) return std::nullopt;
  return SymmetricKey::fromBytes({reinterpret_cast<const uint8_t*>(bytes.data()), SymmetricKey::byteCount});
}

std::string_view textOf(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The names keepInFile gives, by what it keeps.
constexpr std::string_view replacedKeyStem = "replaced-key-";
constexpr std::string_view replacedKeyExtension = ".txt";
constexpr std::string_view damagedKeyStem = "damaged-key-";
constexpr std::string_view damagedKeyExtension = ".bin";

// Reads the file at `path` (a regular file, links followed) into `bytes`,
// which the caller wipes; fails on a file larger than `limit`.
void readKeptFile(const std::string& path, size_t limit, std::string& bytes) {
  const int fd = FileSystem::openRegularFile(path);
  // One byte past the limit tells a longer file from one that fits.
  bytes.assign(limit + 1, '\0');
  size_t length = 0;
  int readError = 0;
  while (length < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readError = errno;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  ::close(fd);
  if (readError != 0) throw PlatformError("could not read " + path, readError);
  if (length > limit) {
    throw VorpError::verificationFailed(path + " is larger than a kept key or a recovery file; nothing was read "
                                        "from it");
  }
  bytes.resize(length);
}

// Whether the first 32 bytes of something longer are all plain text.
bool opensWithText(std::string_view bytes) {
  return bytes.size() > SymmetricKey::byteCount &&
         std::all_of(bytes.begin(), bytes.begin() + SymmetricKey::byteCount, [](char c) {
           return (c >= ' ' && c <= '~') || c == '\t' || c == '\n' || c == '\r';
         });
}

// Whether a name is one a damaged item is kept under.
bool isDamagedKeptName(std::string_view name) {
  return name.starts_with(damagedKeyStem) && OwnerKeyStore::keptFileOwner(name).has_value();
}

}  // namespace

class OwnerKeyStore::WriteLock {
 public:
  explicit WriteLock(const std::optional<std::string>& lockFile) : process_(processKeyWrites()) {
    if (!lockFile) return;
    FileSystem::createFolders(Path::parent(*lockFile), FileSystem::privateFolderMode);
    file_.emplace(FileSystem::FileLock::acquire(*lockFile, lockWaitSeconds, FileSystem::privateFileMode));
  }

 private:
  std::unique_lock<std::mutex> process_;
  std::optional<FileSystem::FileLock> file_;
};

OwnerKeyStore::WriteLock OwnerKeyStore::lockWrites() const { return WriteLock(lockFile_); }

std::string OwnerKeyStore::account(std::string_view owner) {
  return "owner-key." + ArchiveIdentity::normalize(owner);
}

std::optional<SymmetricKey> OwnerKeyStore::ownerKey(std::string_view owner) const {
  std::optional<std::vector<uint8_t>> value = keychain_.get(account(owner));
  if (!value) return std::nullopt;
  const size_t length = value->size();
  std::optional<SymmetricKey> key = SymmetricKey::fromBytes(*value);
  OPENSSL_cleanse(value->data(), value->size());
  if (!key) throw VorpError::verificationFailed(damagedKeyText(owner, length));
  return key;
}

std::string OwnerKeyStore::damagedKeyText(std::string_view owner, size_t length) {
  return "the stored key for " + std::string(owner) + " is " + std::to_string(length) +
         " bytes, expected 32. It is damaged. Restore it from that owner's recovery key.";
}

void OwnerKeyStore::setOwnerKey(const SymmetricKey& key, std::string_view owner) const {
  keychain_.set(bytesOf(key), account(owner));
}

VorpKeychain::LoadedKey OwnerKeyStore::loadOrCreateOwnerKey(std::string_view owner) const {
  if (std::optional<SymmetricKey> existing = ownerKey(owner)) return {*existing, false};
  // Looked at again under the lock: another creation may have stored a key
  // since, and that key is the owner's now.
  const WriteLock hold = lockWrites();
  if (std::optional<SymmetricKey> existing = ownerKey(owner)) return {*existing, false};
  refuseBlankOwner(owner, "create");
  const SymmetricKey key = VorpKeyMaterial::generate();
  setOwnerKey(key, owner);
  return {key, true};
}

OwnerKeyring OwnerKeyStore::keyring(std::string_view owner) const {
  const VorpKeychain::LoadedKey loaded = loadOrCreateOwnerKey(owner);
  return OwnerKeyring(std::string(owner), loaded.key, legacyKeys(keychain_));
}

std::optional<OwnerKeyring> OwnerKeyStore::existingKeyring(std::string_view owner) const {
  const std::optional<SymmetricKey> key = ownerKey(owner);
  if (!key) return std::nullopt;
  return OwnerKeyring(std::string(owner), *key, legacyKeys(keychain_));
}

bool OwnerKeyStore::hasLegacyMasterKey() const {
  return keychain_.masterKey().has_value();
}

OwnerKeyStore::Stored OwnerKeyStore::stored(std::string_view owner) const {
  std::optional<std::vector<uint8_t>> value = keychain_.get(account(owner));
  if (!value) return Stored::none;
  const bool whole = value->size() == SymmetricKey::byteCount;
  OPENSSL_cleanse(value->data(), value->size());
  return whole ? Stored::key : Stored::damaged;
}

std::vector<SymmetricKey> OwnerKeyStore::keysReadableFrom(std::string_view bytes) {
  std::vector<SymmetricKey> keys;
  if (std::optional<SymmetricKey> key = leadingKey(bytes)) keys.push_back(*key);
  // Exactly 32 bytes are the key itself, whatever characters they happen to be.
  if (bytes.size() == SymmetricKey::byteCount) return keys;
  for (const SymmetricKey& key : phraseKeysIn(bytes))
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  return keys;
}

std::vector<SymmetricKey> OwnerKeyStore::keysToPutBack(std::string_view bytes) {
  std::vector<SymmetricKey> keys = keysReadableFrom(bytes);
  // Its first 32 bytes as plain text are the start of a phrase or of words,
  // not a key (random key bytes are all text only by a chance far too small
  // to count): counted as held, never put back.
  if (opensWithText(bytes)) keys.erase(keys.begin());
  return keys;
}

SymmetricKey OwnerKeyStore::keyInKeptFile(std::string_view bytes, const std::string& name) {
  const std::vector<SymmetricKey> phrases = phraseKeysIn(bytes, true);
  if (phrases.size() > 1) {
    throw VorpError::verificationFailed(name + " holds more than one recovery phrase, so which key it keeps is not "
                                        "clear; nothing was read from it");
  }
  if (phrases.size() == 1) return phrases.front();
  // A damaged item kept as it was stored: its key is its first 32 bytes. A
  // longer file that opens with 32 bytes of plain text is a recovery file
  // whose phrase was broken (wrapped, edited), not a key: random key bytes
  // are all text only by a chance far too small to count.
  const bool textFile = opensWithText(bytes);
  if (std::optional<SymmetricKey> key = textFile ? std::nullopt : leadingKey(bytes)) return *key;
  throw VorpError::verificationFailed(name + " holds no recovery phrase and no key (it is " +
                                      std::to_string(bytes.size()) + " bytes, a key is 32); nothing was read from it");
}

SymmetricKey OwnerKeyStore::keyInKeptFile(const std::string& path) {
  WipedText bytes{std::string()};
  readKeptFile(path, maxKeptFileBytes, bytes.text);
  return keyInKeptFile(bytes.text, path);
}

SymmetricKey OwnerKeyStore::keyInRecoveryFile(const std::string& path, const std::optional<std::string>& keepFolder) {
  // Only a file this program kept from a damaged item is read loosely: any
  // other file's sentences would otherwise count as keys. Where it sits is
  // decided with links resolved, so a link elsewhere to it reads it alike.
  bool damagedItem = false;
  if (keepFolder) {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::canonical(path, error);
    std::error_code folderError;
    const std::filesystem::path folder = std::filesystem::canonical(*keepFolder, folderError);
    damagedItem = !error && !folderError && file.parent_path() == folder &&
                  isDamagedKeptName(file.filename().string());
  }
  if (!damagedItem) return keyInKeptFile(path);
  WipedText bytes{std::string()};
  readKeptFile(path, maxKeptFileBytes, bytes.text);
  const std::vector<SymmetricKey> keys = keysToPutBack(bytes.text);
  if (keys.size() > 1) {
    throw VorpError::verificationFailed(path + " is a damaged key kept as it was stored, and it can be read as " +
                                        std::to_string(keys.size()) +
                                        " different keys, so which one to put back is not clear; nothing was read "
                                        "from it");
  }
  if (keys.empty()) {
    throw VorpError::verificationFailed(path + " holds no recovery phrase and no key (it is " +
                                        std::to_string(bytes.text.size()) +
                                        " bytes, a key is 32); nothing was read from it");
  }
  return keys.front();
}

bool OwnerKeyStore::holdsKey(const std::string& itemAccount, const SymmetricKey& key) const {
  std::optional<std::vector<uint8_t>> value = keychain_.get(itemAccount);
  if (!value) return false;
  std::vector<SymmetricKey> readable = keysReadableFrom(textOf(*value));
  OPENSSL_cleanse(value->data(), value->size());
  return std::find(readable.begin(), readable.end(), key) != readable.end();
}

std::optional<std::string> OwnerKeyStore::keptFileOwner(std::string_view name) {
  const std::pair<std::string_view, std::string_view> forms[] = {{replacedKeyStem, replacedKeyExtension},
                                                                  {damagedKeyStem, damagedKeyExtension}};
  for (const auto& [stem, extension] : forms) {
    if (name.size() <= stem.size() + extension.size() || !name.starts_with(stem) || !name.ends_with(extension))
      continue;
    std::string_view rest = name.substr(stem.size(), name.size() - stem.size() - extension.size());
    // A second file kept within the same second has a number after the time.
    const size_t number = rest.rfind('-');
    if (number != std::string_view::npos && number > 0 && rest[number - 1] == 'Z' &&
        allDigits(rest.substr(number + 1)))
      rest = rest.substr(0, number);
    // The time after the year, its colons written as hyphens.
    constexpr std::string_view time = "-00-00T00-00-00Z";
    if (rest.size() <= time.size()) return std::nullopt;
    const std::string_view tail = rest.substr(rest.size() - time.size());
    for (size_t i = 0; i < time.size(); ++i) {
      const bool ok = time[i] == '0' ? tail[i] >= '0' && tail[i] <= '9' : tail[i] == time[i];
      if (!ok) return std::nullopt;
    }
    rest.remove_suffix(time.size());
    const size_t year = rest.rfind('-');
    // An owner blank once trimmed leaves nothing before the year's hyphen;
    // its key is kept all the same.
    if (year == std::string_view::npos || rest.size() - year - 1 < 4 || !allDigits(rest.substr(year + 1)))
      return std::nullopt;
    return std::string(rest.substr(0, year));
  }
  return std::nullopt;
}

std::vector<std::string> OwnerKeyStore::otherOwnersWithKey(const SymmetricKey& key, std::string_view owner) const {
  return otherHolders(key, owner, keepFolder_);
}

std::vector<std::string> OwnerKeyStore::otherHolders(const SymmetricKey& key, std::string_view owner,
                                                     const std::optional<std::string>& keepFolder) const {
  const std::string own = account(owner);
  const std::string prefix = account("");
  std::vector<std::string> others;
  for (const std::string& other : keychain_.accounts(prefix)) {
    // The bare prefix is a blank owner's item (written before blank owners
    // were refused): its key is held all the same.
    if (other == own) continue;
    // A damaged item still holds its key for this question: its owner may
    // restore it from those bytes, and then two owners would hold one key.
    if (holdsKey(other, key)) others.push_back(other.substr(prefix.size()));
  }
  if (!keepFolder) return others;
  // A kept key is one restore away from being its owner's again, and it
  // opens that owner's earlier backups: it counts as theirs. The owner's
  // own kept keys do not count against them, so one can be put back.
  const std::string ownName = own.substr(prefix.size());
  std::error_code error;
  for (std::filesystem::directory_iterator entry(*keepFolder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::optional<std::string> keptOwner = keptFileOwner(entry->path().filename().string());
    if (!keptOwner || *keptOwner == ownName ||
        std::find(others.begin(), others.end(), *keptOwner) != others.end())
      continue;
    // Read as a restore from it reads it (links followed); a folder or
    // anything else that is no file under such a name holds no key.
    std::error_code statusError;
    if (!entry->is_regular_file(statusError)) continue;
    try {
      const std::string path = entry->path().string();
      if (isDamagedKeptName(entry->path().filename().string())) {
        // A damaged item's bytes hold every key the item was read as in
        // the keyring: leaving the keyring does not free one of them.
        WipedText bytes{std::string()};
        readKeptFile(path, maxKeptFileBytes, bytes.text);
        const std::vector<SymmetricKey> readable = keysReadableFrom(bytes.text);
        if (std::find(readable.begin(), readable.end(), key) != readable.end()) others.push_back(*keptOwner);
      } else if (keyInKeptFile(path) == key) {
        others.push_back(*keptOwner);
      }
    } catch (const VorpError&) {
      // It holds no one key (several phrases, too short, too long): nothing
      // can be put back from it either.
    }
  }
  if (error && error != std::errc::no_such_file_or_directory)
    throw PlatformError("could not read the kept keys in " + *keepFolder, error.value());
  std::sort(others.begin(), others.end());
  return others;
}

std::string OwnerKeyStore::ownersInWords(const std::vector<std::string>& owners) {
  std::string names;
  for (size_t i = 0; i < owners.size(); ++i) {
    if (i > 0) names += i + 1 == owners.size() ? " and " : ", ";
    names += owners[i].empty() ? "an owner with a blank name" : owners[i];
  }
  return names;
}

bool OwnerKeyStore::isLegacyMasterKey(const SymmetricKey& key) const {
  return holdsKey(VorpKeychain::masterKeyAccount, key);
}

void OwnerKeyStore::refuseBlankOwner(std::string_view owner, std::string_view verb) {
  if (!ArchiveIdentity::normalize(owner).empty()) return;
  throw VorpError::verificationFailed("refusing to " + std::string(verb) +
                                      " a key for a blank owner name: a key belongs to one named owner. Nothing "
                                      "was changed.");
}

void OwnerKeyStore::refuseSharedKey(const SymmetricKey& key, std::string_view owner, std::string_view verb) const {
  refuseBlankOwner(owner, verb);
  refuseShared(key, owner, verb, keepFolder_);
}

void OwnerKeyStore::refuseShared(const SymmetricKey& key, std::string_view owner, std::string_view verb,
                                 const std::optional<std::string>& keepFolder) const {
  if (isLegacyMasterKey(key)) {
    throw VorpError::verificationFailed(
        "refusing to " + std::string(verb) + " the key for " + std::string(owner) +
        ": that recovery key is the older shared key from before keys were split per person, and every owner on "
        "this computer can read what it seals. Nothing was changed. Use " + std::string(owner) +
        "'s own recovery key.");
  }
  const std::vector<std::string> others = otherHolders(key, owner, keepFolder);
  if (others.empty()) return;
  throw VorpError::verificationFailed(
      "refusing to " + std::string(verb) + " the key for " + std::string(owner) + ": " + ownersInWords(others) +
      (others.size() == 1 ? " already holds" : " already hold") +
      " that key on this computer, and one key belongs to one owner, or each could read the other's backups. "
      "Nothing was changed. Use " + std::string(owner) + "'s own recovery key.");
}

OwnerKeyStore::Replacement OwnerKeyStore::restoreOwnerKey(std::string_view owner, std::string_view recoveryString) const {
  refuseBlankOwner(owner, "restore");
  // What is stored decides what the restore may write: read under the lock.
  const WriteLock hold = lockWrites();
  return restoreLocked(owner, recoveryString, keepFolder_, TimePoint::now(), "restore");
}

OwnerKeyStore::Replacement OwnerKeyStore::restoreLocked(std::string_view owner, std::string_view recoveryString,
                                                        const std::optional<std::string>& keepFolder,
                                                        TimePoint now, std::string_view verb) const {
  const SymmetricKey key = VorpKeyMaterial::key(recoveryString);
  // A read failure is passed on: the restore cannot tell what it would
  // replace, so it replaces nothing.
  std::optional<std::vector<uint8_t>> stored = keychain_.get(account(owner));
  std::optional<SymmetricKey> existing;
  // A damaged item's bytes, as they were stored.
  std::optional<WipedText> damaged;
  if (stored) {
    existing = SymmetricKey::fromBytes(*stored);
    if (!existing) damaged.emplace(std::string(stored->begin(), stored->end()));
    OPENSSL_cleanse(stored->data(), stored->size());
  }
  if (existing && !(*existing == key)) {
    throw VorpError::verificationFailed(
        "refusing to restore the key for " + std::string(owner) +
        PlatformWords::text(": this Mac already holds a different key for that owner, and replacing it would make "
                            "everything sealed with it unreadable. Check that the recovery key belongs to this "
                            "archive."));
  }
  Replacement done{key, std::nullopt, false};
  if (!existing) {
    refuseShared(key, owner, verb, keepFolder);
    // A damaged item may still hold the only copy of a key (a line break
    // added by an edit, say): it leaves the keyring only once it is safe in
    // its file.
    if (damaged) {
      if (!keepFolder) {
        throw VorpError::verificationFailed("the stored key for " + std::string(owner) +
                                            " is damaged and there is no folder to keep it in before it is "
                                            "replaced; nothing was changed");
      }
      done.oldKeyFile =
          keepInFile(*keepFolder, std::string(damagedKeyStem) + ArchiveIdentity::normalize(owner),
                     std::string(damagedKeyExtension), now, damaged->text);
      done.oldKeyDamaged = true;
      done.oldKeysReadable = keysToPutBack(damaged->text).size();
    }
    setOwnerKey(key, owner);
  }
  keychain_.confirmRecoveryKeySaved(owner);
  return done;
}

std::string OwnerKeyStore::replacementWarning(std::string_view owner, const std::string& keepFolder, Stored stored) {
  switch (stored) {
    case Stored::none:
      return std::string(owner) + " has no encryption key on this computer, so no backup becomes unreadable: the " +
             "recovery phrase's key becomes " + std::string(owner) + "'s key here.";
    case Stored::damaged:
      return "The stored key for " + std::string(owner) + " on this computer is damaged. Replacing it keeps its " +
             "bytes first, as they are, in a file only you can read, in " + keepFolder + ".";
    case Stored::key: break;
  }
  return "Replacing " + std::string(owner) + "'s encryption key on this computer makes every backup made with the " +
         "current key unreadable here, with everything else sealed with it. The current key is kept first, as a " +
         "recovery file only you can read, in " + keepFolder + ".";
}

OwnerKeyStore::Replacement OwnerKeyStore::replaceOwnerKey(std::string_view owner, std::string_view recoveryString,
                                                          const std::string& keepFolder, TimePoint now) const {
  refuseBlankOwner(owner, "replace");
  const SymmetricKey key = VorpKeyMaterial::key(recoveryString);
  const WriteLock hold = lockWrites();
  std::optional<std::vector<uint8_t>> stored = keychain_.get(account(owner));
  std::optional<SymmetricKey> existing;
  if (stored) {
    existing = SymmetricKey::fromBytes(*stored);
    OPENSSL_cleanse(stored->data(), stored->size());
  }
  if (!existing || *existing == key) return restoreLocked(owner, recoveryString, keepFolder, now, "replace");

  refuseShared(key, owner, "replace", keepFolder);
  // The old key leaves the keyring only once it is safe in its file.
  const WipedText text{"The encryption key of " + std::string(owner) + " that was replaced on this computer at " +
                       Iso8601::format(now) +
                       ".\nBackups made with it open only with this key. To use it again, restore it from this "
                       "recovery phrase:\n\n" +
                       VorpKeyMaterial::recoveryString(*existing) + "\n"};
  const std::string file =
      keepInFile(keepFolder, std::string(replacedKeyStem) + ArchiveIdentity::normalize(owner),
                 std::string(replacedKeyExtension), now, text.text);

  setOwnerKey(key, owner);
  keychain_.confirmRecoveryKeySaved(owner);
  return {key, file, false};
}

std::vector<std::string> OwnerKeyStore::ownersWithKeys(const std::vector<std::string>& candidates) const {
  std::vector<std::string> owners;
  for (const std::string& candidate : candidates) {
    if (ownerKey(candidate)) owners.push_back(candidate);
  }
  return owners;
}

}  // namespace tessaly
