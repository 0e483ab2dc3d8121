// Restores in parts: each part staged beside the live shop, the final part swapping the staged
// shop in; a stage left without a part is dropped.
#include "shop/batch_wire.hpp"
#include "shop/sql.hpp"
#include "shop/store_rows.hpp"
#include "shop/store.hpp"
#include "shop/wal_gather.hpp"

#include "json/json_scan.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unordered_map>
#include <vector>

namespace gs::store {
namespace {

// The staged records of a restore: the shape of `records`, so the final part makes them the shop
// by a rename. Made afresh by the first part of each restore (a database of an earlier version
// holds a narrower one).
constexpr const char* kStagedRecords = R"sql(
DROP TABLE IF EXISTS staged_records;
CREATE TABLE staged_records(
  seq INTEGER PRIMARY KEY, member INTEGER NOT NULL, ord INTEGER NOT NULL DEFAULT 0, id TEXT,
  keyed INTEGER NOT NULL, body TEXT, rev INTEGER NOT NULL DEFAULT 0);
)sql";

// The staged records become the shop's: the live ones dropped, the staged table renamed and
// indexed as `records` (an index built once is far cheaper than rows copied with three indexes).
// Every staged record with a text id is staged keyed; the key index is built here (below).
constexpr const char* kSwapStaged = R"sql(
DROP TABLE records;
ALTER TABLE staged_records RENAME TO records;
DROP INDEX IF EXISTS staged_records_id;
CREATE INDEX records_order ON records(member, ord);
CREATE INDEX records_rev ON records(rev);
)sql";

constexpr const char* kKeyIndex = "CREATE UNIQUE INDEX records_id ON records(member, id) WHERE keyed";

// A list that repeats an id (rare): the first of its records in the restore's order keeps the
// key, the later ones keep their place without it.
constexpr const char* kUnkeyRepeats = R"sql(
UPDATE records SET keyed = 0 WHERE seq IN (
  SELECT seq FROM (
    SELECT seq, row_number() OVER (PARTITION BY member, id ORDER BY ord, seq) AS n FROM records WHERE keyed)
  WHERE n > 1)
)sql";

// The key index of the swapped-in records: built once; when a repeated id stops it, the later
// copies are unkeyed and it is built again.
void buildKeyIndex(sqlite3* db) {
  try {
    exec(db, kKeyIndex);
    return;
  } catch (const DbError& e) {
    if ((e.code & 0xFF) != SQLITE_CONSTRAINT) throw;
  }
  exec(db, kUnkeyRepeats);
  exec(db, kKeyIndex);
}

// A staged part is committed without a sync of its own (synchronous=NORMAL: in WAL mode the
// database stays consistent, and the journal keeper's checkpoints still sync). The staged rows are
// not the shop until the final part's swap, whose commit is made under synchronous=FULL and so
// syncs the journal with every staged page before it; a crash before that leaves a stage that the
// next start drops. (The automatic checkpoint is left alone: the keeper's hook stands in for it.)
struct Unsynced {
  sqlite3* db;
  explicit Unsynced(sqlite3* d) : db(d) { exec(db, "PRAGMA synchronous=NORMAL"); }
  ~Unsynced() { sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr); }
  Unsynced(const Unsynced&) = delete;
  Unsynced& operator=(const Unsynced&) = delete;
};


// The part's phases as a Server-Timing value: stage (the inserts), swap (the final part's swap),
// commit.
std::string serverTiming(double staged, double swap, double commit) {
  char text[128];
  std::snprintf(text, sizeof text, "stage;dur=%.1f, swap;dur=%.1f, commit;dur=%.1f", staged, swap, commit);
  return text;
}

}  // namespace

