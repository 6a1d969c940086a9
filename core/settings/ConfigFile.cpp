/*
 * Moves settings between disk, bytes and Json, beneath the typed load and save templates of the
 * header. Reading reports a failure as an outcome the caller can keep, while writing lets failures
 * through as exceptions.
 */
#include "settings/ConfigFile.h"

#include "platform/FileSystem.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "records/VorpError.h"

namespace tessaly::ConfigFile {

std::string encode(const Json& value) {
  return JsonWriter::pretty(value);
}

Json decode(std::string_view bytes) {
  return JsonRead::parse(bytes);
}

LoadOutcome<std::string> readBytes(const std::string& path) {
  if (!FileSystem::exists(path)) return LoadOutcome<std::string>::absent();
  std::string bytes;
  try {
    bytes = FileSystem::readFile(path);
  } catch (const std::exception&) {
    return LoadOutcome<std::string>::unreadable(couldNotBeOpenedReason);
  }
  // An empty file counts as unreadable, not absent, so blocksWriting() holds for it and a later
  // save is refused.
  if (bytes.empty()) return LoadOutcome<std::string>::unreadable(emptyFileReason);
  return LoadOutcome<std::string>::loaded(std::move(bytes));
}

std::optional<std::string> writeBytes(const std::string& path, std::string_view bytes) {
  const std::string folder = Path::parent(path);
  if (!folder.empty()) FileSystem::createFolders(folder, FileSystem::privateFolderMode);
  return FileSystem::writeAtomically(path, bytes, FileSystem::privateFileMode);
}

std::string encodeFor(const std::string& path, const Json& value) {
  try {
    return encode(value);
  } catch (const JsonEncodeError& e) {
    // Rethrown as the same type, so handlers for JsonEncodeError still match.
    throw JsonEncodeError("could not save " + path + ": " + e.what() + ". Nothing was written.");
  }
}

std::optional<std::string> writeJson(const std::string& path, const Json& value) {
  // The argument is evaluated before writeBytes() starts, so a failed encoding leaves not even a
  // new folder behind.
  return writeBytes(path, encodeFor(path, value));
}

void refuseBlockedSave(const std::string& path) {
  throw VorpError::sqlite("refusing to overwrite " + path +
                          ": the existing file could not be read, so writing would destroy it");
}

}  // namespace tessaly::ConfigFile
