#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "ingest/LiveDatabaseCopy.h"
#include "store/DatabaseFiles.h"

namespace tessaly {

// The private copies (LiveDatabaseCopy) of the Messages databases that an
// archiving run reads, kept until it lets them go: the read of a source,
// the decision again of what the filter rules kept out of it and the look
// into its coverage windows then share one copy of a database that is being
// written, rather than copying the whole file for each. They see the source
// as it was when first copied, as the read saw it.
//
// While a Use of a set is alive on a thread, every reader that opens a
// source as the archiving read does (ChatDBReader, SourceGuidReader) takes
// the copy from that set. The copies go with the set; its Uses must end
// before it does.
class LiveDatabaseCopies {
 public:
  LiveDatabaseCopies() = default;
  LiveDatabaseCopies(const LiveDatabaseCopies&) = delete;
  LiveDatabaseCopies& operator=(const LiveDatabaseCopies&) = delete;

  // Makes `copies` the set of this thread's reads until it ends.
  class Use {
   public:
    explicit Use(LiveDatabaseCopies& copies);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    LiveDatabaseCopies* outer_;
  };

  // The copy to read `database` from: the one this thread's set keeps of
  // it; else, when the database needs one (LiveDatabaseCopy::isNeeded), a
  // new one in the temporary folder, kept by the set if there is one. None
  // when the database is read in place. Throws what taking a copy throws.
  static std::shared_ptr<const LiveDatabaseCopy> toRead(const DatabaseFiles& database);

  // Whether the set holds any copy.
  bool holdsAny();
  // Lets go of the copies of every database but those of `stillRead`.
  void keepOnly(const std::vector<DatabaseFiles>& stillRead);

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // database, log, journal
  static Key keyOf(const DatabaseFiles& database);
  std::mutex lock_;
  std::map<Key, std::shared_ptr<const LiveDatabaseCopy>> copies_;
};

}  // namespace tessaly
