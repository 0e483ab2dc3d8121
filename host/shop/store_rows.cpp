#include "shop/store_rows.hpp"

#include "json/json_scan.hpp"

#include <unordered_set>

namespace gs::store {

int userVersion(sqlite3* db) {
  Stmt q(db, "PRAGMA user_version");
  q.step();
  return static_cast<int>(q.integer(0));
}

Shop readShop(sqlite3* db) {
  Stmt q(db, "SELECT revision, replaced, form, stage, stagePart FROM shop WHERE id = 1", Stmt::Kept{});
  Shop s;
  if (!q.step()) throw DbError(SQLITE_CORRUPT, "the shop row is missing");
  s.revision = q.integer(0), s.replaced = q.integer(1), s.form = q.integer(2), s.stagePart = q.integer(4);
  if (!q.isNull(3)) s.stage = std::string(q.text(3));
  return s;
}

void writeShop(sqlite3* db, const Shop& s) {
  Stmt(db, "INSERT OR REPLACE INTO shop(id, revision, replaced, form, stage, stagePart) VALUES (1, ?, ?, ?, ?, ?)",
       Stmt::Kept{})
      .bind(1, s.revision).bind(2, s.replaced).bind(3, s.form).bind(4, s.stage).bind(5, s.stagePart).run();
}

std::optional<std::string> recordId(std::string_view element) {
  if (!json::isObject(element)) return std::nullopt;
  auto id = json::member(element, "id");
  if (!id || !json::isString(*id)) return std::nullopt;
  return json::decodeString(*id);
}

namespace {

// Inserts the elements of `array` as the records of list member `pos`, in order from `ord`.
// The first element with a given id is the one addressed by it; later ones keep their place
// without a key. `table` is "records" or "staged_records".
void insertElements(sqlite3* db, bool staged, int64_t pos, std::string_view array, int64_t rev) {
  Stmt live(db, "INSERT INTO records(member, ord, id, keyed, body, rev) VALUES (?, ?, ?, ?, ?, ?)");
  Stmt stage(db, "INSERT INTO staged_records(member, ord, id, keyed, body) VALUES (?, ?, ?, ?, ?)");
  std::unordered_set<std::string> seen;
  json::Elements elements(array);
  std::string_view element;
  for (int64_t ord = 0; elements.next(element); ++ord) {
    auto id = recordId(element);
    bool keyed = id && seen.insert(*id).second;
    if (staged) {
      stage.bind(1, pos).bind(2, ord).bind(3, id).bind(4, keyed ? 1 : 0).bind(5, element).run();
    } else {
      live.bind(1, pos).bind(2, ord).bind(3, id).bind(4, keyed ? 1 : 0).bind(5, element).bind(6, rev).run();
    }
  }
}

}  // namespace

// Turns a whole document into rows (members and records empty before). A document that is not
// an object gives an empty shop: a change batch on it starts from an empty object, as the whole
// save of a page always replaced it.
void loadRows(sqlite3* db, std::string_view text, int64_t rev) {
  text = json::trim(text);
  if (!json::isObject(text)) return;
  Stmt insert(db, "INSERT INTO members(pos, name, raw, list, value, rev) VALUES (?, ?, ?, ?, ?, ?)");
  json::Members members(text);
  std::string_view raw, value;
  for (int64_t pos = 0; members.next(raw, value); ++pos) {
    bool list = json::isArray(value);
    std::string name = json::decodeString(raw);
    insert.bind(1, pos).bind(2, std::string_view(name)).bind(3, raw).bind(4, list ? 1 : 0);
    if (list) insert.bind(5, nullptr); else insert.bind(5, value);
    insert.bind(6, rev).run();
    if (list) insertElements(db, false, pos, value, rev);
  }
}

Found findMember(sqlite3* db, const char* table, const std::string& name) {
  std::string sql = std::string("SELECT pos, list") + (std::string_view(table) == "members" ? ", rev, value" : ", 0, value") +
                    " FROM " + table + " WHERE name = ? ORDER BY pos DESC LIMIT 1";
  Stmt q(db, sql, Stmt::Kept{});
  q.bind(1, std::string_view(name));
  Found f;
  if (q.step()) {
    f.pos = q.integer(0), f.list = q.integer(1) != 0, f.rev = q.integer(2);
    if (!q.isNull(3)) f.value = q.text(3);
  }
  return f;
}

namespace {

int64_t nextPos(sqlite3* db, const char* table) {
  Stmt q(db, std::string("SELECT COALESCE(MAX(pos) + 1, 0) FROM ") + table, Stmt::Kept{});
  q.step();
  return q.integer(0);
}

}  // namespace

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
    Stmt(db, "INSERT INTO members(pos, name, raw, list, rev) VALUES (?, ?, ?, 1, ?)", Stmt::Kept{})
        .bind(1, pos).bind(2, std::string_view(name)).bind(3, std::string_view(raw)).bind(4, rev).run();
  return pos;
}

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
    Stmt q(db, "INSERT OR REPLACE INTO members(pos, name, raw, list, value, rev) VALUES (?, ?, ?, ?, ?, ?)", Stmt::Kept{});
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
  sqlite3_busy_timeout(db, 250);
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, 10000);
}

// Gives the free pages back to the disk after a change that freed many (a whole replacement,
// the first batch after one, a restore). Best effort: a failure leaves them for later reuse.
namespace {
// The page cache a connection keeps after a write.
constexpr int kSmallCache = 512 * 1024;
}  // namespace

void reclaim(sqlite3* db) {
  Stmt q(db, "PRAGMA freelist_count", Stmt::Kept{});
  if (q.step() && q.integer(0) > 256) {
    q.reset();
    sqlite3_exec(db, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
    // The journal held the freed pages and the moved ones: the file is cut back now, not at the
    // next automatic checkpoint (which readers may hold off), so the folder holds the shop once.
    truncateJournal(db);
  }
  // A large write fills the page cache far past what the next small batch needs: hand it back.
  // The few pages a small batch reads stay for the next one.
  int used = 0, highwater = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
  if (used > kSmallCache) sqlite3_db_release_memory(db);
}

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

Outcome Store::writeFailed(const DbError& e) const {
  Outcome out = storageFailure(e, databaseFile(), "write");
  out.revision = revision_;
  return out;
}

}  // namespace gs::store
