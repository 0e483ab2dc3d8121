// The fixture of the shop store's tests: a store on a temporary data directory, opened through
// a SQLite VFS that wraps the platform's own and fails writes on demand (`gFault`), or spoils the
// pages of the snapshot copies it writes (`gSpoilCopies`).
#pragma once

#include "shop/batch_wire.hpp"
#include "shop/store.hpp"
#include "test_client.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace gs::test {

using gs::store::Store;


// --- A VFS that fails writes on demand ---------------------------------------------------

inline std::atomic<int> gFault{SQLITE_OK};  // the error every write, sync and truncate returns
// Every page but the first of a snapshot copy (a file under backups/ whose name starts with
// ".shop-") is written as junk: the copy is made, and fails its check.
inline std::atomic<bool> gSpoilCopies{false};
// With gSpoilCopies: only the copies whose file name holds this text are spoiled (any when null).
inline std::atomic<const char*> gSpoilOnly{nullptr};

struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool copy;  // a snapshot copy being written
};
inline sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

inline int fClose(sqlite3_file* f) { return real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK; }
inline int fRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); }
inline int fWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  if (gFault) return gFault.load();
  if (gSpoilCopies && reinterpret_cast<FaultFile*>(f)->copy && o >= 4096) {
    const std::string junk(static_cast<std::size_t>(n), '\x5a');
    return real(f)->pMethods->xWrite(real(f), junk.data(), n, o);
  }
  return real(f)->pMethods->xWrite(real(f), b, n, o);
}
inline int fTruncate(sqlite3_file* f, sqlite3_int64 n) { return gFault ? gFault.load() : real(f)->pMethods->xTruncate(real(f), n); }
inline int fSync(sqlite3_file* f, int flags) { return gFault ? gFault.load() : real(f)->pMethods->xSync(real(f), flags); }
inline int fSize(sqlite3_file* f, sqlite3_int64* n) { return real(f)->pMethods->xFileSize(real(f), n); }
inline int fLock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
inline int fUnlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
inline int fCheck(sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); }
inline int fControl(sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); }
inline int fSector(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
inline int fDevice(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
inline int fShmMap(sqlite3_file* f, int i, int n, int w, void volatile** p) { return real(f)->pMethods->xShmMap(real(f), i, n, w, p); }
inline int fShmLock(sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); }
inline void fShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
inline int fShmUnmap(sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); }
inline int fFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real(f)->pMethods->xFetch(real(f), o, n, p); }
inline int fUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); }

inline const sqlite3_io_methods kFaultMethods = {3, fClose, fRead, fWrite, fTruncate, fSync, fSize, fLock, fUnlock, fCheck,
                                          fControl, fSector, fDevice, fShmMap, fShmLock, fShmBarrier, fShmUnmap,
                                          fFetch, fUnfetch};
inline sqlite3_vfs gFaultVfs;

inline int fOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  auto* root = static_cast<sqlite3_vfs*>(vfs->pAppData);
  auto* wrapper = reinterpret_cast<FaultFile*>(f);
  wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
  const char* only = gSpoilOnly.load();
  wrapper->copy = name && (flags & SQLITE_OPEN_MAIN_DB) && std::strstr(name, "/backups/.shop-") != nullptr &&
                  (!only || std::strstr(name, only) != nullptr);
  int rc = root->xOpen(root, name, wrapper->real, flags, out);
  wrapper->base.pMethods = rc == SQLITE_OK ? &kFaultMethods : nullptr;
  return rc;
}

inline const char* faultVfs() {
  static const char* name = [] {
    sqlite3_vfs* root = sqlite3_vfs_find(nullptr);
    gFaultVfs = *root;
    gFaultVfs.zName = "fault";
    gFaultVfs.pAppData = root;
    gFaultVfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + root->szOsFile;
    gFaultVfs.xOpen = fOpen;
    sqlite3_vfs_register(&gFaultVfs, 0);
    return "fault";
  }();
  return name;
}

// --- The store -----------------------------------------------------------------------------

inline std::string readAll(gs::store::Reader& reader) {
  std::string all, piece;
  while (reader.next(piece)) all += piece, piece.clear();
  return all;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  void TearDown() override { gFault = SQLITE_OK; }
  void reopen() {
    store.reset();
    std::string error;
    store = Store::open(tmp.path(), error, {faultVfs()});
    ASSERT_TRUE(store) << error;
  }
  std::string document() {
    std::uint64_t revision;
    std::string error;
    auto reader = store->document(revision, error);
    EXPECT_TRUE(reader) << error;
    EXPECT_EQ(revision, store->revision());
    return reader ? readAll(*reader) : "";
  }
  std::string changes(std::uint64_t since) {
    std::string error;
    auto reader = store->changes(since, error);
    EXPECT_TRUE(reader) << error;
    return reader ? readAll(*reader) : "";
  }
  // A batch's text as the endpoint applies it; the outcome's body is the reply it writes.
  // (the body is its to change: a restore part's records are made compact in place of it).
  gs::store::Outcome batch(std::string text) {
    const auto read = gs::store::readChanges(text);
    auto out = gs::store::applyChanges(*store, read, text.data() + (read.text.data() - text.data()));
    out.body = gs::store::replyBody(out);
    return out;
  }

  TempDir tmp;
  std::unique_ptr<Store> store;
};

// A shop with what the page never wrote: an unknown top-level member, unknown record fields,
// white space, elements that are no record, a repeated id, an empty list.
inline const std::string kShop =
    "{ \"version\" : 1, \"settings\":{\"businessName\":\"দোকান\",\"x\":[1]},\n"
    " \"products\":[{\"id\":\"P-1\",\"name\":\"শার্ট\",\"odd\":{\"k\":null}}, \"stray\", {\"id\":\"P-1\",\"name\":\"dup\"},"
    " {\"noid\": true}, 7],\n"
    " \"sales\":[{\"id\":\"S-1\",\"total\":5}, {\"id\":\"S-0\",\"total\":3}],"
    " \"extra\":{\"u\":[1, 2]}, \"expenses\":[] }\n";

}  // namespace gs::test
