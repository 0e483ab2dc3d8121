/*
 * Keeps the shop's JSON document in SQLite in one of three forms, recorded in the single shop row:
 * nothing, the raw text of the last whole replacement, or rows of members and list records, each
 * row carrying the revision that last wrote it. Writes (replace, apply, putPicture, takeFrom,
 * collectPictures) run on the store's one connection under writer_. A replacement stores text; the
 * first change batch after it turns the text into rows, so records can be addressed by list and
 * id, and conflicts are found by comparing row revisions with the batch's base. Readers open their
 * own connection, hold one read transaction, and stream the document or the changes since a
 * revision in pieces of about 64 KiB.
 */
#include "store.hpp"

#include "json/json_scan.hpp"
#include "sha256.hpp"
#include "shop/sql.hpp"
#include "shop/store_rows.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace gs::store {
namespace {

using std::int64_t;

// The format of the database, in PRAGMA user_version. A database of a later format is not
// opened (an older host must not write into a shop it cannot read right).
constexpr int kFormat = 1;
// The size a reader's piece grows to before next() returns. The check comes before each append, so
// a piece can run past it by one row or one list's text.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Run inside the writer's first transaction; IF NOT EXISTS lets it run again on a database of the
// current format. records_id is partial: only keyed rows must be unique per (member, id), so later
// elements with a repeated id stay as unkeyed rows. A removed record keeps its row with a NULL
// body, so a later put revives the same row and the changes reader can report the removal.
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
CREATE UNIQUE INDEX IF NOT EXISTS staged_records_id ON staged_records(member, id) WHERE keyed;
CREATE TABLE IF NOT EXISTS pictures(
  seq INTEGER PRIMARY KEY, hash TEXT NOT NULL UNIQUE, type TEXT NOT NULL, bytes BLOB NOT NULL);
)sql";

}  // namespace

Shop readShop(sqlite3* db) {
  // Also serves as a check that a file is a shop's database at all: without the row it throws
  // DbError with SQLITE_CORRUPT.
  Stmt q(db, "SELECT revision, replaced, form, stage, stagePart FROM shop WHERE id = 1");
  Shop s;
  if (!q.step()) throw DbError(SQLITE_CORRUPT, "the shop row is missing");
  s.revision = q.integer(0), s.replaced = q.integer(1), s.form = q.integer(2), s.stagePart = q.integer(4);
  if (!q.isNull(3)) s.stage = std::string(q.text(3));
  return s;
}

void writeShop(sqlite3* db, const Shop& s) {
  // INSERT OR REPLACE on id 1 rewrites the whole row; callers read the row, change fields and
  // write it back in the same transaction.
  Stmt(db, "INSERT OR REPLACE INTO shop(id, revision, replaced, form, stage, stagePart) VALUES (1, ?, ?, ?, ?, ?)")
      .bind(1, s.revision).bind(2, s.replaced).bind(3, s.form).bind(4, s.stage).bind(5, s.stagePart).run();
}

// The string id of a record: an object's last member "id" when it is a string.
std::optional<std::string> recordId(std::string_view element) {
  if (!json::isObject(element)) return std::nullopt;
  auto id = json::member(element, "id");
  if (!id || !json::isString(*id)) return std::nullopt;
  return json::decodeString(*id);
}

// Inserts the elements of `array` as the records of list member `pos`, in order from `ord`.
// The first element with a given id is the one addressed by it; later ones keep their place
// without a key. `table` is "records" or "staged_records".
void insertElements(sqlite3* db, bool staged, int64_t pos, std::string_view array, int64_t rev) {
  // Both statements are prepared whatever `staged` is, and only one is used; staged rows leave rev
  // at its default 0.
  Stmt live(db, "INSERT INTO records(member, ord, id, keyed, body, rev) VALUES (?, ?, ?, ?, ?, ?)");
  Stmt stage(db, "INSERT INTO staged_records(member, ord, id, keyed, body) VALUES (?, ?, ?, ?, ?)");
  std::unordered_set<std::string> seen;
  json::Elements elements(array);
  std::string_view element;
  for (int64_t ord = 0; elements.next(element); ++ord) {
    auto id = recordId(element);
    // Only the first element with a given id is keyed. For elements with ids a, a, b the keyed
    // flags are 1, 0, 1, which keeps records_id unique.
    bool keyed = id && seen.insert(*id).second;
    if (staged) {
      stage.bind(1, pos).bind(2, ord).bind(3, id).bind(4, keyed ? 1 : 0).bind(5, element).run();
    } else {
      live.bind(1, pos).bind(2, ord).bind(3, id).bind(4, keyed ? 1 : 0).bind(5, element).bind(6, rev).run();
    }
  }
}

// Turns a whole document into rows (members and records empty before). A document that is not
// an object gives an empty shop: a change batch on it starts from an empty object, as the whole
// save of a page always replaced it.
void loadRows(sqlite3* db, std::string_view text, int64_t rev) {
  // Anything but an object (after trimming) leaves members and records empty.
  text = json::trim(text);
  if (!json::isObject(text)) return;
  Stmt insert(db, "INSERT INTO members(pos, name, raw, list, value, rev) VALUES (?, ?, ?, ?, ?, ?)");
  json::Members members(text);
  std::string_view raw, value;
  // Members are numbered in document order. A repeated name gets a row of its own, and findMember
  // later picks the one with the highest pos.
  for (int64_t pos = 0; members.next(raw, value); ++pos) {
    bool list = json::isArray(value);
    std::string name = json::decodeString(raw);
    insert.bind(1, pos).bind(2, std::string_view(name)).bind(3, raw).bind(4, list ? 1 : 0);
    // A list member stores a NULL value; its elements go to records with the same revision.
    if (list) insert.bind(5, nullptr); else insert.bind(5, value);
    insert.bind(6, rev).run();
    if (list) insertElements(db, false, pos, value, rev);
  }
}

