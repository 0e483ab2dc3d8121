// The Store's change batches: a typed batch checked against what changed after its base revision,
// then written in one transaction.
#include "shop/store_rows.hpp"
#include "shop/store.hpp"

#include "json/json_scan.hpp"

namespace gs::store {
namespace {

// A record addressed by its id in a list member: its row, when the list has one.
struct Addressed {
  bool exists = false, removed = false;
  int64_t seq = 0, rev = 0;
  std::optional<std::string> body;  // none when removed
};

Addressed addressed(sqlite3* db, int64_t member, const std::string& id) {
  Stmt row(db, "SELECT seq, body, rev FROM records WHERE member = ? AND id = ? AND keyed", Stmt::Kept{});
  row.bind(1, member).bind(2, std::string_view(id));
  Addressed a;
  if (!row.step()) return a;
  a.exists = true, a.seq = row.integer(0), a.rev = row.integer(2);
  a.removed = row.isNull(1);
  if (!a.removed) a.body = std::string(row.text(1));
  return a;
}

// A shop kept as the text of its last whole replacement becomes rows, so records can change.
void rowsFromText(sqlite3* db, Shop& s) {
  if (s.form == kRows) return;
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

// What the batch would overwrite that changed after `base`: records put or removed, and members
// set (a list member whose records changed asks for a reload). A put or remove into a member
// that is not a list is malformed.
Conflicts changedSince(sqlite3* db, const Batch& batch, int64_t base) {
  Conflicts c;
  auto checkRecord = [&](const std::string& list, const std::string& id, const std::string& at) {
    Found f = findMember(db, "members", list);
    if (f.pos < 0) return;
    if (!f.list) throw BadRequest(at + ".list " + json::quote(list) + " is not a list");
    Addressed a = addressed(db, f.pos, id);
    if (a.exists && a.rev > base) c.records.push_back({list, id, a.body});
  };
  for (std::size_t i = 0; i < batch.puts.size(); ++i) checkRecord(batch.puts[i].list, batch.puts[i].id, where("put", i));
  for (std::size_t i = 0; i < batch.removes.size(); ++i)
    checkRecord(batch.removes[i].list, batch.removes[i].id, where("remove", i));
  Stmt listChanged(db, "SELECT 1 FROM records WHERE member = ? AND rev > ? LIMIT 1", Stmt::Kept{});
  for (const Member& m : batch.members) {
    Found f = findMember(db, "members", m.name);
    if (f.pos < 0) continue;
    bool changed = f.rev > base;
    if (f.list && !changed) {
      listChanged.bind(1, f.pos).bind(2, base);
      changed = listChanged.step();
      listChanged.reset();
    }
    if (!changed) continue;
    if (f.list) c.reload = true;
    c.members.push_back({m.name, f.list ? std::nullopt : std::optional<std::string>(f.value)});
  }
  return c;
}

// A put: the record addressed by its id replaced in place; a new or removed one goes to the front
// of its list.
void put(sqlite3* db, const Put& p, int64_t pos, int64_t rev) {
  Addressed a = addressed(db, pos, p.id);
  if (a.exists && !a.removed) {
    Stmt(db, "UPDATE records SET body = ?, rev = ? WHERE seq = ?", Stmt::Kept{}).bind(1, p.record).bind(2, rev).bind(3, a.seq).run();
    return;
  }
  Stmt front(db, "SELECT COALESCE(MIN(ord), 0) - 1 FROM records WHERE member = ?", Stmt::Kept{});
  front.bind(1, pos).step();
  const int64_t ord = front.integer(0);
  if (a.removed)
    Stmt(db, "UPDATE records SET body = ?, rev = ?, ord = ? WHERE seq = ?", Stmt::Kept{})
        .bind(1, p.record).bind(2, rev).bind(3, ord).bind(4, a.seq).run();
  else
    Stmt(db, "INSERT INTO records(member, ord, id, keyed, body, rev) VALUES (?, ?, ?, 1, ?, ?)", Stmt::Kept{})
        .bind(1, pos).bind(2, ord).bind(3, std::string_view(p.id)).bind(4, p.record).bind(5, rev).run();
}

// A remove: the addressed record becomes a tombstone (so a page made before it learns of it), and
// later records of the same id go.
void remove(sqlite3* db, const Remove& r, int64_t rev) {
  Found f = findMember(db, "members", r.list);
  if (f.pos < 0) return;
  Stmt(db, "UPDATE records SET body = NULL, rev = ? WHERE member = ? AND id = ? AND keyed AND body IS NOT NULL", Stmt::Kept{})
      .bind(1, rev).bind(2, f.pos).bind(3, std::string_view(r.id)).run();
  Stmt(db, "DELETE FROM records WHERE member = ? AND id = ? AND NOT keyed", Stmt::Kept{}).bind(1, f.pos).bind(2, std::string_view(r.id)).run();
}

void write(sqlite3* db, const Batch& batch, int64_t rev) {
  for (std::size_t i = 0; i < batch.puts.size(); ++i)
    put(db, batch.puts[i], listMember(db, false, batch.puts[i].list, rev, where("put", i)), rev);
  for (const Remove& r : batch.removes) remove(db, r, rev);
  for (const Member& m : batch.members) setMember(db, false, m, rev);
}

}  // namespace

std::string where(const char* field, std::size_t i) { return std::string(field) + "[" + std::to_string(i) + "]"; }

Outcome Store::apply(const Batch& batch) {
  std::lock_guard<std::mutex> hold(writer_);
  if (readOnly()) return refusal();
  try {
    Transaction t(db_);
    Shop s = readShop(db_);
    const auto base = static_cast<int64_t>(batch.base);
    Outcome out{Status::ok, static_cast<std::uint64_t>(s.revision)};
    if (base > s.revision || base < s.replaced) {
      // Made on a revision this shop never had, or before its last whole replacement.
      out.status = Status::conflict;
      out.conflicts.reload = true;
      return out;
    }
    if (batch.figuresReset && base != s.revision) {
      // A reset counts the shop as of its base: on any later revision it would miss changes.
      out.status = Status::conflict;
      return out;
    }
    if (batch.empty()) return out;
    rowsFromText(db_, s);
    out.conflicts = changedSince(db_, batch, base);
    if (!out.conflicts.records.empty() || !out.conflicts.members.empty()) {
      out.status = Status::conflict;
      return out;
    }
    const int64_t before = s.revision;
    s.revision += 1;
    write(db_, batch, s.revision);
    writeFigures(db_, batch, before, s.revision);
    writeShop(db_, s);
    t.commit();
    revision_ = static_cast<std::uint64_t>(s.revision);
    reclaim(db_);
    out.revision = revision_;
    return out;
  } catch (const BadRequest& e) {
    return Outcome{Status::malformed, revision_.load(), e.what()};
  } catch (const DbError& e) {
    return writeFailed(e);
  }
}

}  // namespace gs::store
