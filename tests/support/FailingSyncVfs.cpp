/*
 * Puts a layer between SQLite and its default file layer that can fail or kill at chosen moments.
 * The constructor registers a copy of the default layer with its own open(), which gives each file
 * a method table that forwards to the real file placed behind the wrapper's. Reads, writes,
 * truncations and syncs first consult the owner's switches, and just for files marked as watched
 * when they were opened. The switches and counters are atomics, so a test can set them while
 * connections on other threads work.
 */
#include "support/FailingSyncVfs.h"

#include <unistd.h>

#include <stdexcept>

namespace tessaly::test {

// The wrapper's file: its own methods first, the base layer's file after it.
struct FailingSyncVfs::File {
  // Must stay the first member: SQLite sees just a sqlite3_file*, and the casts back to File rely
  // on both having the same address.
  sqlite3_file base;  // pMethods: the wrapper's
  FailingSyncVfs* owner;
  bool watched;
  sqlite3_io_methods methods;
  // The memory right after this struct, which szOsFile made SQLite allocate for the base layer.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

namespace {

// A template because File is private to FailingSyncVfs: the lambdas inside open() may name it,
// this free function may not.
template <typename Wrapper>
sqlite3_file* realOf(sqlite3_file* f) {
  return reinterpret_cast<Wrapper*>(f)->real();
}

}  // namespace

FailingSyncVfs::FailingSyncVfs(std::string nameHolds) : nameHolds_(std::move(nameHolds)) {
  base_ = sqlite3_vfs_find(nullptr);
  if (base_ == nullptr) throw std::runtime_error("no default SQLite file layer");
  vfs_ = *base_;
  vfs_.zName = "failing-sync";
  vfs_.pAppData = this;
  // SQLite allocates this many bytes for each file it opens, so both layers' parts must fit.
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
  vfs_.xOpen = &FailingSyncVfs::open;
  vfs_.pNext = nullptr;
  if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) throw std::runtime_error("could not register the file layer");
}

FailingSyncVfs::~FailingSyncVfs() {
  // The base layer is made the default again, so connections opened afterwards bypass the wrapper.
  sqlite3_vfs_unregister(&vfs_);
  sqlite3_vfs_register(base_, 1);
}

int FailingSyncVfs::sync(sqlite3_file* file, int flags) {
  auto* f = reinterpret_cast<File*>(file);
  FailingSyncVfs& self = *f->owner;
  // The low four bits hold the kind of sync; SQLITE_SYNC_DATAONLY (0x10) may be added to it. So
  // 0x13 still counts as a full sync (3).
  if (f->watched && (self.everySync_ || (flags & 0x0F) == SQLITE_SYNC_FULL)) {
    const int n = self.syncs_++;
    if (self.armed_ || n == self.failSyncAt_) {
      self.failures_ += 1;
      return SQLITE_IOERR_FSYNC;
    }
  }
  return f->real()->pMethods->xSync(f->real(), flags);
}

int FailingSyncVfs::change(sqlite3_file* file) {
  auto* f = reinterpret_cast<File*>(file);
  if (!f->watched) return SQLITE_OK;
  FailingSyncVfs& self = *f->owner;
  // One counter serves both the kill and the failures, and setting either one restarts it.
  const int n = self.changes_++;
  if (n == self.killAt_) ::_exit(killedStatus);
  // failChangesFrom(2, 3) lets changes 0 and 1 through, fails 2, 3 and 4, and lets 5 through
  // again.
  if (self.failFrom_ >= 0 && n >= self.failFrom_ && (self.failCount_ < 0 || n < self.failFrom_ + self.failCount_))
    return SQLITE_FULL;
  return SQLITE_OK;
}

int FailingSyncVfs::open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* self = static_cast<FailingSyncVfs*>(vfs->pAppData);
  auto* f = reinterpret_cast<File*>(file);
  // SQLite calls xClose on a file whose pMethods is set, even after a failed open, so it stays
  // null until the wrapper is complete.
  f->base.pMethods = nullptr;
  const int rc = self->base_->xOpen(self->base_, name, f->real(), flags, outFlags);
  if (rc != SQLITE_OK || f->real()->pMethods == nullptr) return rc;
  f->owner = self;
  // The text may stand anywhere in the path: with "store.db", the files store.db-wal and
  // store.db-journal are watched too. SQLite passes a null name for temporary files, which are
  // never watched.
  f->watched = name != nullptr && std::string(name).find(self->nameHolds_) != std::string::npos;
  // Every method passes the base layer's file on, but for the sync.
  const sqlite3_io_methods* real = f->real()->pMethods;
  sqlite3_io_methods& m = f->methods;
  // Copying keeps the base's iVersion, which tells SQLite which of the later methods it may call.
  m = *real;
  m.xClose = [](sqlite3_file* p) {
    sqlite3_file* r = realOf<File>(p);
    return r->pMethods->xClose(r);
  };
  m.xRead = [](sqlite3_file* p, void* buf, int n, sqlite3_int64 at) {
    auto* f = reinterpret_cast<File*>(p);
    if (f->watched && f->owner->failReads_) return SQLITE_IOERR_READ;
    sqlite3_file* r = realOf<File>(p);
    return r->pMethods->xRead(r, buf, n, at);
  };
  m.xWrite = [](sqlite3_file* p, const void* buf, int n, sqlite3_int64 at) {
    if (const int rc = change(p); rc != SQLITE_OK) return rc;
    sqlite3_file* r = realOf<File>(p);
    return r->pMethods->xWrite(r, buf, n, at);
  };
  m.xTruncate = [](sqlite3_file* p, sqlite3_int64 size) {
    if (const int rc = change(p); rc != SQLITE_OK) return rc;
    sqlite3_file* r = realOf<File>(p);
    return r->pMethods->xTruncate(r, size);
  };
  m.xSync = &FailingSyncVfs::sync;
  m.xFileSize = [](sqlite3_file* p, sqlite3_int64* size) {
    sqlite3_file* r = realOf<File>(p);
    return r->pMethods->xFileSize(r, size);
  };
  m.xLock = [](sqlite3_file* p, int level) {
    sqlite3_file* r = realOf<File>(p);
    return r->pMethods->xLock(r, level);
  };
  m.xUnlock = [](sqlite3_file* p, int level) {
    sqlite3_file* r = realOf<File>(p);
    return r->pMethods->xUnlock(r, level);
  };
  m.xCheckReservedLock = [](sqlite3_file* p, int* out) {
    sqlite3_file* r = realOf<File>(p);
    return r->pMethods->xCheckReservedLock(r, out);
  };
  m.xFileControl = [](sqlite3_file* p, int op, void* arg) {
    sqlite3_file* r = realOf<File>(p);
    return r->pMethods->xFileControl(r, op, arg);
  };
  m.xSectorSize = [](sqlite3_file* p) {
    sqlite3_file* r = realOf<File>(p);
    return r->pMethods->xSectorSize(r);
  };
  m.xDeviceCharacteristics = [](sqlite3_file* p) {
    sqlite3_file* r = realOf<File>(p);
    return r->pMethods->xDeviceCharacteristics(r);
  };
  // Version 2 adds the shared memory that WAL mode uses, version 3 memory-mapped pages. The base's
  // own functions must not be left in place there, as they would take the wrapper's file for their
  // own.
  if (real->iVersion >= 2) {
    m.xShmMap = [](sqlite3_file* p, int page, int size, int extend, void volatile** out) {
      sqlite3_file* r = realOf<File>(p);
      return r->pMethods->xShmMap(r, page, size, extend, out);
    };
    m.xShmLock = [](sqlite3_file* p, int offset, int n, int flags) {
      sqlite3_file* r = realOf<File>(p);
      return r->pMethods->xShmLock(r, offset, n, flags);
    };
    m.xShmBarrier = [](sqlite3_file* p) {
      sqlite3_file* r = realOf<File>(p);
      r->pMethods->xShmBarrier(r);
    };
    m.xShmUnmap = [](sqlite3_file* p, int deleteFlag) {
      sqlite3_file* r = realOf<File>(p);
      return r->pMethods->xShmUnmap(r, deleteFlag);
    };
  }
  if (real->iVersion >= 3) {
    m.xFetch = [](sqlite3_file* p, sqlite3_int64 at, int n, void** out) {
      sqlite3_file* r = realOf<File>(p);
      return r->pMethods->xFetch(r, at, n, out);
    };
    m.xUnfetch = [](sqlite3_file* p, sqlite3_int64 at, void* page) {
      sqlite3_file* r = realOf<File>(p);
      return r->pMethods->xUnfetch(r, at, page);
    };
  }
  f->base.pMethods = &f->methods;
  return rc;
}

}  // namespace tessaly::test