// `conflicts` is already a comma-joined run of JSON objects. With revision 7, no conflicts and
// reload true this gives {"error":"conflict","revision":7,"conflicts":[],"reload":true}.
std::string conflictBody(int64_t revision, const std::string& conflicts, bool reload) {
  return R"({"error":"conflict","revision":)" + std::to_string(revision) + R"(,"conflicts":[)" + conflicts +
         R"(],"reload":)" + (reload ? "true" : "false") + "}";
}

std::string okBody(int64_t revision) { return R"({"ok":true,"revision":)" + std::to_string(revision) + "}"; }

// Builds the location used in BadRequest messages: ("put", 2) gives "put[2]".
std::string where(const char* field, std::size_t i) { return std::string(field) + "[" + std::to_string(i) + "]"; }

// The text of a string that names something the host writes back (a list, an id): its bytes
// must be UTF-8, so every reply that names it is too. Escapes (lone surrogates included) pass:
// a reply writes them back as escapes.
std::string nameText(std::string_view raw, const std::string& at) {
  // The raw bytes are checked before decoding, so the check covers the text as sent.
  if (!json::isUtf8(raw)) throw BadRequest(at + " is not valid UTF-8");
  return json::decodeString(raw);
}

std::string listName(std::string_view item, const std::string& at) {
  auto list = json::member(item, "list");
  if (!list || !json::isString(*list)) throw BadRequest(at + ".list is not a text");
  return nameText(*list, at + ".list");
}

// A record's id, when it has one, checked as nameText does.
std::optional<std::string> checkedRecordId(std::string_view record, const std::string& at) {
  if (!json::isObject(record)) return std::nullopt;
  auto id = json::member(record, "id");
  if (!id || !json::isString(*id)) return std::nullopt;
  return nameText(*id, at + ".record.id");
}

// A batch without "put" gives no puts. With needId, each record must be an object with a text id,
// which becomes the put's address; applyChanges passes true.
std::vector<Put> parsePuts(std::string_view batch, bool needId) {
  std::vector<Put> puts;
  auto put = json::member(batch, "put");
  if (!put) return puts;
  if (!json::isArray(*put)) throw BadRequest("put is not a list");
  json::Elements elements(*put);
  std::string_view item;
  for (std::size_t i = 0; elements.next(item); ++i) {
    std::string at = where("put", i);
    if (!json::isObject(item)) throw BadRequest(at + " is not an object");
    Put p;
    p.list = listName(item, at);
    auto record = json::member(item, "record");
    if (!record) throw BadRequest(at + ".record is missing");
    // The record's raw JSON as it appears in the batch; it is stored as sent.
    p.record = *record;
    auto id = checkedRecordId(p.record, at);
    if (needId) {
      if (!json::isObject(p.record)) throw BadRequest(at + ".record is not an object");
      if (!id) throw BadRequest(at + ".record has no text id");
      p.id = std::move(*id);
    }
    puts.push_back(std::move(p));
  }
  return puts;
}

// Every remove needs a text list and a text id; the first bad item throws with its position, such
// as "remove[3].id is not a text".
std::vector<Remove> parseRemoves(std::string_view batch) {
  std::vector<Remove> removes;
  auto remove = json::member(batch, "remove");
  if (!remove) return removes;
  if (!json::isArray(*remove)) throw BadRequest("remove is not a list");
  json::Elements elements(*remove);
  std::string_view item;
  for (std::size_t i = 0; elements.next(item); ++i) {
    std::string at = where("remove", i);
    if (!json::isObject(item)) throw BadRequest(at + " is not an object");
    Remove r;
    r.list = listName(item, at);
    auto id = json::member(item, "id");
    if (!id || !json::isString(*id)) throw BadRequest(at + ".id is not a text");
    r.id = nameText(*id, at + ".id");
    removes.push_back(std::move(r));
  }
  return removes;
}

// The members keep their batch order, with names both decoded and as written, and their raw
// values; a repeated name is applied twice, in order.
std::vector<Member> parseMembers(std::string_view batch) {
  std::vector<Member> out;
  auto members = json::member(batch, "members");
  if (!members) return out;
  if (!json::isObject(*members)) throw BadRequest("members is not an object");
  json::Members it(*members);
  std::string_view raw, value;
  while (it.next(raw, value)) out.push_back({json::decodeString(raw), raw, value});
  return out;
}

// The live list member named `name` (the last of that name), if any.
struct Found {
  // -1 when no member of the name exists.
  int64_t pos = -1;
  bool list = false;
  int64_t rev = 0;
  std::string value;
};

// The table name is pasted into the SQL, so only the fixed names the callers pass are used.
// staged_members has no rev column, so 0 is selected in its place. ORDER BY pos DESC LIMIT 1 picks
// the last member of the name.
Found findMember(sqlite3* db, const char* table, const std::string& name) {
  std::string sql = std::string("SELECT pos, list") + (std::string_view(table) == "members" ? ", rev, value" : ", 0, value") +
                    " FROM " + table + " WHERE name = ? ORDER BY pos DESC LIMIT 1";
  Stmt q(db, sql.c_str());
  q.bind(1, std::string_view(name));
  Found f;
  if (q.step()) {
    f.pos = q.integer(0), f.list = q.integer(1) != 0, f.rev = q.integer(2);
    if (!q.isNull(3)) f.value = q.text(3);
  }
  return f;
}

// 0 for an empty table, otherwise one past the highest position.
int64_t nextPos(sqlite3* db, const char* table) {
  Stmt q(db, (std::string("SELECT COALESCE(MAX(pos) + 1, 0) FROM ") + table).c_str());
  q.step();
  return q.integer(0);
}

// A list member for `name`: the existing one, or a new empty list at the end.
int64_t listMember(sqlite3* db, bool staged, const std::string& name, int64_t rev, const std::string& at) {
  const char* table = staged ? "staged_members" : "members";
  Found f = findMember(db, table, name);
  if (f.pos >= 0) {
    if (!f.list) throw BadRequest(at + ".list " + json::quote(name) + " is not a list");
    return f.pos;
  }
  int64_t pos = nextPos(db, table);
  std::string raw = json::quote(name);
  if (staged)
    Stmt(db, "INSERT INTO staged_members(pos, name, raw, list) VALUES (?, ?, ?, 1)")
        .bind(1, pos).bind(2, std::string_view(name)).bind(3, std::string_view(raw)).run();
  else
    Stmt(db, "INSERT INTO members(pos, name, raw, list, rev) VALUES (?, ?, ?, 1, ?)")
        .bind(1, pos).bind(2, std::string_view(name)).bind(3, std::string_view(raw)).bind(4, rev).run();
  return pos;
}

