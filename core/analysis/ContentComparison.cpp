#include "analysis/ContentComparison.h"

#include <sys/stat.h>

#include <exception>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "analysis/ObjectEvidence.h"
#include "records/AppleDate.h"
#include "ingest/AttachmentStore.h"
#include "ingest/SourceKind.h"

namespace tessaly::ContentComparison {
namespace {

namespace fs = std::filesystem;

// Attachment files are judged in parts of at least this many at once.
constexpr size_t kFilesPerPart = 512;

// The path with every link resolved where it can be, so that the walk and
// the recorded files name one file alike.
std::string canonical(const std::string& path) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::path(path), error);
  return (error ? fs::path(path) : resolved).lexically_normal().string();
}

}  // namespace

std::span<const uint32_t> Places::of(uint32_t first, int64_t times) {
  if (times <= 1) {
    one_ = first;
    return {&one_, 1};
  }
  if (!all_) {
    all_.emplace();
    for (uint32_t place = 0; place < guids_.size(); ++place) (*all_)[guids_[place]].push_back(place);
  }
  return all_->at(guids_[first]);
}

KeptVersions::KeptVersions(ArchiveLookup& archive, const SourceGuidReader::Contents& contents)
    : archive_(&archive), contents_(&contents) {
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  keys.reserve(contents.versions.size());
  for (const SourceGuidReader::Contents::Version& v : contents.versions)
    keys.emplace_back(contents.messageGUIDs[v.place], v.digest);
  const std::vector<bool> held = archive.versionsKept(keys);
  for (size_t at = 0; at < held.size(); ++at)
    if (held[at]) kept_.emplace(contents.versions[at].place, contents.versions[at].kind);
}

bool KeptVersions::keeps(uint32_t place, MessageVersion::Kind kind) const {
  return kept_.count({place, kind}) != 0;
}

bool KeptVersions::otherMessage(uint32_t place) const {
  if (archive_ == nullptr || place >= contents_->messageGUIDs.size() || place >= contents_->messageFixed.size())
    return false;
  if (!others_) archive_->messageTextsAmong(contents_->messageGUIDs, [](uint32_t, int64_t, const auto&) {}, sendings());
  return (*others_)[place];
}

ArchiveLookup::Sent KeptVersions::sendings() const {
  if (archive_ == nullptr) return {};
  others_.emplace(contents_->messageGUIDs.size(), false);
  if (!places_) places_.emplace(contents_->messageGUIDs);
  // A guid the folder lists more than once is judged at each of its places.
  return [this](uint32_t place, int64_t times, const ArchiveLookup::Sending& sending) {
    for (const uint32_t at : places_->of(place, times)) (*others_)[at] = sentOtherwise(at, sending);
  };
}

bool KeptVersions::sentOtherwise(uint32_t place, const ArchiveLookup::Sending& archived) const {
  if (place >= contents_->messageFixed.size()) return false;
  const SourceGuidReader::Contents::Fixed& fixed = contents_->messageFixed[place];
  const std::optional<TimePoint> date = fixed.rawDate ? appleDate(*fixed.rawDate) : std::nullopt;
  const std::optional<TimePoint> archivedDate =
      archived.date ? std::optional<TimePoint>(TimePoint::fromSeconds(static_cast<double>(*archived.date)))
                    : std::nullopt;
  std::optional<std::string_view> handle;
  if (fixed.handle < contents_->handles.size() && contents_->handles[fixed.handle])
    handle = *contents_->handles[fixed.handle];
  return archivedDate != date || archived.fromMe != fixed.fromMe || archived.handle != handle;
}

KeptVersions::TextVersion KeptVersions::textVersion(uint32_t place, std::string_view text) const {
  if (archive_ == nullptr || place >= contents_->messageGUIDs.size() || place >= contents_->messageFixed.size())
    return TextVersion::notKept;
  const std::string& guid = contents_->messageGUIDs[place];
  if (!archive_->message(guid)) return TextVersion::notKept;
  if (otherMessage(place)) return TextVersion::otherMessage;
  const std::string digest = MessageVersion::digestOf(MessageVersion::Kind::text, text);
  return archive_->versionsKept({{guid, digest}}).front() ? TextVersion::kept : TextVersion::notKept;
}

int64_t KeptVersions::notKept(const std::vector<uint32_t>& places, MessageVersion::Kind kind) const {
  return static_cast<int64_t>(
      std::count_if(places.begin(), places.end(), [&](uint32_t place) { return !keeps(place, kind); }));
}

