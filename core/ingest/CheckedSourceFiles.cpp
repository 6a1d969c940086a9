/*
 * Loads the list of sound files at construction, lets record() update it by database path, and
 * writes it back in saveIfChanged(). The changed_ flag joins the two, so a run that learns nothing
 * new leaves the file alone. Read and write errors are swallowed.
 */
#include "ingest/CheckedSourceFiles.h"

#include <algorithm>
#include <exception>

#include "platform/FileSystem.h"
#include "common/Json.h"
#include "common/JsonWriter.h"

namespace tessaly {

CheckedSourceFiles::CheckedSourceFiles(std::string path) : path_(std::move(path)) {
  try {
    files_ = fromJson<Record>(JsonRead::parse(FileSystem::readFile(path_))).files;
  } catch (const std::exception&) {
    files_.clear();
  }
}

void CheckedSourceFiles::record(const SoundFile& file) {
  const auto at = std::find_if(files_.begin(), files_.end(),
                               [&](const SoundFile& f) { return f.databasePath == file.databasePath; });
  // An identical entry must not set changed_, or an unchanged list would be written again.
  if (at != files_.end() && *at == file) return;
  if (at != files_.end())
    *at = file;
  else
    files_.push_back(file);
  changed_ = true;
}

void CheckedSourceFiles::saveIfChanged() {
  if (!changed_) return;
  try {
    // Paths from this computer's source list; one that is not UTF-8 is
    // written with U+FFFD and simply never matches.
    FileSystem::writeAtomically(
        path_, JsonWriter::pretty(toJson(Record{files_}), JsonWriter::InvalidText::replace), FileSystem::privateFileMode);
    // Reached only after the write succeeded; after a failure the flag stays set, so a later call
    // tries again.
    changed_ = false;
  } catch (const std::exception&) {
  }
}

Json JsonCodec<CheckedSourceFiles::Record>::encode(const CheckedSourceFiles::Record& r, DateForm) {
  Json files = Json::array();
  for (const CheckedSourceFiles::SoundFile& f : r.files)
    files.push_back(Json{{"identity", f.identity}, {"path", f.databasePath}});
  return Json{{"files", files}};
}

CheckedSourceFiles::Record JsonCodec<CheckedSourceFiles::Record>::decode(const Json& j, DateForm) {
  CheckedSourceFiles::Record r;
  for (const Json& item : JsonRead::array(JsonRead::object(j), "files")) {
    const Json& entry = JsonRead::object(item, "checked source file");
    // Filled by position, path before identity, while encode() writes the identity first.
    r.files.push_back({JsonRead::string(entry, "path"), JsonRead::string(entry, "identity")});
  }
  return r;
}

}  // namespace tessaly
