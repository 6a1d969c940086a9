#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/ArchiveLookup.h"
#include "analysis/InParts.h"
#include "analysis/PhoneBackupFolder.h"
#include "ingest/AttachmentStore.h"
#include "ingest/SourceGuidReader.h"
#include "records/MessageVersion.h"
#include "records/Source.h"

namespace tessaly {

// What a folder holds, compared with the archive by content rather than by
// ids: a message is the archived one only with the archived text, an
// attachment file only with the archived object's bytes, and a file the
// archive never took counts against deleting the folder. The deletion
// verdicts rest on these, since one guid or one file name can stand for
// other content in each folder.
namespace ContentComparison {

class ObjectEvidence;

// The texts of a folder's messages against the archive's, per guid.
struct Texts {
  // Messages whose text is not empty and is not the archive's text for
  // their guid: deleting the folder loses that text.
  int64_t differing = 0;
  std::vector<uint32_t> differingPlaces;  // their places
  // Of `differing`, other messages under the archived message's guid: under
  // a guid the folder lists more than once, or with another date, sender or
  // direction than the archived message. No read keeps them as versions of
  // it.
  int64_t differingAsOtherMessages = 0;
  // The places of messages whose archived text is not empty and that the
  // folder does not hold with that text: the folder vouches for no other
  // folder's copy of them.
  std::vector<uint32_t> notVouched;
  // Messages whose formatted body holds a text that is neither their text
  // column's nor the archive's: deleting the folder loses that text.
  int64_t bodiesNotKept = 0;
  std::vector<uint32_t> bodiesNotKeptPlaces;  // their first places
};

// Every place of a guid in a folder's list. A lookup hands a guid over once,
// at its first place, though a database that does not keep guids unique may
// hold another text under it at each other place.
class Places {
 public:
  explicit Places(const std::vector<std::string>& guids) : guids_(guids) {}
  // The places of the guid first listed at `first`, listed `times`.
  std::span<const uint32_t> of(uint32_t first, int64_t times);

 private:
  const std::vector<std::string>& guids_;
  uint32_t one_ = 0;
  // Made on the first guid listed more than once.
  std::optional<std::unordered_map<std::string_view, std::vector<uint32_t>>> all_;
};

// Which versions of what a folder holds beyond the archive's columns
// (MessageVersion) the archive keeps: each such version the archive keeps
// is lost with no folder, whatever the folder does later. Looked up at once
// for the versions the folder's read names; a text is looked up when asked.
class KeptVersions {
 public:
  KeptVersions() = default;  // nothing looked up: keeps none
  KeptVersions(ArchiveLookup& archive, const SourceGuidReader::Contents& contents);
  // Whether the archive keeps the folder's version of that kind at `place`
  // (false where the folder's read names none).
  bool keeps(uint32_t place, MessageVersion::Kind kind) const;
  // What the archive keeps of `text`, the text of the row at `place` that
  // is not its archived message's: kept as a version of that message (it
  // was edited after it was archived), not kept yet, or the row is another
  // message under the guid. An edit changes a message's text, never when it
  // was sent, who sent it or which way: a row that differs there is no
  // version of the archived message, whatever text versions it keeps.
  enum class TextVersion : uint8_t { kept, notKept, otherMessage };
  TextVersion textVersion(uint32_t place, std::string_view text) const;
  // Whether the row at `place` is another message than the archived one
  // under its guid (another date, sender or direction), whatever its text
  // (false where the archive lacks the guid).
  bool otherMessage(uint32_t place) const;
  // For a walk (or lookup) of the archive's messages among the folder's
  // guids to hand how each was sent as it meets it, so that `otherMessage`
  // needs no walk of its own: asked of a message the walk has met, or after
  // the walk. Empty where nothing is looked up.
  ArchiveLookup::Sent sendings() const;
  // How many of `places` hold a version of that kind the archive does not
  // keep.
  int64_t notKept(const std::vector<uint32_t>& places, MessageVersion::Kind kind) const;

 private:
  // Whether the row at `place` was sent otherwise than `archived`.
  bool sentOtherwise(uint32_t place, const ArchiveLookup::Sending& archived) const;

