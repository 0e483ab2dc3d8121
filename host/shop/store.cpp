// The Store's open (the write side, else read-only, else immutable; the import of state.json),
// and the whole replacement. The rest of the Store is in host/shop/store_*.cpp.
#include "shop/store.hpp"

#include "shop/journal_keeper.hpp"
#include "shop/store_rows.hpp"
#include "shop/wal_gather.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace gs::store {
namespace {


constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS shop(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  revision INTEGER NOT NULL,   -- one step per accepted change
  replaced INTEGER NOT NULL,   -- revision of the last whole replacement
  form INTEGER NOT NULL,       -- 0 nothing stored, 1 the text in `document`, 2 the rows
  stage TEXT,                  -- token of the restore being staged
  stagePart INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS document(id INTEGER PRIMARY KEY CHECK (id = 1), text BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS members(
  pos INTEGER PRIMARY KEY,     -- order in the document
  name TEXT NOT NULL,          -- decoded
  raw TEXT NOT NULL,           -- the name as written, quotes included
  list INTEGER NOT NULL,       -- 1: an array kept as rows of `records`
  value TEXT,                  -- the raw JSON of a non-list member
  rev INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS members_name ON members(name);
CREATE TABLE IF NOT EXISTS records(
  seq INTEGER PRIMARY KEY,
  member INTEGER NOT NULL,     -- members.pos of its list
  ord INTEGER NOT NULL,        -- order in the list; a new record takes the smallest minus one
  id TEXT,                     -- its string id, when it is an object with one
  keyed INTEGER NOT NULL,      -- 1: the record that changes address by `id` (the first with it)
  body TEXT,                   -- the raw JSON of the element; NULL: removed (a tombstone)
  rev INTEGER NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS records_id ON records(member, id) WHERE keyed;
CREATE INDEX IF NOT EXISTS records_order ON records(member, ord);
CREATE INDEX IF NOT EXISTS records_rev ON records(rev);
CREATE TABLE IF NOT EXISTS staged_members(
  pos INTEGER PRIMARY KEY, name TEXT NOT NULL, raw TEXT NOT NULL, list INTEGER NOT NULL, value TEXT);
CREATE TABLE IF NOT EXISTS staged_records(
  seq INTEGER PRIMARY KEY, member INTEGER NOT NULL, ord INTEGER NOT NULL DEFAULT 0, id TEXT,
  keyed INTEGER NOT NULL, body TEXT, rev INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS pictures(
  seq INTEGER PRIMARY KEY, hash TEXT NOT NULL UNIQUE, type TEXT NOT NULL, bytes BLOB NOT NULL);
)sql";

}  // namespace

// --- Store ---------------------------------------------------------------------------------

platform::Path Store::databaseFile() const { return dir_ / std::string(kDatabaseName); }

namespace {

// The database's path as an SQLite URI with `immutable=1`: read without any lock or journal file,
// for a read-only folder that holds no -wal and -shm.
std::string immutableUri(const platform::Path& file) {
  std::error_code ec;
  platform::Path absolute = std::filesystem::absolute(file, ec);
  const std::u8string path = (ec ? file : absolute).generic_u8string();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  if (path.empty() || path.front() != u8'/') uri += '/';
  for (char8_t c8 : path) {
    const auto c = static_cast<unsigned char>(c8);
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?immutable=1";
}

// A document that could not be read back while it was written (its spool file).
struct UnreadDocument : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The document is read and written a piece at a time of this size.
constexpr std::size_t kDocumentPiece = 1 << 20;

// Writes the document as the one row of `document`: its room made first (a zero-filled blob) and
// the bytes written into its pages in place, a piece at a time as they are read, so neither
// SQLite nor the host ever holds the document whole. The pages go through the connection's
// ordinary page cache (spilled to the journal as they fill it): a cache of the document's size
// would hold a second copy of it.
void writeDocument(sqlite3* db, Pieces& document) {
  const std::uint64_t size = document.size();
  // Both passes spill their pages to the journal a frame at a time: gathered into runs.
  WalGathering gather(db);
  Stmt(db, "INSERT INTO document(id, text) VALUES (1, zeroblob(?))").bind(1, static_cast<int64_t>(size)).run();
  Blob blob(db, "document", "text", 1, true);
  std::string error;
  for (std::uint64_t at = 0; at < size;) {
    const auto piece = document.next(static_cast<std::size_t>(std::min<std::uint64_t>(kDocumentPiece, size - at)), error);
    if (!piece) throw UnreadDocument(error);
    if (piece->empty()) throw UnreadDocument("the document ended after " + std::to_string(at) + " of its " +
                                             std::to_string(size) + " bytes");
    blob.write(*piece, static_cast<int64_t>(at));
    at += piece->size();
  }
  if (const int rc = gather.finish(); rc != SQLITE_OK) throw DbError(rc, sqlite3_errstr(rc));
}

}  // namespace

sqlite3* Store::openConnection(std::string& error) const {
  sqlite3* db = nullptr;
  const std::u8string path = databaseFile().u8string();
  int flags = SQLITE_OPEN_EXRESCODE;
  std::string name = reinterpret_cast<const char*>(path.c_str());
  switch (mode_) {
    case Mode::write: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case Mode::readOnly: flags |= SQLITE_OPEN_READONLY; break;
    case Mode::immutable:
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      name = immutableUri(databaseFile());
      break;
  }
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, options_.vfs.empty() ? walGatherVfs() : options_.vfs.c_str());
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    // journal_size_limit: the -wal file is cut back after a checkpoint instead of keeping the
    // size of the largest transaction (a whole replacement) for ever.
    rc = sqlite3_exec(db,
                      "PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF; PRAGMA trusted_schema=OFF;"
                      " PRAGMA journal_size_limit=4194304",
                      nullptr,
                      nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    error = storageFailure(DbError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), databaseFile(), "open").message;
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}


bool Store::openWriter(std::string& error, bool& fatal) {
  db_ = openConnection(error);
  if (!db_) return false;
  sqlite3* db = db_;
  try {
    const int format = userVersion(db);
    if (format > kFormat) {
      error = "open " + databaseFile().string() + ": written by a newer version of this program";
      fatal = true;
      return false;
    }
    if (sqlite3_db_readonly(db, "main") == 1) throw DbError(SQLITE_READONLY, "attempt to write a readonly database");
    bool ready = false;
    if (format == kFormat) {
      Stmt has(db, "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = 'shop'");
      has.step();
      if (has.integer(0) == 1) {
        exec(db, "BEGIN");
        Stmt row(db, "SELECT COUNT(*) FROM shop");
        row.step();
        ready = row.integer(0) == 1;
        row.reset();
        exec(db, "COMMIT");
      }
    }
    if (ready) {
      // An existing shop: opened without a write, so a full disk still serves it.
      exec(db, "BEGIN");
      revision_ = static_cast<std::uint64_t>(readShop(db).revision);
      exec(db, "COMMIT");
      return true;
    }
    // Incremental auto-vacuum (takes effect only on a new, empty database): the pages that a
    // whole replacement frees go back to the disk, so the file's size tells the shop's size.
    exec(db, "PRAGMA auto_vacuum=INCREMENTAL");
    Stmt(db, "PRAGMA journal_mode=WAL").step();
    Transaction t(db);
    exec(db, kSchema);
    exec(db, ("PRAGMA user_version=" + std::to_string(kFormat)).c_str());
    Stmt has(db, "SELECT COUNT(*) FROM shop");
    has.step();
    if (has.integer(0) == 0) {
      // First start on this data directory: take in the document that earlier versions kept.
      Shop s;
      std::string text;
      std::error_code ec;
      const platform::Path legacy = dir_ / "state.json";
      switch (platform::readWholeFile(legacy, text, ec)) {
        case platform::ReadStatus::ok:
          Stmt(db, "INSERT INTO document(id, text) VALUES (1, ?)").bindBlob(1, text).run();
          s.revision = s.replaced = 1;
          s.form = kText;
          break;
        case platform::ReadStatus::notFound:
          break;
        case platform::ReadStatus::failed:
          error = platform::fileErrorText("read", legacy, ec);
          fatal = true;
          return false;
      }
      writeShop(db, s);
    }
    revision_ = static_cast<std::uint64_t>(readShop(db).revision);
    t.commit();
    return true;
  } catch (const DbError& e) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    refusal_ = storageFailure(e, databaseFile(), "write");
    error = storageFailure(e, databaseFile(), "open").message;
    return false;
  }
}

bool Store::openReader(std::string& error) {
  db_ = openConnection(error);
  if (!db_) return false;
  try {
    if (userVersion(db_) > kFormat) {
      error = "open " + databaseFile().string() + ": written by a newer version of this program";
      return false;
    }
    exec(db_, "BEGIN");
    revision_ = static_cast<std::uint64_t>(readShop(db_).revision);
    exec(db_, "COMMIT");
    return true;
  } catch (const DbError& e) {
    error = storageFailure(e, databaseFile(), "open").message;
    return false;
  }
}

Outcome Store::refusal() const {
  Outcome out = refusal_;
  out.revision = revision_;
  return out;
}

std::unique_ptr<Store> Store::open(const platform::Path& dir, std::string& error, const Options& options) {
  std::unique_ptr<Store> store(new Store(dir, options));
  bool fatal = false;
  std::string writeError;
  if (store->openWriter(writeError, fatal)) {
    // A restore that an earlier run left staged can never be finished: its parts are gone.
    store->dropStagedRestore();
    Store* self = store.get();
    store->keeper_.reset(new JournalKeeper([self] {
      std::string ignored;
      return self->openConnection(ignored);
    }));
    store->keeper_->watch(store->db_);
    return store;
  }
  sqlite3_close_v2(store->db_);
  store->db_ = nullptr;
  if (fatal || !platform::exists(store->databaseFile())) {
    error = writeError;
    return nullptr;
  }
  if (store->refusal_.message.empty()) {
    store->refusal_.status = Status::failed;
    store->refusal_.message = writeError;
  }
  // Served read-only: first with the journal's files as they are, then (a read-only folder
  // without -wal and -shm, where none can be made) as an immutable file.
  for (Mode mode : {Mode::readOnly, Mode::immutable}) {
    store->mode_ = mode;
    std::string readError;
    if (store->openReader(readError)) return store;
    sqlite3_close_v2(store->db_);
    store->db_ = nullptr;
  }
  error = writeError;
  return nullptr;
}

void Store::StopKeeper::operator()(JournalKeeper* keeper) const { delete keeper; }

Store::~Store() {
  keeper_.reset();
  sqlite3_close_v2(db_);
}

Outcome Store::replace(Pieces& document, std::optional<std::uint64_t> base,
                       const std::function<bool()>& beforeCommit) {
  std::lock_guard<std::mutex> hold(writer_);
  if (readOnly()) return refusal();
  try {
    Transaction t(db_);
    Shop s = readShop(db_);
    if (base && *base != static_cast<std::uint64_t>(s.revision)) {
      Outcome out{Status::conflict, static_cast<std::uint64_t>(s.revision)};
      out.conflicts.reload = true;
      return out;
    }
    auto clock = std::chrono::steady_clock::now();
    exec(db_, "DELETE FROM members; DELETE FROM records; DELETE FROM document");
    const double cleared = lap(clock);
    writeDocument(db_, document);
    s.revision += 1;
    s.replaced = s.revision;
    s.form = kText;
    clearFigures(db_, s.revision);
    writeShop(db_, s);
    if (beforeCommit && !beforeCommit()) return Outcome{Status::failed, revision_.load(), "not replaced"};
    const double written = lap(clock);
    t.commit();
    const double committed = lap(clock);
    revision_ = static_cast<std::uint64_t>(s.revision);
    reclaim(db_);
    Outcome out{Status::ok, revision_.load()};
    char timing[160];
    std::snprintf(timing, sizeof timing, "clear;dur=%.1f, write;dur=%.1f, commit;dur=%.1f, reclaim;dur=%.1f", cleared,
                  written, committed, lap(clock));
    out.timing = timing;
    return out;
  } catch (const UnreadDocument& e) {
    return Outcome{Status::failed, revision_.load(), e.what()};
  } catch (const DbError& e) {
    return writeFailed(e);
  }
}

Outcome Store::applyRestorePart(const RestorePart& part, std::string_view token) {
  std::lock_guard<std::mutex> hold(writer_);
  if (readOnly()) return refusal();
  try {
    // A part may set a journal policy of its own for its time (SQLite's checkpoint hook): the
    // keeper watches the commits again after it, however it ends.
    struct Rewatch {
      JournalKeeper& keeper;
      sqlite3* db;
      ~Rewatch() { keeper.watch(db); }
    } rewatch{*keeper_, db_};
    Outcome out = applyRestore(db_, part, token, stage_, dir_);
    if (out.status == Status::ok) {
      revision_ = out.revision;
      reclaim(db_);
    }
    return out;
  } catch (const BadRequest& e) {
    return Outcome{Status::malformed, revision_.load(), e.what()};
  } catch (const DbError& e) {
    return writeFailed(e);
  }
}

bool Store::usage(std::uint64_t& databaseBytes, std::uint64_t& freeBytes, std::string& error) {
  namespace fs = std::filesystem;
  databaseBytes = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    auto size = fs::file_size(platform::Path(databaseFile().native() + platform::Path(suffix).native()), ec);
    if (!ec) databaseBytes += size;
  }
  std::error_code ec;
  auto space = fs::space(dir_, ec);
  if (ec) {
    error = platform::fileErrorText("statfs", dir_, ec);
    return false;
  }
  freeBytes = space.available;
  return true;
}

Outcome Store::onWriter(const std::function<Outcome(sqlite3*)>& fn) {
  std::lock_guard<std::mutex> hold(writer_);
  if (readOnly()) return refusal();
  try {
    return fn(db_);
  } catch (const BadRequest& e) {
    return Outcome{Status::malformed, revision_.load(), e.what()};
  } catch (const DbError& e) {
    Outcome out = storageFailure(e, databaseFile(), "write");
    out.revision = revision_.load();
    return out;
  }
}

Outcome Store::onReader(const std::function<Outcome(sqlite3*)>& fn) {
  std::string error;
  sqlite3* db = openConnection(error);
  if (!db) return Outcome{Status::failed, revision_.load(), error};
  struct Close {
    sqlite3* db;
    ~Close() { sqlite3_close_v2(db); }
  } close{db};
  try {
    return fn(db);
  } catch (const BadRequest& e) {
    return Outcome{Status::malformed, revision_.load(), e.what()};
  } catch (const DbError& e) {
    Outcome out = storageFailure(e, databaseFile(), "read");
    out.revision = revision_.load();
    return out;
  }
}

}  // namespace gs::store
