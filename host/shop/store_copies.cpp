// The Store's copies of the whole shop: written to a database file of its own from one snapshot
// (SQLite's online backup), checked, and taken back as the shop in one step.
#include "shop/store_rows.hpp"
#include "shop/store.hpp"

#include "json/json_scan.hpp"

#include <algorithm>

namespace gs::store {namespace {

// The live records of each list, read in the connection's current transaction. A shop kept as
// the text of its last whole replacement is counted from that text, read in pieces: the copy and
// its check run beside the next replacement, which holds its own document in memory.
Counts countLists(sqlite3* db) {
  if (readShop(db).form == kText) {
    if (!Stmt(db, "SELECT 1 FROM document WHERE id = 1").step()) return Counts{};
    Blob text(db, "document", "text", 1, false);
    json::ArrayCounts counts;
    std::string piece;
    for (int64_t at = 0, size = text.size(); at < size; at += static_cast<int64_t>(piece.size())) {
      piece.resize(static_cast<std::size_t>(std::min<int64_t>(size - at, 1 << 16)));
      text.read(piece, at);
      counts.feed(piece);
    }
    return counts.take();
  }
  Counts counts;
  Stmt q(db,
         "SELECT m.name, (SELECT COUNT(*) FROM records r WHERE r.member = m.pos AND r.body IS NOT NULL)"
         " FROM members m WHERE m.list ORDER BY m.pos");
  while (q.step()) counts[std::string(q.text(0))] = static_cast<std::uint64_t>(q.integer(1));
  return counts;
}

sqlite3* openFile(const platform::Path& file, int flags, const char* vfs) {
  sqlite3* db = nullptr;
  const std::u8string path = file.u8string();
  int rc = sqlite3_open_v2(reinterpret_cast<const char*>(path.c_str()), &db, flags | SQLITE_OPEN_EXRESCODE, vfs);
  if (rc != SQLITE_OK) {
    std::string what = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw DbError(rc, what);
  }
  sqlite3_busy_timeout(db, 10000);
  return db;
}

struct Closing {
  sqlite3* db = nullptr;
  ~Closing() { sqlite3_close_v2(db); }
};

// Copies every page of `from` into `to` in one step (SQLite's online backup).
void copyPages(sqlite3* to, sqlite3* from) {
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) fail(to, sqlite3_extended_errcode(to));
  const int rc = sqlite3_backup_step(b, -1);
  const int finished = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw DbError(rc, sqlite3_errmsg(to));
  if (finished != SQLITE_OK) fail(to, finished);
}

}  // namespace

Held::Held(std::unique_ptr<Snapshot> snap, std::string vfs, std::uint64_t bytes)
    : snap_(std::move(snap)), vfs_(std::move(vfs)), bytes_(bytes) {}
Held::~Held() = default;

Outcome Store::hold(std::unique_ptr<Held>& held) {
  std::string error;
  sqlite3* source = openConnection(error);
  if (!source) return Outcome{Status::failed, revision_.load(), error};
  try {
    auto snap = std::make_unique<Snapshot>(source);
    const auto revision = static_cast<std::uint64_t>(snap->shop.revision);
    if (snap->shop.form == kNothing) return Outcome{Status::notFound, revision};
    std::uint64_t bytes = 0;
    {
      Stmt pages(snap->db(), "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size");
      if (pages.step()) bytes = static_cast<std::uint64_t>(pages.integer(0));
    }
    held = std::make_unique<Held>(std::move(snap), options_.vfs, bytes);
    return Outcome{Status::ok, revision};
  } catch (const DbError& e) {
    return Outcome{Status::failed, revision_.load(), e.what()};
  }
}

Outcome Store::copyTo(const platform::Path& file, Counts& counts) {
  std::unique_ptr<Held> held;
  Outcome out = hold(held);
  return out.status == Status::ok ? copyTo(*held, file, counts) : out;
}

Outcome Store::copyTo(Held& held, const platform::Path& file, Counts& counts) {
  Snapshot& snap = held.snapshot();
  const auto revision = static_cast<std::uint64_t>(snap.shop.revision);
  try {
    counts = countLists(snap.db());
    const char* vfs = held.vfs().empty() ? nullptr : held.vfs().c_str();
    {
      // A new file, removed unless the whole copy is written and checked: its pages go without a
      // journal and without a sync of their own.
      Closing copy{openFile(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs)};
      exec(copy.db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
      copyPages(copy.db, snap.db());
    }
    // The pages carry the shop's journal mode (WAL): a copy stands alone, one file. Its change is
    // a synced commit, which puts every page of the copy on the disk.
    Closing copy{openFile(file, SQLITE_OPEN_READWRITE, vfs)};
    exec(copy.db, "PRAGMA synchronous=FULL");
    Stmt(copy.db, "PRAGMA journal_mode=DELETE").step();
    return Outcome{Status::ok, revision};
  } catch (const DbError& e) {
    Outcome out = storageFailure(e, file, "write");
    out.revision = revision;
    return out;
  }
}

Outcome Store::takeFrom(const platform::Path& file) {
  std::lock_guard<std::mutex> hold(writer_);
  if (readOnly()) return refusal();
  try {
    Closing source{openFile(file, SQLITE_OPEN_READONLY, nullptr)};
    if (userVersion(source.db) > kFormat) {
      return Outcome{Status::failed, revision_.load(), "open " + file.string() + ": written by a newer version of this program"};
    }
    exec(source.db, "BEGIN");
    readShop(source.db);  // a shop's database, not any file
    exec(source.db, "COMMIT");
    const int64_t next = static_cast<int64_t>(revision_.load()) + 1;
    copyPages(db_, source.db);
    Transaction t(db_);
    Shop s = readShop(db_);
    s.revision = s.replaced = next;
    s.stage.reset();
    s.stagePart = 0;
    writeShop(db_, s);
    exec(db_, "DELETE FROM staged_members; DELETE FROM staged_records");
    clearFigures(db_, next);
    t.commit();
    revision_ = static_cast<std::uint64_t>(next);
    stage_ = Stage{};
    reclaim(db_);
    truncateJournal(db_);
    return Outcome{Status::ok, revision_.load()};
  } catch (const DbError& e) {
    return writeFailed(e);
  }
}

bool Store::checkCopy(const platform::Path& file, Counts& counts, std::string& error, bool integrity) {
  try {
    Closing copy{openFile(file, SQLITE_OPEN_READONLY, nullptr)};
    // Read through the page cache, not a mapping: the check runs after the reply, and a mapping of
    // the whole copy would count in the host's memory for as long as the check reads it.
    if (userVersion(copy.db) > kFormat) {
      error = "written by a newer version of this program";
      return false;
    }
    if (integrity) {
      Stmt q(copy.db, "PRAGMA integrity_check(1)");
      const std::string verdict = q.step() ? std::string(q.text(0)) : "no answer";
      if (verdict != "ok") {
        error = "integrity_check: " + verdict;
        return false;
      }
    }
    exec(copy.db, "BEGIN");
    counts = countLists(copy.db);
    exec(copy.db, "COMMIT");
    return true;
  } catch (const DbError& e) {
    error = e.what();
    return false;
  }
}

}  // namespace gs::store