// Sets member `m` (replacing the last of its name, or appended), in the live or staged shop.
void setMember(sqlite3* db, bool staged, const Member& m, int64_t rev) {
  const char* table = staged ? "staged_members" : "members";
  Found f = findMember(db, table, m.name);
  bool list = json::isArray(m.value);
  int64_t pos = f.pos >= 0 ? f.pos : nextPos(db, table);
  if (f.pos >= 0 && f.list)
    Stmt(db, staged ? "DELETE FROM staged_records WHERE member = ?" : "DELETE FROM records WHERE member = ?").bind(1, pos).run();
  if (staged) {
    Stmt q(db, "INSERT OR REPLACE INTO staged_members(pos, name, raw, list, value) VALUES (?, ?, ?, ?, ?)");
    q.bind(1, pos).bind(2, std::string_view(m.name)).bind(3, m.raw).bind(4, list ? 1 : 0);
    if (list) q.bind(5, nullptr); else q.bind(5, m.value);
    q.run();
  } else {
    Stmt q(db, "INSERT OR REPLACE INTO members(pos, name, raw, list, value, rev) VALUES (?, ?, ?, ?, ?, ?)");
    q.bind(1, pos).bind(2, std::string_view(m.name)).bind(3, m.raw).bind(4, list ? 1 : 0);
    if (list) q.bind(5, nullptr); else q.bind(5, m.value);
    q.bind(6, rev).run();
  }
  if (list) insertElements(db, staged, pos, m.value, rev);
}

// Checkpoints the whole WAL into the database and cuts the WAL file to nothing. A reader in the
// middle of a long read is not waited for long: the journal is then cut back by a later
// checkpoint (to journal_size_limit).
void truncateJournal(sqlite3* db) {
  // The busy timeout drops to 250 ms only for this checkpoint, then goes back to the 10000 ms set
  // at open. The checkpoint's result is not checked.
  sqlite3_busy_timeout(db, 250);
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, 10000);
}

