#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ingest/AttachmentStore.h"
#include "records/CoverageReport.h"
#include "records/Source.h"
#include "records/VorpAttachment.h"
#include "store/VorpStore.h"

namespace tessaly {

// The attachment step of one owner's persisting run: the files that the
// merged attachment rows name are copied from the sources into the owner's
// attachment store, their hashes recorded on the rows, the manifest saved,
// and a sample of the objects verified and repaired from the sources.
// Bytes come before names: an object is durable before the manifest that
// lists it is saved, so a killed run never leaves a manifest naming an
// object that is not on the disk.
class AttachmentCopy {
 public:
  explicit AttachmentCopy(AttachmentStore store);
  ~AttachmentCopy();
  AttachmentCopy(const AttachmentCopy&) = delete;
  AttachmentCopy& operator=(const AttachmentCopy&) = delete;

  // An attachment row the merge took, to copy once the merge is committed.
  void add(VorpAttachment row, std::string sourceID);

  // The computer whose run this is (empty: none told). A file waited for
  // because another computer's sources named it (one still downloading
  // there) is looked for and stored, but is not counted as this run's.
  void countFor(std::string machineID);

  // Loads the manifest for writing (one lost or unreadable is started
  // afresh, with a note in `problems`) and removes what a killed copy or
  // manifest save left. Needs no store: it runs beside the merge's index
  // rebuild and counts.
  void openManifest(std::vector<std::string>& problems);

  // Reads which attachment files the archive waits for, on the store's
  // connection (a failure is said by run(), and nothing is looked for; a
  // damaged list as damage of the archive).
  void readAwaited(VorpStore& store, const std::string& owner);

  // Looks in the sources for every file the archive waits for that no row
  // of this run names (readAwaited()): a stat in each source, and a lookup
  // in each backup's index, for a file that is not there. A long list is
  // shared among a few threads. Needs no store: it runs beside
  // openManifest() and the merge's index rebuild and counts. Stopped, it
  // leaves run() to throw RunContext::cancelled().
  void lookForFiles(const std::vector<Source>& sources, const std::function<bool()>& stopRequested);
  // readAwaited() and lookForFiles() in one, over connections of their own
  // to the archive at `storePath` (beside the store's writer, in a
  // write-ahead log): each thread reads its part of the list and looks for
  // those files. A list that cannot be read is said by run(), as with
  // readAwaited(); a failure of the look itself is thrown, as by
  // lookForFiles().
  void readAwaitedAndLook(const std::string& storePath, const std::string& owner, const std::vector<Source>& sources,
                          const std::function<bool()>& stopRequested);

  // Copies every row's file, and every file the archive still waits for
  // that has appeared since (what lookForFiles() found; run() reads and
  // looks itself when they were not called), records the hashes on the rows
  // and which files are still not on disk, saves the manifest, verifies a
  // sample (`verifySampleLimit`) and repairs what it can, adding counts and
  // sentences to `report`. A file waited for is looked for at every path a
  // source's row recorded for it, in every source. A file is whole when it
  // is as long as recorded, or when its own source's row says its transfer
  // finished (never another source's; with no size recorded, when that row
  // does not say it is unfinished) and no copy found, nor the one kept
  // before, is longer: a whole one is stored wherever it is found, one of
  // the recorded size first. When no source holds it whole, the longest file
  // is stored and its row points at it, but the archive waits for the whole
  // file still (a shorter copy kept before is never given up for a still
  // shorter one); a path the containment rules refuse is said once and not
  // waited for. Files waited for that no row of this run names are counted,
  // once stored, in the entry of the source that held them. A source any of whose
  // files was there but could not be stored, or whose rows' hashes could
  // not be recorded, is put in `held`: its watermark stays. Stopped between
  // two files, it lists the objects copied so far and throws
  // RunContext::cancelled().
  void run(VorpStore& store, const std::string& owner, const std::vector<Source>& sources,
           std::optional<int64_t> verifySampleLimit, const std::function<bool()>& stopRequested, CoverageReport& report,
           std::set<std::string>& held);

 private:
  // Links this run's rows of one attachment, first to last; the last row
  // of each attachment, by guid.
  std::unordered_map<std::string_view, size_t> linkRowsOfSame();
  // Why the list could not be read, said by run(); damage names the archive
  // and how to check it. Whatever was read of it is dropped.
  void awaitedUnread(const std::string& owner, const std::string& storePath, const std::string& why, bool damaged);
  // Each of `parts` parts of the list on a thread of its own (the first on
  // this one): `readPart` hands over each file of its part, which is looked
  // for at once.
  void lookAtParts(
      const std::vector<Source>& sources, const std::function<bool()>& stopRequested, size_t parts,
      const std::function<void(size_t part, const std::function<void(VorpStore::AwaitedAttachment&&)>& each)>&
          readPart);

