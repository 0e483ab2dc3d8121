// The figures kept with the shop: integers under keys the page names, brought up to date in the
// transaction of each change batch, and read back (whole, or the rows changed after a revision).
// The store never reads a key's meaning.
#include "shop/store_rows.hpp"

#include "json/json_scan.hpp"

namespace gs::store {
namespace {

// Made in the first write that brings figures: a shop written by an earlier version has none, and
// opening it writes nothing.
constexpr const char* kFiguresSchema = R"sql(
CREATE TABLE IF NOT EXISTS figures(key TEXT PRIMARY KEY, value INTEGER NOT NULL, rev INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS figures_rev ON figures(rev);
CREATE TABLE IF NOT EXISTS figures_meta(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  at INTEGER NOT NULL,     -- the revision as of which the figures are complete
  reset INTEGER NOT NULL); -- the revision of their last reset (or clearing by a whole replacement)
)sql";

void writeMeta(sqlite3* db, const FiguresMeta& m) {
  Stmt(db, "INSERT OR REPLACE INTO figures_meta(id, at, reset) VALUES (1, ?, ?)", Stmt::Kept{})
      .bind(1, m.at).bind(2, m.reset).run();
}

// Adds the deltas in turn, each key's sum kept within the limit (a batch that would leave it is
// refused whole: the caller's transaction is rolled back).
void addDeltas(sqlite3* db, const std::vector<Figure>& deltas, int64_t rev) {
  Stmt add(db,
           "INSERT INTO figures(key, value, rev) VALUES (?1, ?2, ?3) "
           "ON CONFLICT(key) DO UPDATE SET value = value + excluded.value, rev = excluded.rev RETURNING value",
           Stmt::Kept{});
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    add.bind(1, std::string_view(deltas[i].key)).bind(2, deltas[i].value).bind(3, rev);
    add.step();
    const int64_t value = add.integer(0);
    add.reset();
    if (value > kFigureLimit || value < -kFigureLimit)
      throw BadRequest(where("figures", i) + " takes its figure beyond " + std::to_string(kFigureLimit));
  }
}

}  // namespace

bool hasFigures(sqlite3* db) {
  Stmt q(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'figures_meta'", Stmt::Kept{});
  return q.step();
}

FiguresMeta readFiguresMeta(sqlite3* db) {
  FiguresMeta m;
  if (!hasFigures(db)) return m;
  Stmt q(db, "SELECT at, reset FROM figures_meta WHERE id = 1", Stmt::Kept{});
  if (q.step()) m.at = q.integer(0), m.reset = q.integer(1);
  return m;
}

void writeFigures(sqlite3* db, const Batch& batch, int64_t before, int64_t rev) {
  if (!batch.figures && !batch.figuresReset) return;  // an older page: the figures fall behind
  FiguresMeta m = readFiguresMeta(db);
  if (!batch.figuresReset && m.at != before) return;  // behind already: they wait for a reset
  if (!hasFigures(db)) exec(db, kFiguresSchema);
  if (batch.figuresReset) {
    exec(db, "DELETE FROM figures");
    Stmt set(db, "INSERT OR REPLACE INTO figures(key, value, rev) VALUES (?, ?, ?)", Stmt::Kept{});
    for (const Figure& f : *batch.figuresReset) set.bind(1, std::string_view(f.key)).bind(2, f.value).bind(3, rev).run();
    m.reset = rev;
  }
  if (batch.figures) addDeltas(db, *batch.figures, rev);
  m.at = rev;
  writeMeta(db, m);
}

void clearFigures(sqlite3* db, int64_t rev) {
  if (!hasFigures(db)) return;
  exec(db, "DELETE FROM figures");
  writeMeta(db, FiguresMeta{0, rev});
}

// ---- reading ----------------------------------------------------------------------------------

FiguresWriter::FiguresWriter(sqlite3* db, std::optional<int64_t> changedAfter) {
  if (!hasFigures(db)) return;
  q_.emplace(db, changedAfter ? "SELECT key, value FROM figures WHERE rev > ? ORDER BY key"
                              : "SELECT key, value FROM figures ORDER BY key");
  if (changedAfter) q_->bind(1, *changedAfter);
}

bool FiguresWriter::write(std::string& out, std::size_t pieceBytes) {
  if (!started_) out += '[', started_ = true;
  while (out.size() < pieceBytes) {
    if (!q_ || !q_->step()) {
      out += ']';
      return true;
    }
    if (!first_) out += ',';
    first_ = false;
    out += '[';
    out += json::quote(q_->text(0));
    out += ',';
    out += std::to_string(q_->integer(1));
    out += ']';
  }
  return false;
}

}  // namespace gs::store
