#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"
#include "records/Source.h"
#include "records/SourceStatus.h"

namespace tessaly {

// The registered sources (sources.json) in registration order, with each
// source's watermark. Guarded like the other settings files: once
// writesBlockedReason is set, save() refuses, so a list that could not be read
// is never replaced by an empty one. Not safe for concurrent use within a
// process; holders serialise their calls. Between processes, every save
// takes the lock file "<path>.lock" and, when the file changed on disk since
// this registry read it, applies only this registry's own changes (adds,
// removals, reads recorded) to what is on disk, so a source another program
// registered meanwhile is kept.
class SourceRegistry {
 public:
  class LoadOutcome {
   public:
    enum class Case { unreadable, absent, loaded };

    static LoadOutcome unreadable(std::string reason) { return LoadOutcome(Case::unreadable, std::move(reason)); }
    static LoadOutcome absent() { return LoadOutcome(Case::absent, std::nullopt); }
    static LoadOutcome loaded() { return LoadOutcome(Case::loaded, std::nullopt); }

    Case kind() const { return kind_; }
    bool blocksWriting() const { return kind_ == Case::unreadable; }
    // The reason of unreadable; nothing otherwise.
    const std::optional<std::string>& problem() const { return problem_; }

   private:
    LoadOutcome(Case kind, std::optional<std::string> problem) : kind_(kind), problem_(std::move(problem)) {}
    Case kind_;
    std::optional<std::string> problem_;
  };

  // The body of sources.json.
  struct RegistryFile {
    std::vector<Source> sources;
  };

  SourceRegistry(std::string path, std::vector<Source> sources);

  // How every reader of the list reads its bytes (a byte order mark and any
  // blank space before the object are allowed, as the JSON reader allows
  // them): a list is whatever this accepts. A text that is not one throws
  // JsonDecodeError.
  static RegistryFile decode(std::string_view bytes);

  // For the command-line tool: a missing or unreadable file is a
  // VorpError (registryNotFound); a file that does not decode throws the
  // decoder's JsonDecodeError. An entry that cannot be read stands in
  // `refused`, not in `sources`.
  static std::shared_ptr<SourceRegistry> load(const std::string& path);

  // For the app: never throws. Every problem gives an empty registry with the
  // outcome saying why; the caller sets writesBlockedReason from problem().
  // An entry that cannot be read stands in `refused`, as with load().
  static std::pair<std::shared_ptr<SourceRegistry>, LoadOutcome> loadOrReport(const std::string& path);

  // Writes sources.json atomically in the settings-file JSON form, under the
  // lock file. Refuses with VorpError (registryNotFound) while
  // writesBlockedReason is set, and when the file on disk has become
  // unreadable meanwhile (it is never overwritten); with JsonEncodeError
  // (naming the file) when a text is not valid UTF-8. Either way the file on
  // disk is unchanged. When another program changed the file since it was
  // read, this registry's changes are applied to the file's list and
  // `sources` becomes the result; an add whose id the file now gives another
  // path is dropped and the save refused with std::invalid_argument naming
  // that registration (nothing written). Returns the write's warning (the list was
  // saved but may not be durable yet), if any.
  std::optional<std::string> save();

  // Registers the source, or replaces the first one with the same id in its
  // position when that one has the same path (the same thing to archive,
  // registered again). A source id may not be empty or contain "," (ids are
  // stored comma-joined in the archive) or a control character, its path must
  // be absolute, its id may name no other path already listed (see
  // replacementRefusal), and its owner's archive folder and keyring name no
  // other owner's (refused entries counted): throws std::invalid_argument.
  void add(const Source& source);

  // Unregisters every source with that id, refused ones too.
  void remove(const std::string& id);

  // The first source with that id.
  std::optional<Source> source(const std::string& id) const;

