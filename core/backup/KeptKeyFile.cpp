#include "backup/KeptKeyFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/Iso8601.h"
#include "common/Path.h"
#include "common/PlatformError.h"
#include "crypto/VorpKeyMaterial.h"
#include "crypto/WipedText.h"
#include "platform/FileSystem.h"
#include "records/VorpError.h"
#include "settings/ArchiveIdentity.h"

namespace tessaly {
namespace {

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

}  // namespace

std::string KeptKeyFile::keepReplaced(const std::string& folder, std::string_view owner, const SymmetricKey& oldKey,
                                      TimePoint now) {
  const WipedText text{"The encryption key of " + std::string(owner) + " that was replaced on this computer at " +
                       Iso8601::format(now) +
                       ".\nBackups made with it open only with this key. To use it again, restore it from this "
                       "recovery phrase:\n\n" +
                       VorpKeyMaterial::recoveryString(oldKey) + "\n"};
  return keepInFile(folder, std::string(replacedKeyStem) + ArchiveIdentity::normalize(owner),
                    std::string(replacedKeyExtension), now, text.text);
}

std::string KeptKeyFile::keepDamaged(const std::string& folder, std::string_view owner, std::string_view bytes,
                                     TimePoint now) {
  return keepInFile(folder, std::string(damagedKeyStem) + ArchiveIdentity::normalize(owner),
                    std::string(damagedKeyExtension), now, bytes);
}

bool KeptKeyFile::isDamagedName(std::string_view name) {
  return name.starts_with(damagedKeyStem) && ownerOf(name).has_value();
}

std::vector<SymmetricKey> KeptKeyFile::keysReadableFrom(std::string_view bytes) {
  std::vector<SymmetricKey> keys;
  if (std::optional<SymmetricKey> key = leadingKey(bytes)) keys.push_back(*key);
  // Exactly 32 bytes are the key itself, whatever characters they happen to be.
  if (bytes.size() == SymmetricKey::byteCount) return keys;
  for (const SymmetricKey& key : phraseKeysIn(bytes))
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  return keys;
}

std::vector<SymmetricKey> KeptKeyFile::keysToPutBack(std::string_view bytes) {
  std::vector<SymmetricKey> keys = keysReadableFrom(bytes);
  // Its first 32 bytes as plain text are the start of a phrase or of words,
  // not a key (random key bytes are all text only by a chance far too small
  // to count): counted as held, never put back.
  if (opensWithText(bytes)) keys.erase(keys.begin());
  return keys;
}

SymmetricKey KeptKeyFile::keyIn(std::string_view bytes, const std::string& name) {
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

SymmetricKey KeptKeyFile::keyIn(const std::string& path) {
  WipedText bytes{std::string()};
  readKeptFile(path, maxBytes, bytes.text);
  return keyIn(bytes.text, path);
}

SymmetricKey KeptKeyFile::keyInRecoveryFile(const std::string& path, const std::optional<std::string>& keepFolder) {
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
                  isDamagedName(file.filename().string());
  }
  if (!damagedItem) return keyIn(path);
  WipedText bytes{std::string()};
  readKeptFile(path, maxBytes, bytes.text);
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

std::vector<SymmetricKey> KeptKeyFile::keysHeldIn(const std::string& path) {
  if (!isDamagedName(Path::lastComponent(path))) return {keyIn(path)};
  WipedText bytes{std::string()};
  readKeptFile(path, maxBytes, bytes.text);
  return keysReadableFrom(bytes.text);
}

std::optional<std::string> KeptKeyFile::ownerOf(std::string_view name) {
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

}  // namespace tessaly
