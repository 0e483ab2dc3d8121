/*
 * Wraps the platform's VFS so that, while a WalGathering lives on this thread, consecutive appends
 * to a WAL file are held in memory and written as runs of up to kRun bytes, one call each. Each
 * opened file is our File header followed, in the same allocation, by the platform's file, to
 * which every method forwards. A read overlapping the run, and every truncate, sync, size query,
 * unlock, file control, fetch or close, writes the run first, so the platform's file never falls
 * behind what SQLite appended. WalGathering::finish clears the flag and writes out the
 * connection's journal run.
 */
#include "shop/wal_gather.hpp"

#include <sqlite3.h>

#include <cstring>
#include <new>
#include <vector>

namespace gs::store {
namespace {

// A run's most bytes: SQLite's Unix file writes at most 128 KiB - 1 in one call.
constexpr std::size_t kRun = 120 << 10;

// Whether this thread's journal appends are gathered now.
thread_local bool gathering = false;

// Set by registered(); xOpen opens every real file through it.
sqlite3_vfs* base = nullptr;  // the platform's VFS under this one

// Our file, followed in the same allocation by the platform's.
struct File {
  // SQLite hands back the address of this member, the start of File, so self() casts it back.
  sqlite3_file file;  // first: SQLite sees this
  sqlite3_file* real;
  // Opened with SQLITE_OPEN_WAL: only these files gather appends.
  bool journal;
  std::vector<char> run;  // appends not yet written, from `at`
  // File offset of the run's first byte: the run covers [at, at + run.size()).
  sqlite3_int64 at = 0;
};
// File's size rounded up to a multiple of 16, so the platform's file after it is aligned: a size
// of 72 gives 80.
constexpr std::size_t kHead = (sizeof(File) + 15) / 16 * 16;

File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
const sqlite3_io_methods& real(File* f) { return *f->real->pMethods; }

// Writes what is gathered.
int flush(File* f) {
  if (f->run.empty()) return SQLITE_OK;
  const int rc = real(f).xWrite(f->real, f->run.data(), static_cast<int>(f->run.size()), f->at);
  f->run.clear();
  // Outside a gathering, the run's reserved 120 KiB is released by swapping with an empty vector.
  if (!gathering) std::vector<char>().swap(f->run);
  return rc;
}

int xClose(sqlite3_file* file) {
  File* f = self(file);
  flush(f);
  const int rc = real(f).xClose(f->real);
  f->~File();
  return rc;
}

int xRead(sqlite3_file* file, void* out, int n, sqlite3_int64 at) {
  File* f = self(file);
  // A run at 4096 of 8192 bytes covers [4096, 12288): a read of 1000 bytes at 12000 overlaps and
  // flushes first; one at 12288 does not.
  if (!f->run.empty() && at < f->at + static_cast<sqlite3_int64>(f->run.size()) && at + n > f->at) {
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  return real(f).xRead(f->real, out, n, at);
}

int xWrite(sqlite3_file* file, const void* data, int n, sqlite3_int64 at) {
  File* f = self(file);
  if (f->journal && gathering) {
    const auto* bytes = static_cast<const char*>(data);
    // Joined only when it continues the run exactly and the run stays within kRun: a run at 0 of
    // 4120 bytes takes a write of 4096 at 4120.
    if (!f->run.empty() && at == f->at + static_cast<sqlite3_int64>(f->run.size()) && f->run.size() + n <= kRun) {
      f->run.insert(f->run.end(), bytes, bytes + n);
      return SQLITE_OK;
    }
    // Otherwise the old run is written and this write starts a new one, unless it alone reaches
    // kRun, in which case it is written directly below.
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
    if (static_cast<std::size_t>(n) < kRun) {
      f->run.reserve(kRun);
      f->run.assign(bytes, bytes + n);
      f->at = at;
      return SQLITE_OK;
    }
  } else if (int rc = flush(f); rc != SQLITE_OK) {
    return rc;
  }
  return real(f).xWrite(f->real, data, n, at);
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = self(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xTruncate(f->real, size);
}

int xSync(sqlite3_file* file, int flags) {
  File* f = self(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xSync(f->real, flags);
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
  File* f = self(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xFileSize(f->real, size);
}

int xLock(sqlite3_file* file, int lock) { return real(self(file)).xLock(self(file)->real, lock); }
// The run is written before the lock is given up, so another connection never reads a WAL without
// it.
int xUnlock(sqlite3_file* file, int lock) {
  File* f = self(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xUnlock(f->real, lock);
}
int xCheckReservedLock(sqlite3_file* file, int* out) {
  return real(self(file)).xCheckReservedLock(self(file)->real, out);
}
int xFileControl(sqlite3_file* file, int op, void* arg) {
  File* f = self(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xFileControl(f->real, op, arg);
}
int xSectorSize(sqlite3_file* file) { return real(self(file)).xSectorSize(self(file)->real); }
int xDeviceCharacteristics(sqlite3_file* file) {
  return real(self(file)).xDeviceCharacteristics(self(file)->real);
}
int xShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return real(self(file)).xShmMap(self(file)->real, page, size, extend, out);
}
int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return real(self(file)).xShmLock(self(file)->real, offset, n, flags);
}
void xShmBarrier(sqlite3_file* file) { real(self(file)).xShmBarrier(self(file)->real); }
int xShmUnmap(sqlite3_file* file, int deleteFlag) { return real(self(file)).xShmUnmap(self(file)->real, deleteFlag); }
int xFetch(sqlite3_file* file, sqlite3_int64 at, int n, void** out) {
  File* f = self(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return real(f).xFetch(f->real, at, n, out);
}
int xUnfetch(sqlite3_file* file, sqlite3_int64 at, void* p) { return real(self(file)).xUnfetch(self(file)->real, at, p); }

// One table per version of the platform's methods, so SQLite never calls one it lacks.
sqlite3_io_methods methodsFor(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = xClose;
  m.xRead = xRead;
  m.xWrite = xWrite;
  m.xTruncate = xTruncate;
  m.xSync = xSync;
  m.xFileSize = xFileSize;
  m.xLock = xLock;
  m.xUnlock = xUnlock;
  m.xCheckReservedLock = xCheckReservedLock;
  m.xFileControl = xFileControl;
  m.xSectorSize = xSectorSize;
  m.xDeviceCharacteristics = xDeviceCharacteristics;
  // Slots a version lacks stay null.
  if (version >= 2) {
    m.xShmMap = xShmMap;
    m.xShmLock = xShmLock;
    m.xShmBarrier = xShmBarrier;
    m.xShmUnmap = xShmUnmap;
  }
  if (version >= 3) {
    m.xFetch = xFetch;
    m.xUnfetch = xUnfetch;
  }
  return m;
}
const sqlite3_io_methods kMethods[] = {methodsFor(1), methodsFor(2), methodsFor(3)};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  // Built in SQLite's allocation; destroyed by xClose, or just below when the open fails.
  File* f = new (file) File{};
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kHead);
  f->journal = (flags & SQLITE_OPEN_WAL) != 0;
  const int rc = base->xOpen(base, name, f->real, flags, outFlags);
  // The failed open leaves pMethods null, and SQLite then calls no method on the file.
  if (!f->real->pMethods) {
    f->~File();
    file->pMethods = nullptr;
    return rc;
  }
  const int version = f->real->pMethods->iVersion;
  // Clamped to 1..3: a platform file of version 4 gets the version-3 table.
  file->pMethods = &kMethods[(version < 1 ? 1 : version > 3 ? 3 : version) - 1];
  return rc;
}

sqlite3_vfs* registered() {
  base = sqlite3_vfs_find(nullptr);
  if (!base) return nullptr;
  // A copy of the platform's VFS, changed only in name, file size and xOpen; registered without
  // becoming the default.
  static sqlite3_vfs vfs = *base;
  vfs.zName = "gs-wal-gather";
  vfs.szOsFile = static_cast<int>(kHead) + base->szOsFile;
  vfs.xOpen = xOpen;
  vfs.pNext = nullptr;
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  return &vfs;
}

}  // namespace

const char* walGatherVfs() {
  // Registered once; nullptr when registration failed.
  static sqlite3_vfs* vfs = registered();
  return vfs ? vfs->zName : nullptr;
}

// The flag is thread_local: only writes made on this thread are gathered.
WalGathering::WalGathering(sqlite3* db) : db_(db) { gathering = true; }

WalGathering::~WalGathering() {
  if (!done_) finish();
}

int WalGathering::finish() {
  done_ = true;
  gathering = false;
  sqlite3_file* journal = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) != SQLITE_OK || !journal) return SQLITE_OK;
  // Only a journal opened through this VFS has our layout, so self() applies just when its methods
  // are one of our tables.
  for (const auto& m : kMethods)
    if (journal->pMethods == &m) return flush(self(journal));
  return SQLITE_OK;
}

}  // namespace gs::store