void compareText(std::span<const uint32_t> places, const std::vector<std::string>& texts, std::string_view archived,
                 Texts& into, BodyTexts bodies, const KeptVersions* kept) {
  bool differs = false, holdsArchived = false, bodyNotKept = false;
  // A guid listed more than once holds other messages under it, not
  // versions of one: no version the archive keeps stands for them.
  const bool oneRow = places.size() == 1;
  for (const uint32_t place : places) {
    const std::string_view here = place < texts.size() ? std::string_view(texts[place]) : std::string_view();
    // A row sent at another time, by another sender or the other way is
    // another message, even with the archived text or none: the archive
    // recorded only the first message's date, sender and direction.
    const bool another = kept && kept->otherMessage(place);
    if (another || (!here.empty() && here != archived)) {
      const KeptVersions::TextVersion version =
          another || !oneRow ? KeptVersions::TextVersion::otherMessage
          : kept             ? kept->textVersion(place, here)
                             : KeptVersions::TextVersion::notKept;
      if (version != KeptVersions::TextVersion::kept) {
        ++into.differing;
        if (!oneRow || version == KeptVersions::TextVersion::otherMessage) ++into.differingAsOtherMessages;
        differs = true;
      }
    }
    holdsArchived = holdsArchived || (here == archived && !another);
    if (bodies.empty()) continue;
    const auto body = std::lower_bound(bodies.begin(), bodies.end(), place,
                                       [](const auto& entry, uint32_t at) { return entry.first < at; });
    if (body != bodies.end() && body->first == place && body->second != archived &&
        !(kept && kept->keeps(place, MessageVersion::Kind::body))) {
      ++into.bodiesNotKept;
      bodyNotKept = true;
    }
  }
  if (differs) into.differingPlaces.push_back(places.front());
  if (bodyNotKept) into.bodiesNotKeptPlaces.push_back(places.front());
  if (!archived.empty() && !holdsArchived) into.notVouched.push_back(places.front());
}

Texts texts(ArchiveLookup& archive, const std::vector<std::string>& guids, const std::vector<std::string>& texts,
            BodyTexts bodies, std::vector<bool>* archived, const KeptVersions* kept, const ArchiveLookup::Sent& sent) {
  Texts out;
  Places places(guids);
  if (archived) archived->assign(guids.size(), false);
  archive.messageTextsAmong(
      guids,
      [&](uint32_t place, int64_t times, const std::optional<std::string_view>& stored) {
        if (archived) (*archived)[place] = true;
        compareText(places.of(place, times), texts, stored.value_or(std::string_view()), out, bodies, kept);
      },
      sent ? sent : kept != nullptr ? kept->sendings() : ArchiveLookup::Sent());
  return out;
}