  struct Item {
    VorpAttachment row;
    std::string sourceID;  // the source whose stream gave it
  };
  struct Wanted;
  struct Copied {
    // Attachments stored whole: guid, hash.
    std::vector<std::pair<std::string, std::string>> hashes;
    // What the archive waits for from now on: this run's attachments not
    // stored whole, and those waited for already whose state changed.
    std::vector<VorpStore::AwaitedAttachment> awaited;
    int64_t waiting = 0;       // not on disk (yet)
    int64_t beingWritten = 0;  // shorter than recorded, transfer not finished
    int64_t missing = 0;
    int64_t notStored = 0;
    std::vector<std::pair<std::string, std::string>> refused;  // guid, recorded path
    // Files waited for that no row of this run names, stored now: by the
    // source whose row named them.
    std::map<std::string, int64_t> storedFor;
    bool stopped = false;
  };

  // What the copy wants of the attachment of this run's row `first` (the
  // first of its rows) and of all its rows.
  Wanted rowsOf(size_t first) const;
  // Reads the rows of the files waited for that were found (their names and
  // recorded sizes) or that were being written (what they point at), and asks
  // the sources whether the transfer of a file found shorter than recorded
  // has finished since.
  void describeWaitedFor(VorpStore& store, const std::vector<Source>& sources);
  Copied copyObjects(const std::string& owner, const std::vector<Source>& sources,
                     const std::function<bool()>& stopRequested, CoverageReport& report, std::set<std::string>& held);
  // Stores the best file found for one attachment and notes the outcome.
  void storeOne(Wanted& wanted, const std::string& owner, const std::vector<Source>& sources,
                AttachmentStore::Batch& batch, Copied& copied, CoverageReport& report, std::set<std::string>& held);
  void recordHashes(VorpStore& store, const Copied& copied, const std::string& owner, CoverageReport& report,
                    std::set<std::string>& held);
  void saveManifestIfChanged();
  // The size of a stored object, from the manifest or else the disk; 0 when
  // unknown.
  int64_t storedSize(const std::optional<std::string>& hash) const;
  void verifyAndRepair(VorpStore& store, const std::vector<Source>& sources,
                       std::optional<int64_t> verifySampleLimit, CoverageReport& report);

  AttachmentStore store_;
  std::vector<Item> items_;
  // What readAwaited() read, and why it could not.
  bool awaitedRead_ = false;
  std::vector<VorpStore::AwaitedAttachment> awaitedList_;  // as readAwaited() read it
  // Of the files waited for that lookForFiles() looked for, those it keeps:
  // the ones this run's rows name and the ones whose record may change, in
  // parts (each stays where it is); and how many others are still not
  // anywhere.
  std::vector<std::deque<VorpStore::AwaitedAttachment>> awaited_;
  int64_t awaitedUnchanged_ = 0;
  std::string machineID_;  // countFor()
  // Whether a file waited for is this computer's to count.
  bool counted(const VorpStore::AwaitedAttachment& a) const;
  std::optional<std::string> awaitedUnread_;
  bool awaitedDamaged_ = false;  // unread because the archive's pages are damaged
  // What lookForFiles() found: for each row, the next row of the same
  // attachment (items_.size() for none) and whether an earlier row names it;
  // the files waited for that this run's rows name; and the others, each
  // looked for (pointing into awaited_).
  bool looked_ = false;
  bool lookStopped_ = false;
  std::vector<size_t> nextOfSame_;
  std::vector<bool> laterOfSame_;
  std::map<std::string_view, const VorpStore::AwaitedAttachment*> awaitedReadNow_;
  std::vector<Wanted> waitedFor_;
  // The archive's rows of files waited for that were found or are being
  // written, by guid (describeWaitedFor()).
  std::map<std::string, VorpStore::AttachmentRef> archived_;
  AttachmentStore::BackupIndexes indexes_;
  AttachmentStore::Manifest manifest_;
  // The manifest as read from the disk; empty when it was started afresh.
  AttachmentStore::Manifest loaded_;
  bool startedAfresh_ = false;
};

}  // namespace tessaly