// Gives the free pages back to the disk after a change that freed many (a whole replacement,
// the first batch after one, a restore). Best effort: a failure leaves them for later reuse.
void reclaim(sqlite3* db) {
  // Vacuums only when more than 256 pages are free.
  Stmt q(db, "PRAGMA freelist_count");
  if (q.step() && q.integer(0) > 256) {
    q.reset();
    sqlite3_exec(db, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
    // The journal held the freed pages and the moved ones: the file is cut back now, not at the
    // next automatic checkpoint (which readers may hold off), so the folder holds the shop once.
    truncateJournal(db);
  }
  // A large write fills the page cache far past what the next small batch needs: hand it back.
  sqlite3_db_release_memory(db);
}

// Connections open with extended result codes; the low byte gives the primary code. For example,
// SQLITE_IOERR_WRITE (778) & 0xFF is 10, SQLITE_IOERR. A full disk becomes Status::full, which the
// API answers with 507; everything else becomes Status::failed.
Outcome storageFailure(const DbError& e, const platform::Path& file, const char* operation) {
  Outcome out;
  int primary = e.code & 0xFF;
  out.status = primary == SQLITE_FULL ? Status::full : Status::failed;
  std::string what = e.what();
  if (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM)
    what += " (the data directory is not writable)";
  out.message = std::string(operation) + " " + file.string() + ": " + what;
  return out;
}

namespace {

// --- Readers -------------------------------------------------------------------------------

// A reader's own connection, in a read transaction (one snapshot) for the reader's life.
class Snapshot {
 public:
  // Takes over `db`, closed also when the snapshot cannot be taken.
  explicit Snapshot(sqlite3* db) : db_(db) {
    // BEGIN alone is deferred; the read that follows starts the read transaction.
    try {
      exec(db_, "BEGIN");
      shop = readShop(db_);  // the first read fixes the snapshot
    } catch (...) {
      // A constructor that throws runs no destructor, so the connection it took over is closed
      // here.
      sqlite3_close_v2(db_);
      throw;
    }
  }
  ~Snapshot() {
    // Ends the read transaction (an error is ignored) before closing, which lets checkpoints move
    // past this snapshot.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }
  sqlite3* db() const { return db_; }
  Shop shop;

 private:
  sqlite3* db_;
};

// Writes the list `member` as a JSON array, a piece at a time.
class ListWriter {
 public:
  ListWriter(sqlite3* db, int64_t member)
      : q_(db, "SELECT body FROM records WHERE member = ? AND body IS NOT NULL ORDER BY ord") {
    q_.bind(1, member);
  }
  // Appends to `out` until it holds a piece's worth; true when the list's ']' has been written.
  bool write(std::string& out) {
    // The opening '[' is written on the first call only; later calls continue the same array.
    if (!started_) out += '[', started_ = true;
    while (out.size() < kPieceBytes) {
      if (!q_.step()) {
        out += ']';
        return true;
      }
      if (!first_) out += ',';
      first_ = false;
      // Writes each body as stored, comma-separated.
      out += q_.text(0);
    }
    // The piece is full: the caller passes a fresh piece and calls again to go on with the same
    // list.
    return false;
  }

 private:
  Stmt q_;
  bool started_ = false, first_ = true;
};

class DocumentReader final : public Reader {
 public:
  // snap_ is declared before members_, so the snapshot's transaction is open before the statement
  // is prepared.
  explicit DocumentReader(sqlite3* db) : snap_(db), members_(db, "SELECT pos, raw, list, value FROM members ORDER BY pos") {}
  ~DocumentReader() override {
    if (blob_) sqlite3_blob_close(blob_);
  }
  std::uint64_t revision() const { return static_cast<std::uint64_t>(snap_.shop.revision); }

  bool next(std::string& piece) override {
    if (done_) return false;
    // The form comes from the snapshot's shop row, so the body matches the revision reported.
    switch (snap_.shop.form) {
      case kNothing:
        piece += "null";
        done_ = true;
        return true;
      case kText:
        return nextText(piece);
      default:
        return nextRows(piece);
    }
  }

 private:
  bool nextText(std::string& piece) {
    if (!blob_) {
      // Opens row 1 of the document's text read-only (flag 0). Each call reads at most kPieceBytes
      // from offset_: a 150,000-byte text gives 65,536, 65,536 and 18,928 bytes. An empty text
      // gives one empty piece and then ends.
      int rc = sqlite3_blob_open(snap_.db(), "main", "document", "text", 1, 0, &blob_);
      if (rc != SQLITE_OK) fail(snap_.db(), rc);
      size_ = sqlite3_blob_bytes(blob_);
    }
    int n = std::min<int>(static_cast<int>(kPieceBytes), size_ - offset_);
    std::size_t at = piece.size();
    piece.resize(at + static_cast<std::size_t>(n));
    int rc = sqlite3_blob_read(blob_, piece.data() + at, n, offset_);
    if (rc != SQLITE_OK) fail(snap_.db(), rc);
    offset_ += n;
    if (offset_ >= size_) {
      sqlite3_blob_close(blob_);
      blob_ = nullptr;
      done_ = true;
    }
    return true;
  }

  bool nextRows(std::string& piece) {
    while (piece.size() < kPieceBytes) {
      if (list_) {
        // When the list fills the piece, continue returns to the size check, which ends the call;
        // the next call resumes the same list.
        if (!list_->write(piece)) continue;
        list_.reset();
      }
      if (!members_.step()) {
        // A rows shop with no members is written as {}.
        piece += first_ ? "{}" : "}";
        done_ = true;
        return true;
      }
      piece += first_ ? '{' : ',';
      first_ = false;
      piece += members_.text(1);
      piece += ':';
      // Column 2 is the list flag: a list's elements are streamed from records, and any other
      // member's raw value is copied as is.
      if (members_.integer(2) != 0) list_ = std::make_unique<ListWriter>(snap_.db(), members_.integer(0));
      else piece += members_.text(3);
    }
    return true;
  }

  Snapshot snap_;
  Stmt members_;
  std::unique_ptr<ListWriter> list_;
  sqlite3_blob* blob_ = nullptr;
  int size_ = 0, offset_ = 0;
  bool done_ = false, first_ = true;
};

class ChangesReader final : public Reader {
 public:
  // Writes {"revision":R,"reload":b,"put":[...],"remove":[...],"members":{...}}. Puts are live
  // keyed records written after `since`, and removes are records removed after it, both only in
  // lists whose member row is no newer than `since`. Members written after `since` (new or
  // replaced lists included) go whole in "members" instead, so their records are not repeated as
  // puts.
  ChangesReader(sqlite3* db, std::uint64_t since)
      : snap_(db),
        since_(static_cast<int64_t>(since)),
        puts_(db,
              "SELECT m.name, r.body FROM records r JOIN members m ON m.pos = r.member "
              "WHERE r.rev > ?1 AND r.body IS NOT NULL AND r.keyed AND m.rev <= ?1 ORDER BY m.pos, r.ord"),
        removes_(db,
                 "SELECT m.name, r.id FROM records r JOIN members m ON m.pos = r.member "
                 "WHERE r.rev > ?1 AND r.body IS NULL AND m.rev <= ?1 ORDER BY m.pos, r.ord"),
        members_(db, "SELECT pos, raw, list, value FROM members WHERE rev > ? ORDER BY pos") {
    const Shop& s = snap_.shop;
    // Reload when `since` predates the last replacement, lies ahead of the store, or the shop is
    // not in rows. With replaced 5 and revision 9: since 3 or 10 reloads, since 7 on rows gets the
    // changes.
    reload_ = since_ < s.replaced || since_ > s.revision || s.form != kRows;
    // A text shop within [replaced, revision] has nothing newer than `since` to send: an empty
    // answer without reload.
    if (s.form == kText && since_ >= s.replaced && since_ <= s.revision) reload_ = false, empty_ = true;
    puts_.bind(1, since_), removes_.bind(1, since_), members_.bind(1, since_);
  }

  bool next(std::string& piece) override {
    if (phase_ == kEnd) return false;
    if (phase_ == kStart) {
      piece += R"({"revision":)" + std::to_string(snap_.shop.revision) + R"(,"reload":)" +
               (reload_ ? "true" : "false") + R"(,"put":[)";
      // Reload and empty answers skip the row queries and only close the empty arrays.
      phase_ = reload_ || empty_ ? kClose : kPuts;
    }
    while (piece.size() < kPieceBytes) {
      switch (phase_) {
        case kPuts:
          if (puts_.step()) {
            comma(piece);
            piece += R"({"list":)" + json::quote(puts_.text(0)) + R"(,"record":)";
            piece += puts_.text(1);
            piece += '}';
          } else {
            piece += R"(],"remove":[)";
            // first_ restarts so the commas of each array start afresh.
            first_ = true, phase_ = kRemoves;
          }
          break;
        case kRemoves:
          if (removes_.step()) {
            comma(piece);
            piece += R"({"list":)" + json::quote(removes_.text(0)) + R"(,"id":)" + json::quote(removes_.text(1)) + "}";
          } else {
            piece += R"(],"members":{)";
            first_ = true, phase_ = kMembers;
          }
          break;
        case kMembers:
          if (list_) {
            if (list_->write(piece)) list_.reset();
          } else if (members_.step()) {
            comma(piece);
            piece += members_.text(1);
            piece += ':';
            if (members_.integer(2) != 0) list_ = std::make_unique<ListWriter>(snap_.db(), members_.integer(0));
            else piece += members_.text(3);
          } else {
            // Closes both the members object and the whole answer.
            piece += "}}";
            phase_ = kEnd;
            return true;
          }
          break;
        case kClose:
          piece += R"(],"remove":[],"members":{}})";
          phase_ = kEnd;
          return true;
        default:
          return true;
      }
    }
    return true;
  }

 private:
  void comma(std::string& piece) {
    if (!first_) piece += ',';
    first_ = false;
  }
  // The phases follow the answer's layout: header, puts, removes, members, then the end.
  enum Phase { kStart, kPuts, kRemoves, kMembers, kClose, kEnd };
  Snapshot snap_;
  int64_t since_;
  Stmt puts_, removes_, members_;
  std::unique_ptr<ListWriter> list_;
  Phase phase_ = kStart;
  bool reload_ = false, empty_ = false, first_ = true;
};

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

}  // namespace

sqlite3* Store::openConnection(std::string& error) const {
  sqlite3* db = nullptr;
  const std::u8string path = databaseFile().u8string();
  // Extended result codes let storageFailure tell a full disk or a read-only file from its masked
  // primary code.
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
  // An empty vfs option passes nullptr, which is SQLite's default VFS.
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, options_.vfs.empty() ? nullptr : options_.vfs.c_str());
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
  // sqlite3_open_v2 can return a handle even when it fails, so it is closed here; closing nullptr
  // is a no-op.
  if (rc != SQLITE_OK) {
    error = storageFailure(DbError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), databaseFile(), "open").message;
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

namespace {

// A new, empty file reports 0.
int userVersion(sqlite3* db) {
  Stmt q(db, "PRAGMA user_version");
  q.step();
  return static_cast<int>(q.integer(0));
}

}  // namespace

// `fatal` is set for a newer format or an unreadable state.json, which stops Store::open from
// trying read-only. A DbError instead fills refusal_, which refused() hands to every later write.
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
    // A file the process may only read opens "successfully" read-only; this turns that into a
    // DbError so it becomes the refusal.
    if (sqlite3_db_readonly(db, "main") == 1) throw DbError(SQLITE_READONLY, "attempt to write a readonly database");
    bool ready = false;
    // The shop is ready only when the format is current, the shop table exists and it has exactly
    // one row.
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
      // A readable state.json becomes the text form at revision 1 and replaced 1. When there is
      // none, a default shop row is written; a read error stops the start.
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
    // Rolls back whatever transaction the failure left open; when none is open the error is
    // ignored.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    refusal_ = storageFailure(e, databaseFile(), "write");
    error = storageFailure(e, databaseFile(), "open").message;
    return false;
  }
}

