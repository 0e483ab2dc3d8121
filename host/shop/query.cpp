// The answer to a list's question: the request checked, the index brought up to date where it is
// behind (shop/query_index.cpp), the records found, counted, put in order and written as the reply.
#include "shop/query.hpp"

#include "shop/query_parts.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gs::shop {

using namespace query_detail;
using store::BadRequest;
using store::exec;
using store::Outcome;
using store::Status;
using store::Stmt;
using std::int64_t;

namespace {

int64_t countOf(sqlite3* db, const Sql& sql) {
  Stmt s(db, sql.text.c_str());
  sql.bindTo(s);
  return s.step() ? s.integer(0) : 0;
}

// The reply: the counts, then the records of `seqs` in that order, read from `rows`.
std::string replyOf(sqlite3* db, const char* rows, int64_t revision, int64_t count, int64_t total,
                    const std::vector<int64_t>& seqs) {
  std::string body = R"({"revision":)" + std::to_string(revision) + R"(,"count":)" + std::to_string(count) +
                     R"(,"total":)" + std::to_string(total) + R"(,"records":[)";
  Stmt read(db, (std::string("SELECT body FROM ") + rows + " WHERE seq = ?").c_str());
  bool first = true;
  for (int64_t seq : seqs) {
    read.bind(1, seq);
    if (read.step()) {
      if (!first) body += ',';
      body += read.text(0);
      first = false;
    }
    read.reset();
  }
  return body + "]}";
}

// The live records of a list, counted through the order's index when there is one (it holds
// only live records, so no record is read), and kept for the revision they were counted at: a
// list's count is asked with every question.
struct Counted {
  const store::Store* store;
  int64_t member, revision, total;
};
std::mutex countedLock;
std::vector<Counted> counted;  // the last few

int64_t totalOf(sqlite3* db, const Query& q, const Source& src, int64_t revision) {
  {
    std::lock_guard<std::mutex> hold(countedLock);
    for (const Counted& c : counted)
      if (c.store == src.store && c.member == src.member && c.revision == revision) return c.total;
  }
  std::string sql = "SELECT count(*) FROM records";
  if (!q.sort.empty()) sql += " INDEXED BY " + orderIndexName(q);
  Stmt s(db, (sql + " WHERE member = ? AND body IS NOT NULL").c_str());
  s.bind(1, src.member);
  const int64_t total = s.step() ? s.integer(0) : 0;
  std::lock_guard<std::mutex> hold(countedLock);
  if (counted.size() >= 16) counted.erase(counted.begin());
  counted.push_back({src.store, src.member, revision, total});
  return total;
}

using Seqs = std::vector<int64_t>;  // ascending

Seqs sortedSeqs(Stmt& s) {
  Seqs out;
  while (s.step()) out.push_back(s.integer(0));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The JSON array of `seqs`, the rows a statement reads through json_each (no table written).
std::string hitsJson(const Seqs& seqs) {
  std::string out = "[";
  for (int64_t seq : seqs) out += (out.size() > 1 ? "," : "") + std::to_string(seq);
  return out + "]";
}

// A search through the index: the records holding each word (the words of the index that hold
// it, then their postings), the filters read from those records alone, the exact rule, then the
// asked page in order: a few hits sorted by their keys, many picked in the order's index.
std::string answerSearch(sqlite3* db, const Query& q, const Source& src, int64_t revision) {
  const int64_t member = src.member;
  Seqs hits;
  for (std::size_t w = 0; w < q.words.size(); ++w) {
    const std::string& word = q.words[w];
    Sql tokens;
    // The list's words that hold it: a word of three characters or more through the trigram
    // index (its rows first: CROSS JOIN keeps that order), a shorter one by a look at every word.
    tokens << "SELECT p.seq FROM query_postings p WHERE p.token IN (SELECT t.id FROM ";
    if (codePoints(word) >= 3) {
      tokens << "query_token_fts f CROSS JOIN query_tokens t ON t.id = f.rowid WHERE f.query_token_fts MATCH ";
      tokens.param(trigramMatch(word)) << " AND ";
    } else {
      tokens << "query_tokens t WHERE ";
    }
    tokens << "t.member = ";
    tokens.param(member) << " AND instr(t.token, ";
    tokens.param(word) << ") > 0)";
    Stmt s(db, tokens.text.c_str());
    tokens.bindTo(s);
    Seqs found = sortedSeqs(s);
    if (w == 0) {
      hits = std::move(found);
    } else {
      Seqs both;
      std::set_intersection(hits.begin(), hits.end(), found.begin(), found.end(), std::back_inserter(both));
      hits = std::move(both);
    }
    if (hits.empty()) break;
  }
  if (!hits.empty() && !q.where.empty()) {
    Sql passing;
    passing << "SELECT r.seq FROM json_each(";
    passing.param(hitsJson(hits)) << ") h JOIN records r ON r.seq = h.value WHERE r.body IS NOT NULL";
    for (const Filter& f : q.where) {
      passing << " AND ";
      filterSql(passing, f);
    }
    Stmt s(db, passing.text.c_str());
    passing.bindTo(s);
    hits = sortedSeqs(s);
  }
  if (!hits.empty() && !q.exact.empty()) {
    Stmt s(db, "SELECT seq FROM query_exact WHERE member = ? AND value = ?");
    std::string typed = typedText(q);
    s.bind(1, member).bind(2, std::string_view(typed));
    Seqs exact = sortedSeqs(s);
    Seqs both;
    std::set_intersection(hits.begin(), hits.end(), exact.begin(), exact.end(), std::back_inserter(both));
    if (!both.empty()) hits = std::move(both);
  }
  const int64_t count = static_cast<int64_t>(hits.size());
  const int64_t total = totalOf(db, q, src, revision);
  const int64_t end = q.limit ? std::min<int64_t>(count, q.offset + *q.limit) : count;
  Seqs page;
  if (q.offset < end) {
    constexpr int64_t kSortedAtOnce = 4000;
    if (q.sort.empty() || count <= kSortedAtOnce) {
      // Few hits: sorted by their keys (the stored order last).
      std::string sql = "SELECT r.seq FROM json_each(?) h JOIN records r ON r.seq = h.value ORDER BY ";
      for (const auto& [p, desc] : q.sort) sql += keyOf("r.body", p.field) + (desc ? " DESC, " : ", ");
      Stmt s(db, (sql + "r.ord LIMIT ? OFFSET ?").c_str());
      const std::string seqs = hitsJson(hits);
      s.bind(1, std::string_view(seqs)).bind(2, end - q.offset).bind(3, q.offset);
      while (s.step()) page.push_back(s.integer(0));
    } else {
      // Many hits: the order's index walked (it alone), the hits picked as they come.
      std::string sql = "SELECT seq FROM records INDEXED BY " + orderIndexName(q) + " WHERE member = ? AND body IS NOT NULL ORDER BY ";
      for (const auto& [p, desc] : q.sort) sql += keyOf("body", p.field) + (desc ? " DESC, " : ", ");
      Stmt s(db, (sql + "ord").c_str());
      s.bind(1, member);
      int64_t seen = 0;
      while (seen < end && s.step()) {
        int64_t seq = s.integer(0);
        if (!std::binary_search(hits.begin(), hits.end(), seq)) continue;
        if (seen++ >= q.offset) page.push_back(seq);
      }
    }
  }
  return replyOf(db, "records", revision, count, total, page);
}

// Answers q from `src` in the caller's transaction.
std::string answer(sqlite3* db, const Query& q, const Source& src, int64_t revision) {
  if (src.indexed && !q.words.empty()) return answerSearch(db, q, src, revision);
  const std::string from = std::string(" FROM ") + src.rows() + " r WHERE";
  Sql match;
  matchSql(match, src, q);
  auto with = [&](std::string_view head, const Sql& conds) {
    Sql out;
    out << head << from;
    out.text += conds.text;
    out.binds = conds.binds;
    return out;
  };
  // A search typed in full as one of the exact fields answers with those records alone.
  if (!q.words.empty() && !q.exact.empty()) {
    Sql exact = match;
    exactSql(exact, src, q);
    Sql any = with("SELECT EXISTS(SELECT 1", exact);
    any << ")";
    if (countOf(db, any) != 0) match = exact;
  }
  Sql total;
  total << "SELECT count(*)" << from << " r.member = ";
  total.param(src.member) << " AND r.body IS NOT NULL";
  const int64_t all = src.indexed ? totalOf(db, q, src, revision) : countOf(db, total);
  // The whole list: counted once, its page read from the order's index alone.
  const bool whole = src.indexed && q.where.empty() && !q.sort.empty();
  const int64_t n = whole ? all : countOf(db, with("SELECT count(*)", match));

  const int64_t limit = q.limit.value_or(-1);
  std::vector<int64_t> seqs;
  if (limit != 0 && q.offset < n) {
    // The page's places first (read from the order's index where it has one), then their records.
    Sql page = whole ? Sql{} : with("SELECT r.seq", match);
    if (whole) {
      page << "SELECT r.seq FROM records r INDEXED BY " << orderIndexName(q) << " WHERE r.member = ";
      page.param(src.member) << " AND r.body IS NOT NULL";
    }
    page << " ORDER BY ";
    for (const auto& [p, desc] : q.sort) page << keyOf("r.body", p.field) << (desc ? " DESC, " : ", ");
    page << "r.ord LIMIT ";
    page.param(limit) << " OFFSET ";
    page.param(q.offset);
    Stmt s(db, page.text.c_str());
    page.bindTo(s);
    while (s.step()) seqs.push_back(s.integer(0));
  }
  return replyOf(db, src.rows(), revision, n, all, seqs);
}

Outcome ok(std::string body, int64_t revision) {
  Outcome out{Status::ok, static_cast<std::uint64_t>(revision)};
  out.body = std::move(body);
  return out;
}

}  // namespace

Outcome answerQuery(store::Store& store, std::string_view request) {
  Query q;
  try {
    q = parseQuery(request);
  } catch (const BadRequest& e) {
    return Outcome{Status::malformed, store.revision(), e.what()};
  }
  // Most questions find the index current: answered from one reader's snapshot.
  std::optional<std::string> body;
  Outcome read = store.onReader([&](sqlite3* db) {
    exec(db, "BEGIN");
    store::Shop shop = store::readShop(db);
    int64_t member = shop.form == store::kRows ? memberOf(db, q.list) : -1;
    Outcome out{Status::ok, static_cast<std::uint64_t>(shop.revision)};
    if (shop.form != store::kRows) {
      copyList(db, shop, member, q);
      body = answer(db, q, Source{false, 0}, shop.revision);
    } else if (member < 0) {
      body = R"({"revision":)" + std::to_string(shop.revision) + R"(,"count":0,"total":0,"records":[]})";
    } else if (indexCurrent(db, shop, member, q)) {
      body = answer(db, q, Source{true, member, &store}, shop.revision);
    }
    exec(db, "COMMIT");
    return out;
  });
  if (read.status != Status::ok) return read;
  if (body) return ok(std::move(*body), static_cast<int64_t>(read.revision));
  // The index is behind the shop: brought up to date, and the question answered, in the
  // writer's transaction, so the answer and the index are of the same revision.
  Outcome write = store.onWriter([&](sqlite3* db) {
    store::Transaction t(db);
    store::Shop shop = store::readShop(db);
    int64_t member = shop.form == store::kRows ? memberOf(db, q.list) : -1;
    std::string reply;
    bool whole = false;
    if (shop.form == store::kRows && member >= 0) {
      whole = refreshIndex(db, shop, member, q);
      reply = answer(db, q, Source{true, member, &store}, shop.revision);
    } else {
      copyList(db, shop, member, q);
      reply = answer(db, q, Source{false, 0}, shop.revision);
    }
    t.commit();
    // A list indexed whole wrote much: the journal is cut back and the page cache handed back.
    if (whole) {
      store::truncateJournal(db);
      sqlite3_db_release_memory(db);
    }
    return ok(std::move(reply), shop.revision);
  });
  if (write.status == Status::ok || !store.readOnly()) return write;
  // A shop that cannot be written (a full or read-only disk) is still answered, from a copy of
  // the list made for the question.
  return store.onReader([&](sqlite3* db) {
    exec(db, "BEGIN");
    store::Shop shop = store::readShop(db);
    copyList(db, shop, shop.form == store::kRows ? memberOf(db, q.list) : -1, q);
    std::string reply = answer(db, q, Source{false, 0}, shop.revision);
    exec(db, "COMMIT");
    return ok(std::move(reply), shop.revision);
  });
}

}  // namespace gs::shop