// One part of a restore: staged; the final part replaces the live shop with the staged one.
// A new restore may stage at most a third of the free disk space, less a margin; a part beyond
// that drops the stage and is refused as a full disk.
Outcome applyRestore(sqlite3* db, const RestorePart& part, std::string_view token, Store::Stage& stage,
                     const platform::Path& dir) {
  auto clock = std::chrono::steady_clock::now();
  const std::uint64_t k = part.part;
  const std::optional<std::uint64_t> first = part.at;
  const bool isFinal = part.final;
  Shop s = readShop(db);
  if (k != 0 && s.stage == token) {
    if (stage.parts.count(k)) throw BadRequest("restore part " + std::to_string(k) + " is staged already");
    if ((stage.finalPart && k > *stage.finalPart) || (isFinal && !stage.parts.empty() && *stage.parts.rbegin() > k))
      throw BadRequest("restore part " + std::to_string(k) + " is beyond the final part");
  }
  // The part that brings the last one missing makes the staged shop the live one.
  const std::optional<std::uint64_t> finalPart = isFinal ? std::optional(k) : (k == 0 ? std::nullopt : stage.finalPart);
  const std::size_t partsIn = k == 0 ? 0 : stage.parts.size();
  const bool last = finalPart && partsIn + 1 == *finalPart + 1;

  std::optional<Unsynced> unsynced;
  if (!last) unsynced.emplace(db);
  Transaction t(db);
  // The staged pages spill to the journal a frame at a time: gathered into runs.
  WalGathering gather(db);
  auto commit = [&] {
    if (const int rc = gather.finish(); rc != SQLITE_OK) throw DbError(rc, sqlite3_errstr(rc));
    t.commit();
  };
  if (k == 0) {
    exec(db, "DELETE FROM staged_members");
    exec(db, kStagedRecords);
    clearFigures(db, s.revision);
    stage.records = 0;
    s.stage = std::string(token);
    std::error_code ec;
    const auto space = std::filesystem::space(dir, ec);
    const std::uint64_t free = ec ? 0 : space.available;
    stage.budget = free > kRestoreMargin ? (free - kRestoreMargin) / 3 : 0;
    stage.bytes = 0;
    stage.parts.clear();
    stage.finalPart.reset();
  } else if (s.stage != token) {
    throw BadRequest("restore " + json::quote(token) + " has no staged part 0");
  } else if (!first && static_cast<int64_t>(k) != s.stagePart) {
    throw BadRequest("restore part " + std::to_string(k) + " out of order: part " + std::to_string(s.stagePart) +
                     " is next");
  }
  stage.bytes += part.bytes;
  if (stage.bytes > stage.budget) {
    s.stage.reset();
    s.stagePart = 0;
    stage.parts.clear();
    stage.finalPart.reset();
    exec(db, "DELETE FROM staged_members; DELETE FROM staged_records");
    writeShop(db, s);
    commit();
    Outcome out{Status::full, static_cast<std::uint64_t>(s.revision)};
    out.message = "write " + (dir / std::string(kDatabaseName)).string() +
                  ": database or disk is full (the restore needs more room than the disk has free)";
    return out;
  }
  stage.touched = Clock::now();
  for (const Member& m : part.members) setMember(db, true, m, 0);
  // Every record with a text id is staged keyed, in the restore's order (`ord`, whatever order
  // its parts came in): the swap keeps the key of the first of a repeated id.
  Stmt insert(db, "INSERT INTO staged_records(member, ord, id, keyed, body) VALUES (?, ?, ?, ?, ?)");
  std::unordered_map<std::string, int64_t> lists;
  auto member = [&](const std::string& list, std::size_t i) {
    auto known = lists.find(list);
    if (known == lists.end()) known = lists.emplace(list, listMember(db, true, list, 0, where("put", i))).first;
    return known->second;
  };
  int64_t ord = first ? static_cast<int64_t>(*first) : stage.records;
  for (std::size_t i = 0; i < part.puts.size(); ++i, ++ord) {
    const Put& put = part.puts[i];
    const auto id = recordId(put.record);
    insert.bind(1, member(put.list, i)).bind(2, ord).bind(3, id).bind(4, int64_t{id ? 1 : 0}).bind(5, put.record).run();
  }
  if (!part.listed.empty()) {
    const int64_t pos = member(part.list, part.puts.size());
    std::string decoded;
    for (const RestorePart::Listed& r : part.listed) {
      insert.bind(1, pos).bind(2, ord++).bind(5, r.record);
      if (r.rawId.empty()) {
        insert.bind(3, nullptr).bind(4, int64_t{0});
      } else if (r.rawId.find('\\') == std::string_view::npos) {
        insert.bind(3, r.rawId.substr(1, r.rawId.size() - 2)).bind(4, int64_t{1});
      } else {
        decoded = json::decodeString(r.rawId);
        insert.bind(3, std::string_view(decoded)).bind(4, int64_t{1});
      }
      insert.run();
    }
  }
  stage.records += static_cast<int64_t>(part.puts.size() + part.listed.size());
  s.stagePart = static_cast<int64_t>(partsIn) + 1;
  const double staged = lap(clock);
  if (last) {
    s.revision += 1;
    s.replaced = s.revision;
    s.form = kRows;
    s.stage.reset();
    s.stagePart = 0;
    // The restored records keep revision 0: a page that has read the shop since this
    // replacement has them all, and every page older than it reloads.
    exec(db, "DELETE FROM members; DELETE FROM document");
    exec(db, kSwapStaged);
    buildKeyIndex(db);
    Stmt(db, "INSERT INTO members(pos, name, raw, list, value, rev) SELECT pos, name, raw, list, value, ? FROM staged_members")
        .bind(1, s.revision).run();
    exec(db, "DELETE FROM staged_members");
    exec(db, kStagedRecords);
    clearFigures(db, s.revision);
  }
  const double swapped = lap(clock);
  writeShop(db, s);
  commit();
  if (k == 0) stage.parts.clear();
  stage.parts.insert(k);
  if (finalPart) stage.finalPart = finalPart;
  if (last) {
    stage.parts.clear();
    stage.finalPart.reset();
    // The staging went through the journal: the folder holds the shop once again.
    reclaim(db);
    truncateJournal(db);
  }
  Outcome out{Status::ok, static_cast<std::uint64_t>(s.revision)};
  out.body = okBody(s.revision);
  out.timing = serverTiming(staged, swapped, lap(clock));
  return out;
}

bool Store::dropStagedRestore(Clock::duration idle) {
  std::lock_guard<std::mutex> hold(writer_);
  if (readOnly()) return false;
  try {
    Transaction t(db_);
    Shop s = readShop(db_);
    if (!s.stage || (idle > Clock::duration::zero() && Clock::now() - stage_.touched < idle)) return false;
    s.stage.reset();
    s.stagePart = 0;
    exec(db_, "DELETE FROM staged_members; DELETE FROM staged_records");
    writeShop(db_, s);
    t.commit();
    stage_ = Stage{};
    sqlite3_exec(db_, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
    sqlite3_db_release_memory(db_);
    return true;
  } catch (const DbError&) {
    return false;  // tried again later
  }
}

}  // namespace gs::store