// Only reads: the format check and the shop row, read in one transaction, which gives the
// revision.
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

Outcome Store::refused() const {
  // The refusal from the failed writer open, with the revision as it stands now.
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
    return store;
  }
  sqlite3_close_v2(store->db_);
  store->db_ = nullptr;
  // A newer format, an unreadable state.json or no database file at all gives up; an existing file
  // that cannot be written is served read-only instead.
  if (fatal || !platform::exists(store->databaseFile())) {
    error = writeError;
    return nullptr;
  }
  // refusal_ stays empty when the failure was not a DbError (openConnection itself failed), so the
  // writer's error text is used.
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

namespace {

constexpr std::string_view kPictureAddress = "/api/pictures/";

// Every picture address named in the shop's texts: records, members, the stored document and the
// staged restore.
std::unordered_set<std::string> namedPictures(sqlite3* db) {
  std::unordered_set<std::string> named;
  Stmt q(db,
         "SELECT body FROM records WHERE instr(body, '/api/pictures/') > 0"
         " UNION ALL SELECT value FROM members WHERE instr(value, '/api/pictures/') > 0"
         " UNION ALL SELECT text FROM document WHERE instr(text, '/api/pictures/') > 0"
         " UNION ALL SELECT body FROM staged_records WHERE instr(body, '/api/pictures/') > 0"
         " UNION ALL SELECT value FROM staged_members WHERE instr(value, '/api/pictures/') > 0");
  while (q.step()) {
    std::string_view text = q.text(0);
    for (auto at = text.find(kPictureAddress); at != std::string_view::npos; at = text.find(kPictureAddress, at + 1)) {
      std::string_view hash = text.substr(at + kPictureAddress.size(), 64);
      if (hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
          }))
        named.emplace(hash);
    }
  }
  return named;
}

std::vector<std::string> pictureHashes(sqlite3* db) {
  std::vector<std::string> hashes;
  Stmt q(db, "SELECT hash FROM pictures");
  while (q.step()) hashes.emplace_back(q.text(0));
  return hashes;
}

}  // namespace

// Works in two steps. On a snapshot of its own it lists the unnamed pictures and remembers in
// unnamedSince_ when each was first seen unnamed; a picture is due once it has stayed unnamed for
// `grace` across calls, so a zero grace makes it due on first sight. Then, under writer_, it
// checks again inside a transaction before deleting.
std::size_t Store::collectPictures(Clock::duration grace) {
  if (readOnly()) return 0;
  const auto now = Clock::now();
  std::vector<std::string> due;
  {
    // Which pictures are unnamed, read on a snapshot of its own: no writer waits for it.
    std::string error;
    sqlite3* db = openConnection(error);
    if (!db) return 0;
    try {
      Snapshot snap(db);
      const auto named = namedPictures(snap.db());
      std::lock_guard<std::mutex> hold(pictureLock_);
      std::unordered_map<std::string, Clock::time_point> unnamed;
      for (auto& hash : pictureHashes(snap.db())) {
        if (named.count(hash)) continue;
        auto was = unnamedSince_.find(hash);
        const auto since = was == unnamedSince_.end() ? now : was->second;
        // With a grace of 10 minutes, a picture first seen unnamed at time t is due at the first
        // call at t + 10 minutes or later.
        if (now - since >= grace) due.push_back(hash);
        unnamed.emplace(std::move(hash), since);
      }
      // Replacing the map drops hashes that are named again or deleted, so their clock starts over
      // if they become unnamed.
      unnamedSince_ = std::move(unnamed);
    } catch (const DbError&) {
      return 0;
    }
  }
  if (due.empty()) return 0;
  std::lock_guard<std::mutex> hold(writer_);
  std::size_t removed = 0;
  try {
    // Looked at again inside the writer's transaction: a batch since may name one.
    Transaction t(db_);
    const auto named = namedPictures(db_);
    std::lock_guard<std::mutex> holdPictures(pictureLock_);
    Stmt remove(db_, "DELETE FROM pictures WHERE hash = ?");
    for (const auto& hash : due) {
      // Skipped when a batch named it since the snapshot, or when putPicture was sent the same
      // picture again and erased its entry.
      if (named.count(hash) || !unnamedSince_.count(hash)) continue;
      remove.bind(1, std::string_view(hash)).run();
      unnamedSince_.erase(hash);
      ++removed;
    }
    t.commit();
  } catch (const DbError&) {
    return 0;
  }
  // Runs after the commit, and only when something was deleted.
  if (removed) reclaim(db_);
  return removed;
}

