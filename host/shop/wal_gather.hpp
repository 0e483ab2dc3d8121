// Gathered writes of the write-ahead journal. SQLite writes a frame at a time: a 24-byte header
// and a page, two system calls for every 4 KiB page. A large write (a whole replacement's
// document) spills thousands of pages to the journal before its commit, so its time went to
// system calls. The VFS here (a thin layer over the platform's own) lets a writer gather the
// journal's writes of a stretch of work into runs of up to 120 KiB, written as one call each.
//
// Only while a WalGathering lives on the thread, and only the journal's appends of that thread:
// every other call on the journal file (a read of a range still gathered, a write elsewhere, a
// sync, a size, a truncation, its close) writes what is gathered first, so SQLite sees the file
// as it wrote it, and the commit's sync covers every byte as before. The gathering ends before
// the commit: nothing another connection can see is ever held back.
// Internal to the store.
#pragma once

struct sqlite3;

namespace gs::store {

// The VFS's name, registered on the first call (nullptr when SQLite has no default VFS).
const char* walGatherVfs();

class WalGathering {
 public:
  // Gathers this thread's appends to `db`'s journal until finish() or the end of the object.
  explicit WalGathering(sqlite3* db);
  // Writes what is gathered (when finish() was not called: an error is then ignored, since the
  // transaction is being rolled back).
  ~WalGathering();
  WalGathering(const WalGathering&) = delete;
  WalGathering& operator=(const WalGathering&) = delete;

  // Ends the gathering and writes what is gathered: SQLITE_OK, or the write's error.
  int finish();

 private:
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace gs::store