  // Records a read of the first source with that id: the watermark only ever
  // rises (the larger one wins), and lastIngestedAt is set to `at` always.
  // The ROWID watermark stays as it is.
  void updateWatermark(const std::string& id, std::optional<int64_t> watermark, TimePoint at);
  // The same, and the ROWID watermark becomes `rowID` exactly: it falls (or
  // goes) when the read found the source's ROWIDs replaced or untrustworthy.
  void updateWatermark(const std::string& id, std::optional<int64_t> watermark, std::optional<int64_t> rowID,
                       TimePoint at);

  // How a source stands, from whether its paths exist (and, for a phone
  // backup, whether its Messages database can be located). Never fails and
  // opens no database but a backup's read-only index.
  SourceStatus status(const Source& source) const;

  const std::string& path() const { return path_; }

  // Why `source` cannot be registered beside `listed`: the first entry with
  // its id is another path, so registering it would silently put one thing
  // to archive in place of another (that one would never be read again). The
  // sentence names that registration. None when the id is free or names the
  // same path (trailing "/" aside).
  static std::optional<std::string> replacementRefusal(const Source& source, const std::vector<Source>& listed);

  // Why a source cannot stand in the list: a path that is not absolute
  // (every reader of the list refuses it, naming the source and its path);
  // none when it can.
  static std::optional<std::string> relativePathRefusal(const Source& source);

  // Why `source` cannot be registered beside `others`: its owner's archive
  // folder would be the one of another owner ("a/b" and "a_b"), so the two
  // would share one archive and one manifest, each vouching for the other's
  // messages; or its owner's keyring items would be another owner's (the
  // names normalise alike: "Ann" and "ann", "ann:x" and "ann_x", one name
  // in two Unicode forms), so the two would share one key. None when it can.
  static std::optional<std::string> sharedFolderRefusal(const Source& source, const std::vector<Source>& others);

  // An entry of the list as read that no command reads, and why (the
  // sentence a run reports it failed with): a relative path, an owner that
  // can be no folder name, or an owner whose archive folder or keyring name
  // another owner's is too (then every source of both is refused: neither
  // may write into the folder or the key they share). The rest of the list is read as ever, and a save
  // keeps these entries where they stood.
  struct Refused {
    Source source;
    std::string reason;
    size_t at = 0;  // its place in the list as read
  };
  // The list as read, split into what can be read and what is refused.
  static std::pair<std::vector<Source>, std::vector<Refused>> sortOut(const std::vector<Source>& list);

  // Whether an id can stand in the archive's comma-joined source lists: not
  // empty, no comma, no control character.
  static bool isUsableSourceId(const std::string& id);
  // `id` with every comma and control character (C0, DEL, C1) replaced by
  // "-", so that an id made from outside text (a copied or renamed backup
  // folder's name) can be registered; "-" for an empty id.
  static std::string usableSourceId(const std::string& id);

  // Every entry of the list, refused ones in their places.
  std::vector<Source> everyEntry() const;

  std::vector<Source> sources;
  // The list's entries that are not among `sources` (see Refused).
  std::vector<Refused> refused;
  std::optional<std::string> writesBlockedReason;

 private:
  // One change made through this registry since it was read or last saved.
  struct Change {
    enum class Kind { add, remove, read };
    Kind kind;
    Source source;  // add: the source; remove: its id; read: id, path, format and the read
    bool setsRowID = false;  // read: the read replaces the ROWID watermark
  };

  void noteRead(const std::string& id, std::optional<int64_t> watermark, std::optional<int64_t> rowID, bool setsRowID,
                TimePoint at);

  std::string path_;
  // The list as this registry last read or wrote it; nothing for a registry
  // made from a list in memory, whose save writes that list as it stands.
  std::optional<std::vector<Source>> onDisk_;
  std::vector<Change> changes_;
};

template <>
struct JsonCodec<SourceRegistry::RegistryFile> {
  static Json encode(const SourceRegistry::RegistryFile& file, DateForm form);
  static SourceRegistry::RegistryFile decode(const Json& j, DateForm form);
};

}  // namespace tessaly