Store::~Store() { sqlite3_close_v2(db_); }

// Without `base` the document is replaced unconditionally. With one, it must equal the current
// revision, or the answer is a conflict with reload. On success, revision 7 becomes 8, replaced
// becomes 8 and the form becomes text; the rows are deleted.
Outcome Store::replace(std::string_view document, std::optional<std::uint64_t> base) {
  std::lock_guard<std::mutex> hold(writer_);
  if (readOnly()) return refused();
  try {
    Transaction t(db_);
    Shop s = readShop(db_);
    if (base && *base != static_cast<std::uint64_t>(s.revision)) {
      Outcome out{Status::conflict, static_cast<std::uint64_t>(s.revision)};
      out.body = R"({"error":"conflict","revision":)" + std::to_string(s.revision) + R"(,"reload":true})";
      return out;
    }
    exec(db_, "DELETE FROM members; DELETE FROM records; DELETE FROM document");
    Stmt(db_, "INSERT INTO document(id, text) VALUES (1, ?)").bindBlob(1, document).run();
    s.revision += 1;
    s.replaced = s.revision;
    s.form = kText;
    writeShop(db_, s);
    t.commit();
    revision_ = static_cast<std::uint64_t>(s.revision);
    // Runs after the commit: the replacement freed every page that the old rows used.
    reclaim(db_);
    Outcome out{Status::ok, revision_.load()};
    out.body = okBody(s.revision);
    return out;
  } catch (const DbError& e) {
    Outcome out = storageFailure(e, databaseFile(), "write");
    out.revision = revision_;
    return out;
  }
}

namespace {

// The batch is parsed before the transaction starts; BadRequest can still come from inside it when
// a named list is not a list.
Outcome applyChanges(sqlite3* db, std::string_view batch) {
  auto baseText = json::member(batch, "base");
  std::optional<std::uint64_t> base = baseText ? json::unsignedInteger(*baseText) : std::nullopt;
  if (!base) throw BadRequest("base is not a revision number");
  std::vector<Put> puts = parsePuts(batch, true);
  std::vector<Remove> removes = parseRemoves(batch);
  std::vector<Member> members = parseMembers(batch);
  const auto b = static_cast<int64_t>(*base);

  Transaction t(db);
  Shop s = readShop(db);
  // A base outside [replaced, revision] cannot be merged. With replaced 5 and revision 9, base 4
  // or base 10 gets a conflict with reload, and no conflicts listed.
  if (b > s.revision || b < s.replaced) {
    Outcome out{Status::conflict, static_cast<std::uint64_t>(s.revision)};
    out.body = conflictBody(s.revision, "", true);
    return out;
  }
  // An empty batch answers the current revision without writing, even on a text shop.
  if (puts.empty() && removes.empty() && members.empty()) {
    Outcome out{Status::ok, static_cast<std::uint64_t>(s.revision)};
    out.body = okBody(s.revision);
    return out;
  }
  // A text shop is turned into rows at the current revision, and its text is deleted. A shop
  // holding nothing starts from empty rows.
  if (s.form != kRows) {
    if (s.form == kText) {
      std::string text;
      {
        Stmt q(db, "SELECT text FROM document WHERE id = 1");
        if (q.step()) text = q.text(0);
      }
      loadRows(db, text, s.revision);
      exec(db, "DELETE FROM document");
    }
    s.form = kRows;
  }

  // Conflicts first: nothing is written when a record or member changed after `base`.
  Stmt row(db, "SELECT seq, body, rev FROM records WHERE member = ? AND id = ? AND keyed");
  Stmt listChanged(db, "SELECT 1 FROM records WHERE member = ? AND rev > ? LIMIT 1");
  std::string conflicts;
  bool reload = false;
  auto addConflict = [&](const std::string& text) {
    if (!conflicts.empty()) conflicts += ',';
    conflicts += text;
  };
  // A list that does not exist yet has nothing to conflict with. A record last written after
  // `base` is reported with its current body, or null when it was removed since.
  auto checkRecord = [&](const std::string& list, const std::string& id, const std::string& at) {
    Found f = findMember(db, "members", list);
    if (f.pos < 0) return;
    if (!f.list) throw BadRequest(at + ".list " + json::quote(list) + " is not a list");
    row.bind(1, f.pos).bind(2, std::string_view(id));
    if (row.step() && row.integer(2) > b) {
      std::string record = row.isNull(1) ? "null" : std::string(row.text(1));
      addConflict(R"({"list":)" + json::quote(list) + R"(,"id":)" + json::quote(id) + R"(,"record":)" + record + "}");
    }
    row.reset();
  };
  for (std::size_t i = 0; i < puts.size(); ++i) checkRecord(puts[i].list, puts[i].id, where("put", i));
  for (std::size_t i = 0; i < removes.size(); ++i) checkRecord(removes[i].list, removes[i].id, where("remove", i));
  for (const Member& m : members) {
    Found f = findMember(db, "members", m.name);
    if (f.pos < 0) continue;
    bool changed = f.rev > b;
    // A list member also counts as changed when any of its records was written after `base`. The
    // list's value is reported as null, so reload is set.
    if (f.list && !changed) {
      listChanged.bind(1, f.pos).bind(2, b);
      changed = listChanged.step();
      listChanged.reset();
    }
    if (!changed) continue;
    if (f.list) reload = true;
    addConflict(R"({"member":)" + json::quote(m.name) + R"(,"value":)" + (f.list ? "null" : f.value) + "}");
  }
  if (!conflicts.empty()) {
    Outcome out{Status::conflict, static_cast<std::uint64_t>(s.revision)};
    out.body = conflictBody(s.revision, conflicts, reload);
    return out;
  }

  // Every row written by this batch takes the one new revision.
  const int64_t rev = s.revision + 1;
  // New records go in front of the list: with ords 0 to 4 a new one gets -1, and in an empty list
  // -1.
  Stmt front(db, "SELECT COALESCE(MIN(ord), 0) - 1 FROM records WHERE member = ?");
  Stmt update(db, "UPDATE records SET body = ?, rev = ? WHERE seq = ?");
  Stmt revive(db, "UPDATE records SET body = ?, rev = ?, ord = ? WHERE seq = ?");
  Stmt insert(db, "INSERT INTO records(member, ord, id, keyed, body, rev) VALUES (?, ?, ?, 1, ?, ?)");
  Stmt dropCopies(db, "DELETE FROM records WHERE member = ? AND id = ? AND NOT keyed");
  for (std::size_t i = 0; i < puts.size(); ++i) {
    const Put& p = puts[i];
    int64_t pos = listMember(db, false, p.list, rev, where("put", i));
    row.bind(1, pos).bind(2, std::string_view(p.id));
    bool exists = row.step();
    int64_t seq = exists ? row.integer(0) : 0;
    bool removed = exists && row.isNull(1);
    row.reset();
    // A live record is updated in place and keeps its ord; a removed one is revived at the front;
    // an unknown id is inserted, keyed, at the front.
    if (exists && !removed) {
      update.bind(1, p.record).bind(2, rev).bind(3, seq).run();
      continue;
    }
    front.bind(1, pos);
    front.step();
    int64_t ord = front.integer(0);
    front.reset();
    if (removed) revive.bind(1, p.record).bind(2, rev).bind(3, ord).bind(4, seq).run();
    else insert.bind(1, pos).bind(2, ord).bind(3, std::string_view(p.id)).bind(4, p.record).bind(5, rev).run();
  }
  // Removing keeps a tombstone for the keyed record and deletes unkeyed records with the same id
  // outright; a list that does not exist is skipped.
  Stmt tombstone(db, "UPDATE records SET body = NULL, rev = ? WHERE member = ? AND id = ? AND keyed AND body IS NOT NULL");
  for (const Remove& r : removes) {
    Found f = findMember(db, "members", r.list);
    if (f.pos < 0) continue;
    tombstone.bind(1, rev).bind(2, f.pos).bind(3, std::string_view(r.id)).run();
    dropCopies.bind(1, f.pos).bind(2, std::string_view(r.id)).run();
  }
  // Members are set after the puts and removes, so a member that names a list in the same batch
  // replaces the records just written.
  for (const Member& m : members) setMember(db, false, m, rev);
  s.revision = rev;
  writeShop(db, s);
  t.commit();
  Outcome out{Status::ok, static_cast<std::uint64_t>(rev)};
  out.body = okBody(rev);
  return out;
}

}  // namespace

