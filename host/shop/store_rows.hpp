// The shop store's rows, shared by the files that implement the Store (store.cpp and
// host/shop/store_*.cpp): the shop row, members and records of the live and staged shop, the
// journal's upkeep, a reader's snapshot. Internal to the store.
#pragma once

#include "shop/sql.hpp"
#include "shop/store.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace gs::store {

// The format of the database, in PRAGMA user_version. A database of a later format is not
// opened (an older host must not write into a shop it cannot read right).
inline constexpr int kFormat = 1;
int userVersion(sqlite3* db);

enum Form : int64_t { kNothing = 0, kText = 1, kRows = 2 };

struct Shop {
  int64_t revision = 0, replaced = 0, form = kNothing, stagePart = 0;
  std::optional<std::string> stage;
};

Shop readShop(sqlite3* db);
void writeShop(sqlite3* db, const Shop& s);

// The string id of a record: an object's last member "id" when it is a string.
std::optional<std::string> recordId(std::string_view element);

// Turns a whole document into rows (members and records empty before).
void loadRows(sqlite3* db, std::string_view text, int64_t rev);

// The live or staged member named `name` (the last of that name); `pos` -1 when there is none.
struct Found {
  int64_t pos = -1;
  bool list = false;
  int64_t rev = 0;
  std::string value;
};
Found findMember(sqlite3* db, const char* table, const std::string& name);

// A list member for `name` in the live or staged shop: the existing one, or a new empty list.
// `at` names the batch item in the error when `name` is a member that is not a list.
int64_t listMember(sqlite3* db, bool staged, const std::string& name, int64_t rev, const std::string& at);
// Sets member `m` (replacing the last of its name, or appended), in the live or staged shop.
void setMember(sqlite3* db, bool staged, const Member& m, int64_t rev);

// Checkpoints the whole journal into the database and cuts it to nothing.
void truncateJournal(sqlite3* db);
// Gives many free pages back to the disk, and the page cache back to the heap.
void reclaim(sqlite3* db);

// A failure of the database as the outcome naming `file` and the operation.
Outcome storageFailure(const DbError& e, const platform::Path& file, const char* operation);

// Milliseconds since `t`, and `t` moved to now: the phases a reply tells in its Server-Timing.
inline double lap(std::chrono::steady_clock::time_point& t) {
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - t).count();
  t = now;
  return ms;
}

// A reader's own connection, in a read transaction (one snapshot) for the reader's life.
class Snapshot {
 public:
  // Takes over `db`, closed also when the snapshot cannot be taken.
  explicit Snapshot(sqlite3* db) : db_(db) {
    try {
      exec(db_, "BEGIN");
      shop = readShop(db_);  // the first read fixes the snapshot
    } catch (...) {
      sqlite3_close_v2(db_);
      throw;
    }
  }
  ~Snapshot() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }
  sqlite3* db() const { return db_; }
  Shop shop;

 private:
  sqlite3* db_;
};

// The kept figures (store_figures.cpp). `at`: the revision as of which they are complete;
// `reset`: the revision of their last reset or clearing. Both 0 in a shop without them.
struct FiguresMeta {
  int64_t at = 0, reset = 0;
};
bool hasFigures(sqlite3* db);
FiguresMeta readFiguresMeta(sqlite3* db);
// The batch's figures written at revision `rev` (the shop was at `before`): a reset, then the
// deltas; deltas only while the figures are complete as of `before`; nothing without either.
void writeFigures(sqlite3* db, const Batch& batch, int64_t before, int64_t rev);
// After a whole replacement at `rev`: no figure, complete as of no revision (the page recounts).
void clearFigures(sqlite3* db, int64_t rev);

// Writes the figures as a JSON array of [key, value] in key order, a piece at a time: all of them,
// or those changed after a revision.
class FiguresWriter {
 public:
  FiguresWriter(sqlite3* db, std::optional<int64_t> changedAfter);
  // Appends to `out` until it holds `pieceBytes`; true when the array's ']' has been written.
  bool write(std::string& out, std::size_t pieceBytes);

 private:
  std::optional<Stmt> q_;
  bool started_ = false, first_ = true;
};

// One part of a restore (store_restore.cpp).
Outcome applyRestore(sqlite3* db, const RestorePart& part, std::string_view token, Store::Stage& stage,
                     const platform::Path& dir);

}  // namespace gs::store