FileVerdict judge(const AttachmentFile& file, bool byHash) {
  if (file.beingWritten) return FileVerdict::differs;
  if (!file.storedSize) return FileVerdict::unverified;
  struct stat st {};
  if (::lstat(file.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FileVerdict::differs;
  const auto size = static_cast<int64_t>(st.st_size);
  if (size > *file.storedSize) return FileVerdict::differs;
  if (size < *file.storedSize) return FileVerdict::shorter;
  if (!byHash) return FileVerdict::held;
  if (!file.storedHash) return FileVerdict::unverified;
  try {
    if (AttachmentStore::md5(file.file) != *file.storedHash) return FileVerdict::differs;
    if (!file.storedObject) return FileVerdict::held;
    const std::optional<bool> same = sameBytes(file.file, *file.storedObject);
    if (!same || *same) return FileVerdict::held;
    // Other bytes than the object's: another content of the same MD5, unless
    // the object no longer hashes to its name, which is damage that the
    // objects' own check finds and mends from a whole file such as this.
    return AttachmentStore::md5(*file.storedObject) == *file.storedHash ? FileVerdict::differs : FileVerdict::held;
  } catch (const std::exception&) {
    return FileVerdict::differs;
  }
}

std::optional<bool> sameBytes(const std::string& file, const std::string& object) {
  std::ifstream mine(file, std::ios::binary);
  if (!mine) throw std::runtime_error("cannot read " + file);
  std::ifstream theirs(object, std::ios::binary);
  if (!theirs) return std::nullopt;
  std::vector<char> a(1 << 16), b(1 << 16);
  for (;;) {
    mine.read(a.data(), static_cast<std::streamsize>(a.size()));
    theirs.read(b.data(), static_cast<std::streamsize>(b.size()));
    if (mine.bad()) throw std::runtime_error("cannot read " + file);
    if (theirs.bad()) return std::nullopt;
    const std::streamsize got = mine.gcount();
    if (got != theirs.gcount() || !std::equal(a.begin(), a.begin() + got, b.begin())) return false;
    if (got == 0 || mine.eof() || theirs.eof()) return mine.eof() == theirs.eof();
  }
}

namespace {

// Each file looked for where its source keeps it and judged there, several
// parts at once; `files` then names the files found. A file its source does
// not hold has no verdict.
std::vector<std::optional<FileVerdict>> locateAndJudge(
    const Source& source, const SourceKind& kind, std::vector<AttachmentFile>& files, bool byBytes,
    std::vector<AttachmentStore::Located::Verdict>* located = nullptr) {
  std::vector<std::optional<FileVerdict>> verdicts(files.size());
  if (located) located->assign(files.size(), AttachmentStore::Located::Verdict::notHere);
  inParts(files.size(), kFilesPerPart, [&](size_t begin, size_t end) {
    // A backup's index serves one thread.
    AttachmentStore::BackupIndexes indexes;
    const AttachmentStore::BackupIndexes::OnePass pass(indexes);
    for (size_t at = begin; at < end; ++at) {
      const AttachmentStore::Located where = kind.attachmentFile(source, files[at].file, &indexes);
      if (located) (*located)[at] = where.verdict;
      if (where.verdict != AttachmentStore::Located::Verdict::found || !where.file) continue;
      files[at].file = *where.file;
      verdicts[at] = judge(files[at], byBytes);
    }
  });
  return verdicts;
}

}  // namespace

std::vector<std::string> judgeBySize(const Source& source, std::vector<AttachmentFile>& files, int64_t& differing) {
  std::vector<std::string> setAside;
  const SourceKind kind = SourceKinds::of(source.format);
  if (kind.attachmentFile == nullptr) {
    files.clear();
    return setAside;
  }
  const std::vector<std::optional<FileVerdict>> verdicts = locateAndJudge(source, kind, files, false);
  std::vector<AttachmentFile> held;
  for (size_t at = 0; at < files.size(); ++at) {
    if (!verdicts[at]) continue;
    if (*verdicts[at] == FileVerdict::differs) ++differing;
    if (*verdicts[at] != FileVerdict::shorter) setAside.push_back(files[at].file);
    if (*verdicts[at] == FileVerdict::held) held.push_back(std::move(files[at]));
  }
  files = std::move(held);
  return setAside;
}

int64_t differingByHash(const std::vector<AttachmentFile>& files, std::map<std::string, std::string>& whole) {
  std::vector<char> differs(files.size(), 0);
  inParts(files.size(), kFilesPerPart, [&](size_t begin, size_t end) {
    for (size_t at = begin; at < end; ++at) differs[at] = judge(files[at], true) != FileVerdict::held;
  });
  for (size_t at = 0; at < files.size(); ++at)
    if (!differs[at] && files[at].storedHash) whole.emplace(*files[at].storedHash, files[at].file);
  return std::count(differs.begin(), differs.end(), 1);
}

OtherFiles otherFiles(const std::string& folder, const std::string& databasePath,
                      const std::vector<std::string>& setAside, const Archived& archived,
                      const std::vector<std::string>& judgedApart) {
  std::unordered_set<std::string> kept;
  for (const char* journal : {"", "-wal", "-shm", "-journal"}) kept.insert(canonical(databasePath + journal));
  // Located attachment files are named with their links resolved already,
  // as the walk below the resolved folder names them.
  kept.insert(setAside.begin(), setAside.end());
  OtherFiles other;
  // Nothing there holds nothing that a removal could lose.
  std::error_code missing;
  // Nor does what is not a folder hold other files.
  const fs::file_type type = fs::status(folder, missing).type();
  if (type == fs::file_type::not_found || (type != fs::file_type::none && type != fs::file_type::directory))
    return other;
  const std::string root = canonical(folder);
  std::set<std::string> apart;
  for (const std::string& place : judgedApart) apart.insert(canonical(place));
  apart.erase(root);
  // Counts one entry; true for a folder to look into.
  const auto visit = [&](const fs::directory_entry& entry, OtherFiles& into) {
    const fs::file_status status = entry.symlink_status();
    // Below the resolved folder every entry's name is already in normal form.
    const std::string& path = entry.path().native();
    if (apart.count(path) != 0) return false;
    if (fs::is_directory(status)) return true;
    if (kept.count(path) != 0) return false;
    const bool regular = fs::is_regular_file(status);
    const int64_t size = regular ? static_cast<int64_t>(entry.file_size()) : 0;
    // A file no row names now (its message was deleted) may still be one
    // the archive took: its bytes tell.
    if (regular && archived && archived(path, size)) return false;
    ++into.files;
    into.bytes += size;
    return false;
  };
  // The two upper levels one by one, then the folders found below them in
  // four parts at once: a Messages folder keeps each attachment in folders
  // of its own, and the walk is mostly waiting on the file system.
  std::vector<std::string> folders{root};
  for (int level = 0; level < 2; ++level) {
    std::vector<std::string> below;
    for (const std::string& at : folders)
      for (const fs::directory_entry& entry : fs::directory_iterator(at))
        if (visit(entry, other)) below.push_back(entry.path().native());
    folders = std::move(below);
  }
  // Each folder below is a part's worth of work.
  std::mutex adding;
  inParts(folders.size(), 1, [&](size_t begin, size_t end) {
    OtherFiles counted;
    for (size_t at = begin; at < end; ++at)
      for (fs::recursive_directory_iterator it(folders[at]), last; it != last; ++it)
        if (!visit(*it, counted) && it->is_directory()) it.disable_recursion_pending();
    const std::lock_guard<std::mutex> one(adding);
    other.files += counted.files;
    other.bytes += counted.bytes;
  });
  return other;
}

Attachments attachments(ArchiveLookup& archive, ObjectEvidence& evidence,
                        const std::vector<SourceGuidReader::Attachment>& listed) {
  Attachments out;
  std::vector<std::string> guids;
  std::map<std::string_view, const SourceGuidReader::Attachment*> byGUID;
  guids.reserve(listed.size());
  for (const SourceGuidReader::Attachment& a : listed) {
    guids.push_back(a.guid);
    byGUID.emplace(a.guid, &a);
  }
  // The objects the manifest names for the attachments are looked at all at
  // once first: one by one, the rows below would each wait on the file
  // system.
  evidence.lookAtObjectsOf(guids);
  archive.attachmentsAmong(guids, [&](std::string_view guid, int64_t, const std::optional<std::string_view>& contentHash) {
    const SourceGuidReader::Attachment& a = *byGUID.at(guid);
    const std::optional<std::string> hash =
        evidence.hashFor(a.guid, contentHash ? std::optional<std::string>(*contentHash) : std::nullopt);
    const std::optional<int64_t> size = evidence.verifiedSize(hash);
    // A file its source is still writing is that attachment, held or not,
    // and differs from the archive's copy.
    const bool beingWritten = a.transferFinished == false;
    // So is a file whose whole copy the archive still waits for (a longer
    // copy than the one stored).
    const bool anySize = beingWritten || evidence.waitedFor(a.guid);
    if (size) ++out.verified;
    if (a.filename)
      out.files.push_back(AttachmentFile{*a.filename, size, size ? hash : std::nullopt, beingWritten,
                                         size && hash ? std::optional(evidence.objectPath(*hash)) : std::nullopt});
    if (a.filename && (size || anySize))
      out.held.push_back(PhoneBackupFolder::HeldAttachment{*a.filename, size.value_or(0), anySize});
  });
  return out;
}

ObjectsHashed hashObjects(ObjectEvidence& evidence, const std::vector<std::string>& leanedOn,
                          const std::vector<AttachmentFile>& files,
                          const std::map<std::string, std::string>& wholeFiles) {
  std::vector<std::string> hashes = leanedOn;
  for (const AttachmentFile& file : files)
    if (file.storedHash) hashes.push_back(*file.storedHash);
  const std::map<std::string, ObjectEvidence::Hashed> hashed = evidence.hashNow(hashes, wholeFiles);
  ObjectsHashed out;
  for (const auto& [hash, found] : hashed) {
    if (found == ObjectEvidence::Hashed::damaged) ++out.damaged;
    if (found == ObjectEvidence::Hashed::repaired) ++out.repaired;
    if (found == ObjectEvidence::Hashed::repaired && evidence.damagedCopyKept(hash)) ++out.keptAside;
    if (found == ObjectEvidence::Hashed::unreadable) ++out.unreadable;
  }
  if (out.damaged + out.repaired + out.unreadable == 0) return out;
  for (const std::string& hash : leanedOn)
    if (hashed.at(hash) != ObjectEvidence::Hashed::sound) ++out.unsoundLeanedOn;
  return out;
}

Archived archivedObjects(ObjectEvidence& evidence) {
  return [&evidence](const std::string& file, int64_t size) {
    try {
      const std::string hash = AttachmentStore::md5(file);
      // The archive's own object, reached through a link or a mount inside
      // the folder, is no copy held elsewhere: removing the folder removes
      // it.
      struct stat here {}, object {};
      if (::stat(file.c_str(), &here) == 0 && ::stat(evidence.objectPath(hash).c_str(), &object) == 0 &&
          here.st_dev == object.st_dev && here.st_ino == object.st_ino)
        return false;
      return evidence.verifiedSize(hash) == size &&
             evidence.hashNow({hash}, {}).at(hash) == ObjectEvidence::Hashed::sound &&
             sameBytes(file, evidence.objectPath(hash)) == true;
    } catch (const std::exception&) {
      return false;
    }
  };
}

Held heldAsArchived(ArchiveLookup& archive, const AttachmentStore& objects, const Source& source,
                    const SourceGuidReader::Contents& now) {
  std::vector<bool> archived;
  // What the archive keeps as versions is held alike by every folder that
  // holds it: it is lost with none of them.
  // A text other than the row's is other content than a folder holding the
  // row's text, kept or not.
  const KeptVersions kept(archive, now);
  const Texts compared =
      texts(archive, now.messageGUIDs, now.messageTexts, now.otherBodyTexts, &archived, nullptr, kept.sendings());
  std::vector<bool> other(now.messageGUIDs.size(), false);
  for (const uint32_t place : compared.notVouched) other[place] = true;
  for (const uint32_t place : compared.differingPlaces) other[place] = true;
  for (const uint32_t place : compared.bodiesNotKeptPlaces)
    if (!kept.keeps(place, MessageVersion::Kind::body)) other[place] = true;
  for (const uint32_t place : now.undecodableBodies)
    if (!kept.keeps(place, MessageVersion::Kind::body)) other[place] = true;
  for (const uint32_t place : now.subjects)
    if (!kept.keeps(place, MessageVersion::Kind::subject)) other[place] = true;
  for (const uint32_t place : now.textsNotUtf8)
    if (!kept.keeps(place, MessageVersion::Kind::text)) other[place] = true;
  for (const uint32_t place : now.details)
    if (!kept.keeps(place, MessageVersion::Kind::details)) other[place] = true;
  for (const uint32_t place : now.chatLinks)
    if (!kept.keeps(place, MessageVersion::Kind::chats)) other[place] = true;
  // A row of another date, sender or direction under an archived guid is
  // another message, whatever its text.
  {
    std::unordered_set<std::string_view> archivedGUIDs;
    for (size_t place = 0; place < now.messageGUIDs.size(); ++place)
      if (archived[place]) archivedGUIDs.insert(now.messageGUIDs[place]);
    for (size_t place = 0; place < now.messageGUIDs.size(); ++place)
      if (!other[place] && archivedGUIDs.count(now.messageGUIDs[place]) != 0 &&
          kept.otherMessage(static_cast<uint32_t>(place)))
        other[place] = true;
  }
  std::unordered_set<std::string> otherBytes;  // message guids with an attachment file of other bytes
  std::unordered_set<std::string> withoutFiles, notCompared;  // likewise, without a file; with one not compared
  const SourceKind kind = SourceKinds::of(source.format);
  if (kind.attachmentFile != nullptr && !now.attachments.empty()) {
    std::vector<std::string> guids;
    std::map<std::string_view, const SourceGuidReader::Attachment*> byGUID;
    for (const SourceGuidReader::Attachment& a : now.attachments) {
      guids.push_back(a.guid);
      byGUID.emplace(a.guid, &a);
    }
    const AttachmentStore::Manifest manifest = objects.loadManifest();
    const std::map<std::string, std::string> index = manifest.hashIndex();
    AttachmentStore::BackupIndexes indexes;
    const AttachmentStore::BackupIndexes::OnePass pass(indexes);
    archive.attachmentsAmong(guids, [&](std::string_view guid, int64_t, const std::optional<std::string_view>& recorded) {
      const SourceGuidReader::Attachment& a = *byGUID.at(guid);
      if (!a.filename) return;
      std::optional<std::string> hash = recorded && !recorded->empty() ? std::optional<std::string>(*recorded)
                                                                       : std::nullopt;
      if (!hash)
        if (const auto found = index.find(a.guid); found != index.end()) hash = found->second;
      const auto entry = hash ? manifest.entries.find(*hash) : manifest.entries.end();
      const AttachmentStore::Located where = kind.attachmentFile(source, *a.filename, &indexes);
      if (where.verdict != AttachmentStore::Located::Verdict::found || !where.file) {
        withoutFiles.insert(a.messageGUID);
        return;
      }
      if (entry == manifest.entries.end()) {
        notCompared.insert(a.messageGUID);
        return;
      }
      const FileVerdict verdict = judge(AttachmentFile{*where.file, entry->second.size, hash,
                                                       a.transferFinished == false, objects.objectPath(*hash)},
                                        true);
      if (verdict == FileVerdict::differs || verdict == FileVerdict::shorter) otherBytes.insert(a.messageGUID);
    });
  }
  Held held;
  // A guid listed twice has its texts' verdict at its first place: its
  // other places follow that one.
  for (size_t place = 0; place < now.messageGUIDs.size(); ++place)
    if (other[place] || otherBytes.count(now.messageGUIDs[place]) != 0) held.otherwise.insert(now.messageGUIDs[place]);
  for (const std::string& guid : now.messageGUIDs) {
    if (held.otherwise.count(guid) != 0) continue;
    if (withoutFiles.count(guid) != 0) {
      held.withoutFiles.insert(guid);
      continue;
    }
    held.asArchived.insert(guid);
    if (notCompared.count(guid) != 0) held.filesNotCompared.insert(guid);
  }
  for (size_t at = 0; at < now.contentNotKept.size(); ++at)
    if (!kept.keeps(now.contentNotKept[at], MessageVersion::Kind::content))
      held.notKept.emplace(now.messageGUIDs[now.contentNotKept[at]],
                         at < now.contentNotKeptDigests.size() ? now.contentNotKeptDigests[at] : "?");
  // A guid listed twice is handed over at its first place only.
  std::unordered_set<std::string_view> inArchive, missing;
  for (size_t place = 0; place < now.messageGUIDs.size(); ++place)
    if (archived[place]) inArchive.insert(now.messageGUIDs[place]);
  for (const std::string& guid : now.messageGUIDs)
    if (inArchive.count(guid) == 0) missing.insert(guid);
  held.notArchived = static_cast<int64_t>(missing.size());
  held.chatMembersNotKept = chatMembersNotKept(archive, source.owner, now);
  return held;
}

int64_t chatMembersNotKept(ArchiveLookup& archive, const std::string& owner, const SourceGuidReader::Contents& now) {
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  keys.reserve(now.chatMembers.size());
  for (const auto& [chat, digest] : now.chatMembers) keys.emplace_back(chat, digest);
  const std::vector<bool> kept = archive.chatMembersKept(owner, keys);
  return static_cast<int64_t>(std::count(kept.begin(), kept.end(), false));
}

FilesHeld filesHeld(const Source& source, const std::vector<AttachmentFile>& files) {
  FilesHeld out;
  const SourceKind kind = SourceKinds::of(source.format);
  if (kind.attachmentFile == nullptr) return out;
  std::vector<AttachmentFile> located = files;
  std::vector<AttachmentStore::Located::Verdict> where;
  const std::vector<std::optional<FileVerdict>> verdicts = locateAndJudge(source, kind, located, true, &where);
  for (size_t at = 0; at < verdicts.size(); ++at) {
    const std::optional<FileVerdict>& verdict = verdicts[at];
    if (!verdict) {
      // Without a verified object the archive holds none of it, whether or
      // not the file is here.
      if (files[at].storedSize) continue;
      if (where[at] == AttachmentStore::Located::Verdict::notThere) ++out.absent;
      if (where[at] == AttachmentStore::Located::Verdict::refused) ++out.refused;
      continue;
    }
    if (*verdict == FileVerdict::held)
      ++out.held;
    else if (*verdict == FileVerdict::unverified)
      ++out.unverified;
    else
      ++out.differing;
  }
  return out;
}

}  // namespace tessaly::ContentComparison
