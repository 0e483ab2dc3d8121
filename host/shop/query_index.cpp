// The index kept beside the shop (tables query_*): made, brought up to date by the question that
// finds it behind, made again after a whole replacement; and a list's copy for a shop without it.
#include "shop/query_parts.hpp"

#include "json/json_scan.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace gs::shop::query_detail {

using store::BadRequest;
using store::exec;

namespace {

// ---- the index beside the shop --------------------------------------------------------------

constexpr const char* kIndexSchema = R"sql(
CREATE TABLE IF NOT EXISTS query_meta(id INTEGER PRIMARY KEY CHECK (id = 1), replaced INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS query_lists(member INTEGER PRIMARY KEY, spec TEXT NOT NULL, rev INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS query_tokens(id INTEGER PRIMARY KEY, member INTEGER NOT NULL, token TEXT NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS query_tokens_text ON query_tokens(member, token);
CREATE TABLE IF NOT EXISTS query_postings(token INTEGER NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (token, seq)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS query_exact(
  member INTEGER NOT NULL, value TEXT NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (member, value, seq)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS query_words(
  seq INTEGER PRIMARY KEY, member INTEGER NOT NULL, tokens TEXT NOT NULL, exact TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS query_words_member ON query_words(member);
CREATE VIRTUAL TABLE IF NOT EXISTS query_token_fts USING fts5(
  token, content='', contentless_delete=1, tokenize='trigram case_sensitive 1', detail=none);
)sql";

// What the index of a list was made for: its searched and exact fields.
std::string specOf(const Query& q) {
  std::string s;
  for (const Path& p : q.search) s += p.field + (p.array() ? "[]." + p.sub : "") + ",";
  s += "|";
  for (const Path& p : q.exact) s += p.field + ",";
  return s;
}

}  // namespace

// The name of the expression index of an order, and its statement.
std::string orderIndexName(const Query& q) {
  std::uint64_t h = 1469598103934665603ull;
  for (const auto& [p, desc] : q.sort) {
    for (char c : p.field + (desc ? "-" : "+")) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return std::string("query_order_") + buf;
}

namespace {

std::string orderIndexSql(const Query& q) {
  std::string s = "CREATE INDEX IF NOT EXISTS " + orderIndexName(q) + " ON records(member";
  for (const auto& [p, desc] : q.sort) s += ", " + keyOf("body", p.field) + (desc ? " DESC" : "");
  return s + ", ord) WHERE body IS NOT NULL";
}

}  // namespace

int64_t memberOf(sqlite3* db, const std::string& list) {
  Stmt m(db, "SELECT pos, list FROM members WHERE name = ? ORDER BY pos DESC LIMIT 1");
  m.bind(1, std::string_view(list));
  if (!m.step() || m.integer(1) == 0) return -1;
  return m.integer(0);
}

namespace {

bool tableExists(sqlite3* db, const char* kind, const std::string& name) {
  Stmt t(db, "SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?");
  t.bind(1, std::string_view(kind)).bind(2, std::string_view(name));
  return t.step();
}

}  // namespace

// Whether the index answers for the list as the shop stands (read in the caller's transaction).
bool indexCurrent(sqlite3* db, const store::Shop& shop, int64_t member, const Query& q) {
  if (!tableExists(db, "table", "query_lists")) return false;
  {
    Stmt meta(db, "SELECT replaced FROM query_meta WHERE id = 1");
    if (!meta.step() || meta.integer(0) != shop.replaced) return false;
  }
  if (!q.sort.empty() && !tableExists(db, "index", orderIndexName(q))) return false;
  if (q.words.empty()) return true;
  Stmt l(db, "SELECT spec, rev FROM query_lists WHERE member = ?");
  l.bind(1, member);
  if (!l.step() || l.text(0) != specOf(q)) return false;
  if (l.integer(1) >= shop.revision) return true;
  Stmt changed(db, "SELECT 1 FROM records WHERE rev > ? AND member = ? LIMIT 1");
  changed.bind(1, l.integer(1)).bind(2, member);
  return !changed.step();
}

namespace {

// The index of one list as it is written: words by id (kept in memory while a list is indexed
// whole), each record's postings, exact texts and what it was indexed with (to take it out again).
class IndexWriter {
 public:
  IndexWriter(sqlite3* db, int64_t member, const Query& q)
      : db_(db), member_(member), q_(q),
        findToken_(db, "SELECT id FROM query_tokens WHERE member = ? AND token = ?"),
        addToken_(db, "INSERT INTO query_tokens(member, token) VALUES (?, ?)"),
        addTokenFts_(db, "INSERT INTO query_token_fts(rowid, token) VALUES (?, ?)"),
        addPosting_(db, "INSERT OR IGNORE INTO query_postings(token, seq) VALUES (?, ?)"),
        dropPosting_(db, "DELETE FROM query_postings WHERE token = ? AND seq = ?"),
        addExact_(db, "INSERT OR IGNORE INTO query_exact(member, value, seq) VALUES (?, ?, ?)"),
        dropExact_(db, "DELETE FROM query_exact WHERE member = ? AND value = ? AND seq = ?"),
        readWords_(db, "SELECT tokens, exact FROM query_words WHERE seq = ?"),
        putWords_(db, "INSERT OR REPLACE INTO query_words(seq, member, tokens, exact) VALUES (?, ?, ?, ?)"),
        dropWords_(db, "DELETE FROM query_words WHERE seq = ?") {}

  // Forgets everything of the list.
  void clear() {
    Stmt(db_, "DELETE FROM query_postings WHERE token IN (SELECT id FROM query_tokens WHERE member = ?)").bind(1, member_).run();
    Stmt(db_, "DELETE FROM query_token_fts WHERE rowid IN (SELECT id FROM query_tokens WHERE member = ?)").bind(1, member_).run();
    Stmt(db_, "DELETE FROM query_tokens WHERE member = ?").bind(1, member_).run();
    Stmt(db_, "DELETE FROM query_exact WHERE member = ?").bind(1, member_).run();
    Stmt(db_, "DELETE FROM query_words WHERE member = ?").bind(1, member_).run();
    whole_ = true;
  }

  // Takes record `seq` out of the index (when it was in).
  void drop(int64_t seq) {
    readWords_.bind(1, seq);
    if (readWords_.step()) {
      std::string tokens(readWords_.text(0)), exact(readWords_.text(1));
      readWords_.reset();
      for (std::size_t from = 0; from < tokens.size();) {
        auto end = tokens.find(' ', from);
        if (end == std::string::npos) end = tokens.size();
        dropPosting_.bind(1, std::stoll(tokens.substr(from, end - from))).bind(2, seq).run();
        from = end + 1;
      }
      for (std::size_t from = 1; from < exact.size();) {
        auto end = exact.find(kSep, from);
        if (end == std::string::npos) break;
        dropExact_.bind(1, member_).bind(2, std::string_view(exact).substr(from, end - from)).bind(3, seq).run();
        from = end + 1;
      }
      dropWords_.bind(1, seq).run();
    } else {
      readWords_.reset();
    }
  }

  // Puts record `seq` (its stored text) in.
  void add(int64_t seq, std::string_view body) {
    recordTexts(body, q_.search, q_.exact, texts_);
    std::string ids;
    for (const std::string& t : texts_.tokens) {
      int64_t id = tokenId(t);
      ids += (ids.empty() ? "" : " ") + std::to_string(id);
      if (whole_) postings_.emplace_back(id, seq);
      else addPosting_.bind(1, id).bind(2, seq).run();
    }
    for (const std::string& x : texts_.exact) addExact_.bind(1, member_).bind(2, std::string_view(x)).bind(3, seq).run();
    std::string exact = texts_.exactText();
    putWords_.bind(1, seq).bind(2, member_).bind(3, std::string_view(ids)).bind(4, std::string_view(exact)).run();
  }

  // Writes what was gathered: a list indexed whole writes its postings in key order at the end.
  void finish() {
    std::sort(postings_.begin(), postings_.end());
    for (const auto& [token, seq] : postings_) addPosting_.bind(1, token).bind(2, seq).run();
    postings_.clear();
  }

 private:
  int64_t tokenId(const std::string& t) {
    auto known = ids_.find(t);
    if (known != ids_.end()) return known->second;
    int64_t id = 0;
    if (!whole_) {
      findToken_.bind(1, member_).bind(2, std::string_view(t));
      if (findToken_.step()) id = findToken_.integer(0);
      findToken_.reset();
    }
    if (!id) {
      addToken_.bind(1, member_).bind(2, std::string_view(t)).run();
      id = sqlite3_last_insert_rowid(db_);
      addTokenFts_.bind(1, id).bind(2, std::string_view(t)).run();
    }
    ids_.emplace(t, id);
    return id;
  }

  sqlite3* db_;
  int64_t member_;
  const Query& q_;
  bool whole_ = false;
  Texts texts_;
  std::unordered_map<std::string, int64_t> ids_;
  std::vector<std::pair<int64_t, int64_t>> postings_;
  Stmt findToken_, addToken_, addTokenFts_, addPosting_, dropPosting_, addExact_, dropExact_, readWords_, putWords_,
      dropWords_;
};

}  // namespace

// Brings the index of the list up to date, in the writer's transaction; whether it was made whole.
bool refreshIndex(sqlite3* db, const store::Shop& shop, int64_t member, const Query& q) {
  exec(db, kIndexSchema);
  {
    Stmt meta(db, "SELECT replaced FROM query_meta WHERE id = 1");
    if (!meta.step() || meta.integer(0) != shop.replaced) {
      // A whole replacement or a restore: the lists' places and rows are new.
      exec(db,
           "DELETE FROM query_lists; DELETE FROM query_tokens; DELETE FROM query_postings; DELETE FROM query_exact;"
           "DELETE FROM query_words; INSERT INTO query_token_fts(query_token_fts) VALUES('delete-all')");
      Stmt(db, "INSERT OR REPLACE INTO query_meta(id, replaced) VALUES (1, ?)").bind(1, shop.replaced).run();
    }
  }
  bool made = false;
  if (!q.sort.empty() && !tableExists(db, "index", orderIndexName(q))) {
    exec(db, orderIndexSql(q).c_str());
    made = true;
  }
  if (q.words.empty()) return made;
  const std::string spec = specOf(q);
  std::optional<int64_t> since;
  {
    Stmt l(db, "SELECT spec, rev FROM query_lists WHERE member = ?");
    l.bind(1, member);
    if (l.step() && l.text(0) == spec) since = l.integer(1);
  }
  IndexWriter index(db, member, q);
  if (!since) index.clear();
  Stmt rows(db, since ? "SELECT seq, body FROM records WHERE rev > ? AND member = ?"
                      : "SELECT seq, body FROM records WHERE member = ? AND body IS NOT NULL");
  if (since) rows.bind(1, *since).bind(2, member);
  else rows.bind(1, member);
  while (rows.step()) {
    int64_t seq = rows.integer(0);
    if (since) index.drop(seq);
    if (!rows.isNull(1)) index.add(seq, rows.text(1));
  }
  index.finish();
  Stmt(db, "INSERT OR REPLACE INTO query_lists(member, spec, rev) VALUES (?, ?, ?)")
      .bind(1, member).bind(2, std::string_view(spec)).bind(3, shop.revision).run();
  return made || !since;
}

// A copy of one list with its words, for a shop kept as the text of its last replacement (or a
// read-only one whose index is behind): `temp.query_rows`, member 0.
void copyList(sqlite3* db, const store::Shop& shop, int64_t member, const Query& q) {
  exec(db, "DROP TABLE IF EXISTS temp.query_rows; CREATE TEMP TABLE query_rows("
           "seq INTEGER PRIMARY KEY, member INTEGER NOT NULL, ord INTEGER NOT NULL, body TEXT, words TEXT, exact TEXT)");
  Stmt put(db, "INSERT INTO temp.query_rows(seq, member, ord, body, words, exact) VALUES (?, 0, ?, ?, ?, ?)");
  Texts texts;
  auto add = [&](int64_t seq, int64_t ord, std::string_view body) {
    recordTexts(body, q.search, q.exact, texts);
    std::string words = texts.words(), exact = texts.exactText();
    put.bind(1, seq).bind(2, ord).bind(3, body).bind(4, std::string_view(words)).bind(5, std::string_view(exact)).run();
  };
  if (shop.form == store::kText) {
    Stmt d(db, "SELECT text FROM document WHERE id = 1");
    if (!d.step()) return;
    std::string_view text = json::trim(d.text(0));
    if (!json::isObject(text)) return;
    // The last member of the name, as the document is read.
    std::optional<std::string_view> list;
    json::Members members(text);
    std::string_view raw, value;
    while (members.next(raw, value))
      if (json::decodeString(raw) == q.list) list = json::trim(value);
    if (!list || !json::isArray(*list)) return;
    json::Elements elements(*list);
    std::string_view e;
    for (int64_t ord = 0; elements.next(e); ++ord) add(ord + 1, ord, e);
  } else if (member >= 0) {
    Stmt rows(db, "SELECT seq, ord, body FROM records WHERE member = ? AND body IS NOT NULL");
    rows.bind(1, member);
    while (rows.step()) add(rows.integer(0), rows.integer(1), rows.text(2));
  }
}

}  // namespace gs::shop::query_detail