  ArchiveLookup* archive_ = nullptr;
  const SourceGuidReader::Contents* contents_ = nullptr;
  std::set<std::pair<uint32_t, MessageVersion::Kind>> kept_;
  // For every place, whether its row is another message than the archived
  // one: filled by a walk the caller makes anyway (sendings()), or by one
  // of its own when first asked without.
  mutable std::optional<std::vector<bool>> others_;
  mutable std::optional<Places> places_;
};

// The texts of a folder's formatted bodies that differ from their text
// columns (SourceGuidReader::Contents::otherBodyTexts), by place.
using BodyTexts = std::span<const std::pair<uint32_t, std::string>>;

// `texts` (and `bodies`) by the places of `guids` (a place past its end has
// no text). A text empty in the folder (unsent) differs from nothing. Guids
// the archive lacks are left out: they are missing, which the caller counts
// (`archived`, where given, is set at the first place of each guid the
// archive holds). Throws as ArchiveLookup does.
// A text or body that `kept` says the archive keeps as a version counts
// as neither. The same walk hands how each message was sent to `sent`
// (ArchiveLookup::Sent), or else to `kept`.
Texts texts(ArchiveLookup& archive, const std::vector<std::string>& guids, const std::vector<std::string>& texts,
            BodyTexts bodies = {}, std::vector<bool>* archived = nullptr, const KeptVersions* kept = nullptr,
            const ArchiveLookup::Sent& sent = {});

// One archived message's texts at each of its `places` in `texts` (the
// first first) against the archive's, added to `into` by the rules above:
// each place whose text differs counts, and the folder vouches for the
// message when one place holds the archived text; a place whose body text
// (among `bodies`) is not the archived text counts as a body not kept.
// A differing text or body that `kept` says the archive keeps as a version
// of the message does not count; a place `kept` finds to be another message
// counts as differing whatever its text, and holds no archived text.
void compareText(std::span<const uint32_t> places, const std::vector<std::string>& texts, std::string_view archived,
                 Texts& into, BodyTexts bodies = {}, const KeptVersions* kept = nullptr);

// One attachment file of a folder as its Messages database records it,
// with what the archive holds of it.
struct AttachmentFile {
  std::string file;  // where it lies in the folder
  // The archived object's size and content hash; none when the archive
  // holds no verified object for it.
  std::optional<int64_t> storedSize;
  std::optional<std::string> storedHash;
  bool beingWritten = false;  // its row says its transfer has not finished
  // The archived object's file: a file of its hash holds the archive's
  // bytes only when its bytes are the object's (two contents can share an
  // MD5).
  std::optional<std::string> storedObject;
};

enum class FileVerdict {
  held,        // the archived copy (by size, and by hash when asked)
  differs,     // longer than the archived object, still being written, or other bytes
  shorter,     // shorter than the archived object: not the archive's copy
  unverified,  // the archive holds no verified object for it
};

// Judges one attachment file; with `byHash`, a file of the archived size
// counts as held only when its content hash is the archived object's too,
// and its bytes the stored object's where that is named (reads of the file
// and the object). A file that cannot be read is not held.
FileVerdict judge(const AttachmentFile& file, bool byHash);

// Whether a file holds the same bytes as an archived object; none when the
// object cannot be read (damage, which the objects' own check finds).
// Throws when the file cannot be read.
std::optional<bool> sameBytes(const std::string& file, const std::string& object);

// Locates a folder's attachment files (recorded paths, as its kind resolves
// them) and judges them by size: adds those that differ from the archive's
// copies to `differing`, keeps in `files` only those found and of the
// archived size (named where they lie), and returns the files that are the
// archive's attachments (held, differing or unverified: each said by its
// own reason), which are no "other files".
std::vector<std::string> judgeBySize(const Source& source, std::vector<AttachmentFile>& files, int64_t& differing);

// Of files held by their size, those whose bytes are not the archived
// object's; the others, by hash, into `whole` (each is its attachment's
// whole, recorded file).
int64_t differingByHash(const std::vector<AttachmentFile>& files, std::map<std::string, std::string>& whole);

// Files of a Messages folder other than its database and the database's
// journal files, the files in `setAside` (named with every link resolved),
// the regular files whose bytes
// `archived` says the archive holds (given the file and its size) and what
// lies in the places of `judgedApart` (other registered sources, the
// archive, the source list: what the removal plan keeps whole), every
// folder level, a link counted as itself and never followed.
using OtherFiles = PhoneBackupFolder::OtherFiles;
// None when nothing, or no folder, is at `folder`. Throws std::filesystem::filesystem_error
// when the folder cannot be walked in full. `archived` is called from the
// walk's parts at once: reading a file's bytes is the walk's heavy work.
using Archived = std::function<bool(const std::string& file, int64_t size)>;
OtherFiles otherFiles(const std::string& folder, const std::string& databasePath,
                      const std::vector<std::string>& setAside, const Archived& archived,
                      const std::vector<std::string>& judgedApart = {});

// A folder's attachments (`listed`, as read now) against the archive's rows
// and objects (`evidence`): each archived one whose object is verified by
// its size counts as verified; each with a recorded file is judged by that
// file (AttachmentFile), and the files the archive holds or still waits for
// in full are what a phone backup holds besides its other files. Throws as
// ArchiveLookup does.
struct Attachments {
  int64_t verified = 0;
  std::vector<AttachmentFile> files;  // by the paths the database records
  std::vector<PhoneBackupFolder::HeldAttachment> held;
};
Attachments attachments(ArchiveLookup& archive, ObjectEvidence& evidence,
                        const std::vector<SourceGuidReader::Attachment>& listed);

// The archived objects a folder about to be called safe leans on (those of
// its rows verified by their size, `leanedOn`, and those of its files kept
// by their size), hashed now: a size that matches says nothing of bit rot.
// A damaged one is repaired from a file of `wholeFiles` where one is at hand
// (ObjectEvidence::hashNow).
struct ObjectsHashed {
  int64_t damaged = 0;          // objects still holding other bytes
  int64_t repaired = 0;         // objects that held other bytes and were repaired now
  int64_t keptAside = 0;        // of those, the objects whose damaged copy was kept aside
  int64_t unreadable = 0;       // objects not there or not readable now
  int64_t unsoundLeanedOn = 0;  // entries of `leanedOn` whose object was not sound
};
ObjectsHashed hashObjects(ObjectEvidence& evidence, const std::vector<std::string>& leanedOn,
                          const std::vector<AttachmentFile>& files,
                          const std::map<std::string, std::string>& wholeFiles);

// What otherFiles() takes as archived: a file whose bytes are those of a
// verified object, which holds them when hashed now.
Archived archivedObjects(ObjectEvidence& evidence);

// The messages `source` holds now (`now`, as read), by guid: `asArchived`
// those it holds with the archive's content (the archive's text, any text
// where the archive's is empty, none where the folder's is empty, and no
// attachment file that is not the archived object's bytes by size and
// content hash; an attachment without an archived object has no bytes to
// compare with, and is named in `filesNotCompared`), `otherwise` those it
// holds with other content under the same guid, `withoutFiles` those it
// holds with the archive's texts but lacking an attachment file. Throws as
// ArchiveLookup does.
struct Held {
  std::unordered_set<std::string> asArchived;
  std::unordered_set<std::string> otherwise;
  // Held with the archive's texts but without an attachment file of theirs
  // (not found in the folder): less than a folder that holds the file.
  std::unordered_set<std::string> withoutFiles;
  // Of `asArchived`, those with an attachment file that has no archived
  // object to compare it with: its bytes were not compared.
  std::unordered_set<std::string> filesNotCompared;
  // The digests of app data, a link preview or an edit history the
  // archive does not keep, by guid: two folders hold such a message alike
  // only where these agree.
  std::unordered_map<std::string, std::string> notKept;
  // Messages the folder holds that the archive holds no row of (they came
  // after its last read, or the filter rules keep them out): no other
  // folder is known to hold them.
  int64_t notArchived = 0;
  // Chats the folder holds whose member list the archive does not keep:
  // no other folder vouches for it.
  int64_t chatMembersNotKept = 0;
};
Held heldAsArchived(ArchiveLookup& archive, const AttachmentStore& objects, const Source& source,
                    const SourceGuidReader::Contents& now);

// How many of the chats a folder holds (`now`, as read) have a member list
// the owner's archive does not keep: deleting the folder loses who was in
// them, since a member who never wrote is named by no archived message.
// Throws as ArchiveLookup does.
int64_t chatMembersNotKept(ArchiveLookup& archive, const std::string& owner, const SourceGuidReader::Contents& now);

// A folder's attachment files (`files`, by the paths its database records)
// located as judgeBySize locates them and judged by size, content hash and
// bytes (judge): those the folder holds as the archive's verified objects,
// those the archive holds no verified object for, and those of other bytes
// (longer, shorter, still being written). A file not found in the folder is
// none of these: the folder holds nothing of it to lose; where the archive
// holds no verified object for it either, it is counted apart, as nowhere.
struct FilesHeld {
  int64_t held = 0;
  int64_t unverified = 0;
  int64_t differing = 0;
  int64_t absent = 0;   // no verified object, and no file there (in the cloud, not downloaded)
  int64_t refused = 0;  // no verified object, and at a place no ingest reads (a folder, a path outside)
};
FilesHeld filesHeld(const Source& source, const std::vector<AttachmentFile>& files);

}  // namespace ContentComparison
}  // namespace tessaly