// A non-object is refused before the writer lock is taken. A "restore" text sends the batch to
// applyRestore with the staged state; anything else is a change batch. On success the cached
// revision moves on and freed pages are reclaimed. BadRequest becomes malformed and DbError
// becomes a storage failure, both carrying the cached revision.
Outcome Store::apply(std::string_view batch) {
  batch = json::trim(batch);
  Outcome out;
  if (!json::isObject(batch)) {
    out.status = Status::malformed;
    out.message = "a change batch is a JSON object";
    out.revision = revision_;
    return out;
  }
  std::lock_guard<std::mutex> hold(writer_);
  try {
    auto restore = json::member(batch, "restore");
    if (restore) {
      if (!json::isString(*restore)) throw BadRequest("restore is not a text");
      if (readOnly()) return refused();
      out = applyRestore(db_, batch, json::decodeString(*restore), stage_, dir_);
    } else {
      if (readOnly()) return refused();
      out = applyChanges(db_, batch);
    }
    if (out.status == Status::ok) {
      revision_ = out.revision;
      reclaim(db_);
    }
    return out;
  } catch (const BadRequest& e) {
    out.status = Status::malformed;
    out.message = e.what();
  } catch (const DbError& e) {
    out = storageFailure(e, databaseFile(), "write");
  }
  out.revision = revision_;
  return out;
}

std::unique_ptr<Reader> Store::document(std::uint64_t& revision, std::string& error) {
  sqlite3* db = openConnection(error);
  if (!db) return nullptr;
  try {
    auto reader = std::make_unique<DocumentReader>(db);
    revision = reader->revision();
    return reader;
  } catch (const DbError& e) {
    error = "read " + databaseFile().string() + ": " + e.what();
    return nullptr;
  }
}

std::unique_ptr<Reader> Store::changes(std::uint64_t since, std::string& error) {
  sqlite3* db = openConnection(error);
  if (!db) return nullptr;
  try {
    return std::make_unique<ChangesReader>(db, since);
  } catch (const DbError& e) {
    error = "read " + databaseFile().string() + ": " + e.what();
    return nullptr;
  }
}

// Pictures are addressed by content: sending the same bytes again hits INSERT OR IGNORE and keeps
// the first row and its type.
Outcome Store::putPicture(std::string_view type, std::string_view bytes, std::string& hash) {
  hash = sha256Hex(bytes);
  {
    // Sent again: a page is about to name it.
    std::lock_guard<std::mutex> hold(pictureLock_);
    // Erased before writer_ is taken, so the deleting step of a collection running at the same
    // time skips this picture.
    unnamedSince_.erase(hash);
  }
  std::lock_guard<std::mutex> hold(writer_);
  if (readOnly()) return refused();
  try {
    // Without a sync of its own: the journal is one file written in order, so the sync of the
    // batch that names the picture (or of a checkpoint) makes it durable with that batch. A
    // restore's hundreds of photos then cost one sync, not one each.
    struct Relaxed {
      sqlite3* db;
      // The destructor puts synchronous back to FULL on every way out, a thrown DbError included.
      explicit Relaxed(sqlite3* d) : db(d) { exec(db, "PRAGMA synchronous=NORMAL"); }
      ~Relaxed() { sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr); }
    } relaxed(db_);
    Transaction t(db_);
    Stmt(db_, "INSERT OR IGNORE INTO pictures(hash, type, bytes) VALUES (?, ?, ?)")
        .bind(1, std::string_view(hash)).bind(2, type).bindBlob(3, bytes).run();
    t.commit();
    return Outcome{Status::ok, revision_.load()};
  } catch (const DbError& e) {
    return storageFailure(e, databaseFile(), "write");
  }
}

// Reads on a connection of its own, closed on every path; no row gives notFound.
Status Store::getPicture(std::string_view hash, std::string& type, std::string& bytes, std::string& error) {
  sqlite3* db = openConnection(error);
  if (!db) return Status::failed;
  Status status = Status::notFound;
  try {
    Stmt q(db, "SELECT type, bytes FROM pictures WHERE hash = ?");
    q.bind(1, hash);
    if (q.step()) {
      type = q.text(0);
      bytes = q.text(1);
      status = Status::ok;
    }
  } catch (const DbError& e) {
    error = "read " + databaseFile().string() + ": " + e.what();
    status = Status::failed;
  }
  sqlite3_close_v2(db);
  return status;
}

bool Store::usage(std::uint64_t& databaseBytes, std::uint64_t& freeBytes, std::string& error) {
  namespace fs = std::filesystem;
  databaseBytes = 0;
  // The database, its -wal and its -shm are added up; a file that is missing or cannot be sized
  // adds nothing.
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
  // Space available to the process, which may be less than the disk's total free space.
  freeBytes = space.available;
  return true;
}

}  // namespace gs::store

// --- Copies of the whole shop --------------------------------------------------------------

namespace gs::store {
namespace {

// The live records of each list, read in the connection's current transaction. A shop kept as
// the text of its last whole replacement is counted from that text.
Counts countLists(sqlite3* db) {
  // Maps each list's name to its number of live records. Both forms keep the last member of a
  // repeated name; removed records are not counted.
  Counts counts;
  if (readShop(db).form == kText) {
    Stmt q(db, "SELECT text FROM document WHERE id = 1");
    if (!q.step()) return counts;
    std::string_view text = json::trim(q.text(0));
    if (!json::isObject(text)) return counts;
    json::Members members(text);
    std::string_view raw, value;
    while (members.next(raw, value)) {
      if (!json::isArray(value)) continue;
      json::Elements elements(value);
      std::string_view element;
      std::uint64_t n = 0;
      while (elements.next(element)) ++n;
      counts[json::decodeString(raw)] = n;  // the last of a name, as it is read
    }
    return counts;
  }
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
  // The handle is closed before the throw, so a failed open leaves nothing open.
  if (rc != SQLITE_OK) {
    std::string what = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw DbError(rc, what);
  }
  sqlite3_busy_timeout(db, 10000);
  return db;
}

// Closes its connection when the scope ends, on a throw as well; closing nullptr is a no-op.
struct Closing {
  sqlite3* db = nullptr;
  ~Closing() { sqlite3_close_v2(db); }
};

// Copies every page of `from` into `to` in one step (SQLite's online backup).
void copyPages(sqlite3* to, sqlite3* from) {
  // A step of -1 copies every page at once. finish runs even after a failed step so the backup is
  // freed; a step error is reported before a finish error.
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) fail(to, sqlite3_extended_errcode(to));
  const int rc = sqlite3_backup_step(b, -1);
  const int finished = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw DbError(rc, sqlite3_errmsg(to));
  if (finished != SQLITE_OK) fail(to, finished);
}

}  // namespace

// The counts and the copied pages come from one snapshot, so they describe the same revision. A
// shop holding nothing gives notFound and no file.
Outcome Store::copyTo(const platform::Path& file, Counts& counts) {
  std::string error;
  sqlite3* source = openConnection(error);
  if (!source) return Outcome{Status::failed, revision_.load(), error};
  try {
    Snapshot snap(source);
    if (snap.shop.form == kNothing) return Outcome{Status::notFound, revision_.load()};
    counts = countLists(snap.db());
    const char* vfs = options_.vfs.empty() ? nullptr : options_.vfs.c_str();
    {
      Closing copy{openFile(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs)};
      copyPages(copy.db, snap.db());
    }
    // The pages carry the shop's journal mode (WAL): a copy stands alone, one file.
    Closing copy{openFile(file, SQLITE_OPEN_READWRITE, vfs)};
    Stmt(copy.db, "PRAGMA journal_mode=DELETE").step();
    return Outcome{Status::ok, static_cast<std::uint64_t>(snap.shop.revision)};
  } catch (const DbError& e) {
    Outcome out = storageFailure(e, file, "write");
    out.revision = revision_;
    return out;
  }
}

// The source must have a format this program knows and a shop row. Its pages replace the whole
// database. Revision and replaced then both become the old revision plus one (12 gives 13), so
// every reader asking for changes since an earlier revision is told to reload. Staging is cleared
// in the database and in memory.
Outcome Store::takeFrom(const platform::Path& file) {
  std::lock_guard<std::mutex> hold(writer_);
  if (readOnly()) return refused();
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
    t.commit();
    revision_ = static_cast<std::uint64_t>(next);
    stage_ = Stage{};
    reclaim(db_);
    truncateJournal(db_);
    Outcome out{Status::ok, revision_.load()};
    out.body = okBody(next);
    return out;
  } catch (const DbError& e) {
    Outcome out = storageFailure(e, databaseFile(), "write");
    out.revision = revision_;
    return out;
  }
}

// integrity_check(1) stops at the first problem; any answer but "ok", or no answer, fails with
// that text. The counts are then read in one transaction.
bool Store::checkCopy(const platform::Path& file, Counts& counts, std::string& error, bool integrity) {
  try {
    Closing copy{openFile(file, SQLITE_OPEN_READONLY, nullptr)};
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
