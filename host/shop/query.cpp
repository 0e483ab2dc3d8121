#include "shop/query.hpp"

#include "json/json_scan.hpp"
#include "shop/sql.hpp"
#include "shop/store_rows.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <unordered_map>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace gs::shop {

using store::BadRequest;
using store::DbError;
using store::exec;
using store::Outcome;
using store::Status;
using store::Stmt;
using std::int64_t;

namespace {

// ---- the search's folding -------------------------------------------------------------------

// The next code point of `s` from `i` (advanced); a byte that starts no UTF-8 sequence reads as
// U+FFFD.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int n = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 0;
  if (n == 0 || i + n >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = b & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    auto t = static_cast<unsigned char>(s[i + k]);
    if ((t >> 6) != 2) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (t & 0x3F);
  }
  i += n + 1;
  return c;
}

void putCodePoint(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// White space as a browser's \s reads it.
bool isSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Lower case of the Latin, Greek and Cyrillic capitals a shop's texts hold.
char32_t lowerOf(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
  if (c >= 0x100 && c <= 0x137 && c != 0x130) return c | 1;
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// ---- the request ----------------------------------------------------------------------------

constexpr std::size_t kMaxPaths = 32, kMaxWords = 32, kMaxWordBytes = 256, kMaxFilters = 64, kMaxDepth = 8;

// A field path: `field`, or `list[].field` (sub set).
struct Path {
  std::string field, sub;
  bool array() const { return !sub.empty(); }
};

bool isSegment(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

Path parsePath(std::string_view text, const std::string& at) {
  Path p;
  auto mark = text.find("[].");
  p.field = std::string(mark == std::string_view::npos ? text : text.substr(0, mark));
  if (mark != std::string_view::npos) p.sub = std::string(text.substr(mark + 3));
  if (!isSegment(p.field) || (mark != std::string_view::npos && !isSegment(p.sub)))
    throw BadRequest(at + " is not a field path");
  return p;
}

std::string textOf(std::string_view value, const std::string& at) {
  if (!json::isString(value)) throw BadRequest(at + " is not a text");
  return json::decodeString(value);
}

template <typename Fn>
void eachElement(std::string_view array, const std::string& at, std::size_t most, Fn fn) {
  if (!json::isArray(array)) throw BadRequest(at + " is not a list");
  json::Elements elements(array);
  std::string_view e;
  for (std::size_t i = 0; elements.next(e); ++i) {
    if (i >= most) throw BadRequest(at + " has too many entries");
    fn(e, at + "[" + std::to_string(i) + "]");
  }
}

struct Filter {
  enum Kind { leaf, any, all, negate } kind = leaf;
  Path path, minus;
  std::string op, value;  // value: a text, or the JSON array of texts of eq / in
  std::vector<Filter> parts;
};

Filter parseFilter(std::string_view f, const std::string& at, std::size_t depth, std::size_t& count) {
  if (!json::isObject(f)) throw BadRequest(at + " is not a filter");
  if (depth > kMaxDepth || ++count > kMaxFilters) throw BadRequest(at + ": too many filters");
  Filter out;
  auto nested = [&](const char* name, Filter::Kind kind) {
    auto v = json::member(f, name);
    if (!v) return false;
    out.kind = kind;
    eachElement(*v, at + "." + name, kMaxFilters,
                [&](std::string_view e, const std::string& a) { out.parts.push_back(parseFilter(e, a, depth + 1, count)); });
    return true;
  };
  if (nested("any", Filter::any) || nested("all", Filter::all)) return out;
  if (auto v = json::member(f, "not")) {
    out.kind = Filter::negate;
    out.parts.push_back(parseFilter(*v, at + ".not", depth + 1, count));
    return out;
  }
  auto path = json::member(f, "path");
  auto op = json::member(f, "op");
  if (!path || !op) throw BadRequest(at + " needs a path and an op");
  out.path = parsePath(textOf(*path, at + ".path"), at + ".path");
  out.op = textOf(*op, at + ".op");
  auto value = json::member(f, "value");
  if (out.op == "eq" || out.op == "in") {
    if (!value) throw BadRequest(at + ".value is missing");
    out.value = "[";
    eachElement(*value, at + ".value", 1000000, [&](std::string_view e, const std::string& a) {
      if (out.value.size() > 1) out.value += ',';
      out.value += json::quote(textOf(e, a));
    });
    out.value += "]";
  } else if (out.op == "gte" || out.op == "lte") {
    if (!value) throw BadRequest(at + ".value is missing");
    out.value = textOf(*value, at + ".value");
    if (out.path.array()) throw BadRequest(at + ".path: a range reads one field");
  } else if (out.op == "true") {
    if (out.path.array()) throw BadRequest(at + ".path: true reads one field");
  } else if (out.op == "positive") {
    if (out.path.array()) throw BadRequest(at + ".path: positive reads one field");
    if (auto minus = json::member(f, "minus")) out.minus = parsePath(textOf(*minus, at + ".minus"), at + ".minus");
    if (out.minus.array()) throw BadRequest(at + ".minus: positive reads one field");
  } else if (out.op == "several") {
    if (!out.path.array()) throw BadRequest(at + ".path: several counts the elements of a list");
  } else {
    throw BadRequest(at + ".op is not known");
  }
  return out;
}

struct Query {
  std::string list;
  std::vector<Path> search, exact;
  std::vector<std::string> words;  // folded
  std::vector<Filter> where;
  std::vector<std::pair<Path, bool>> sort;  // desc
  int64_t offset = 0;
  std::optional<int64_t> limit;
};

Query parseQuery(std::string_view request) {
  request = json::trim(request);
  if (!json::isObject(request)) throw BadRequest("a query is a JSON object");
  Query q;
  auto list = json::member(request, "list");
  if (!list) throw BadRequest("list is missing");
  q.list = textOf(*list, "list");
  if (!json::isUtf8(q.list)) throw BadRequest("list is not UTF-8");
  auto paths = [&](const char* name, std::vector<Path>& into) {
    if (auto v = json::member(request, name))
      eachElement(*v, name, kMaxPaths,
                  [&](std::string_view e, const std::string& at) { into.push_back(parsePath(textOf(e, at), at)); });
  };
  paths("search", q.search);
  paths("exact", q.exact);
  for (const Path& p : q.exact)
    if (p.array()) throw BadRequest("exact: a typed number is matched with one field");
  if (auto v = json::member(request, "words")) {
    eachElement(*v, "words", kMaxWords, [&](std::string_view e, const std::string& at) {
      std::string folded = searchFold(textOf(e, at));
      if (folded.size() > kMaxWordBytes) throw BadRequest(at + " is too long");
      // A word holds no space: the page sends the words of its text apart.
      std::size_t from = 0;
      while (from <= folded.size()) {
        auto space = folded.find(' ', from);
        std::string word = folded.substr(from, space == std::string::npos ? std::string::npos : space - from);
        if (!word.empty()) q.words.push_back(word);
        if (space == std::string::npos) break;
        from = space + 1;
      }
    });
  }
  if (auto v = json::member(request, "where")) {
    std::size_t count = 0;
    eachElement(*v, "where", kMaxFilters,
                [&](std::string_view e, const std::string& at) { q.where.push_back(parseFilter(e, at, 0, count)); });
  }
  if (auto v = json::member(request, "sort")) {
    eachElement(*v, "sort", 8, [&](std::string_view e, const std::string& at) {
      std::string_view path, dir;
      json::Elements key(json::isArray(e) ? e : std::string_view("[]"));
      if (!json::isArray(e) || !key.next(path) || !key.next(dir)) throw BadRequest(at + " is not [path, direction]");
      Path p = parsePath(textOf(path, at + "[0]"), at + "[0]");
      if (p.array()) throw BadRequest(at + "[0]: an order reads one field");
      std::string d = textOf(dir, at + "[1]");
      if (d != "asc" && d != "desc") throw BadRequest(at + "[1] is not asc or desc");
      q.sort.emplace_back(p, d == "desc");
    });
  }
  auto count = [&](const char* name) -> std::optional<int64_t> {
    auto v = json::member(request, name);
    if (!v || json::trim(*v) == "null") return std::nullopt;
    auto n = json::unsignedInteger(json::trim(*v));
    if (!n || *n > (1ull << 40)) throw BadRequest(std::string(name) + " is not a count");
    return static_cast<int64_t>(*n);
  };
  q.offset = count("offset").value_or(0);
  q.limit = count("limit");
  return q;
}

// ---- a record's searched text ---------------------------------------------------------------

// A JSON number as a browser writes it (the shortest text that reads back as the same number).
std::string numberText(std::string_view raw) {
  double d = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), d);
  if (ec != std::errc() || !std::isfinite(d)) return std::string(raw);
  if (d == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// The text of a value as the page's search reads it; nullopt for a value it passes over.
std::optional<std::string> valueText(std::string_view v) {
  v = json::trim(v);
  if (v.empty() || v == "null" || json::isObject(v) || json::isArray(v)) return std::nullopt;
  if (json::isString(v)) {
    std::string t = json::decodeString(v);
    if (t.empty()) return std::nullopt;
    return t;
  }
  if (v == "true" || v == "false") return std::string(v);
  return numberText(v);
}

template <typename Fn>
void eachValue(std::string_view record, const Path& p, Fn fn) {
  auto v = json::member(record, p.field);
  if (!v) return;
  if (!p.array()) {
    fn(*v);
    return;
  }
  std::string_view list = json::trim(*v);
  if (!json::isArray(list)) return;
  json::Elements elements(list);
  std::string_view e;
  while (elements.next(e)) {
    e = json::trim(e);
    if (!json::isObject(e)) continue;
    if (auto x = json::member(e, p.sub)) fn(*x);
  }
}

constexpr char kSep = '\x01';

// What a record gives the search: its searched fields' words (folded, each once) and its exact
// fields' folded texts.
struct Texts {
  std::vector<std::string> tokens, exact;
  // The words one space apart, and the exact texts each between two separators (the form of a
  // list copied for one question).
  std::string words() const {
    std::string w;
    for (const std::string& t : tokens) w += (w.empty() ? "" : " ") + t;
    return w;
  }
  std::string exactText() const {
    std::string e(exact.empty() ? 0 : 1, kSep);
    for (const std::string& x : exact) e += x + kSep;
    return e;
  }
};

void recordTexts(std::string_view body, const std::vector<Path>& search, const std::vector<Path>& exact, Texts& out) {
  out.tokens.clear();
  out.exact.clear();
  body = json::trim(body);
  if (!json::isObject(body)) return;
  for (const Path& p : search) {
    eachValue(body, p, [&](std::string_view v) {
      auto t = valueText(v);
      if (!t) return;
      std::string folded = searchFold(*t);
      for (std::size_t from = 0; from < folded.size();) {
        auto space = folded.find(' ', from);
        if (space == std::string::npos) space = folded.size();
        std::string token = folded.substr(from, space - from);
        if (std::find(out.tokens.begin(), out.tokens.end(), token) == out.tokens.end()) out.tokens.push_back(std::move(token));
        from = space + 1;
      }
    });
  }
  for (const Path& p : exact) {
    eachValue(body, p, [&](std::string_view v) {
      if (auto t = valueText(v)) out.exact.push_back(searchFold(*t));
    });
  }
}

// ---- SQL ------------------------------------------------------------------------------------

using Bind = std::variant<int64_t, std::string>;

struct Sql {
  std::string text;
  std::vector<Bind> binds;
  Sql& operator<<(std::string_view s) {
    text += s;
    return *this;
  }
  Sql& param(Bind b) {
    text += '?';
    binds.push_back(std::move(b));
    return *this;
  }
  void bindTo(Stmt& s) const {
    for (std::size_t i = 0; i < binds.size(); ++i) {
      if (auto n = std::get_if<int64_t>(&binds[i])) s.bind(static_cast<int>(i + 1), *n);
      else s.bind(static_cast<int>(i + 1), std::string_view(std::get<std::string>(binds[i])));
    }
  }
};

// A JSON path literal of a checked field name (letters, digits and '_' only).
std::string jsonPath(const std::string& field) { return "'$." + field + "'"; }
std::string fieldOf(const std::string& body, const std::string& field) {
  return "json_extract(" + body + "," + jsonPath(field) + ")";
}
// A sort key as the page compares it: a missing field as the empty text.
std::string keyOf(const std::string& body, const std::string& field) { return "ifnull(" + fieldOf(body, field) + ",'')"; }

// The elements of array field p.field of the record that are objects: "FROM ... WHERE ...".
std::string objectsOf(const Path& p) {
  return " FROM json_each(r.body," + jsonPath(p.field) + ") e WHERE json_type(r.body," + jsonPath(p.field) +
         ")='array' AND e.type='object' ";
}

void filterSql(Sql& sql, const Filter& f) {
  if (f.kind != Filter::leaf) {
    if (f.kind == Filter::negate) {
      sql << "NOT (";
      filterSql(sql, f.parts.front());
      sql << ")";
      return;
    }
    if (f.parts.empty()) {
      sql << (f.kind == Filter::any ? "0" : "1");
      return;
    }
    sql << "(";
    for (std::size_t i = 0; i < f.parts.size(); ++i) {
      if (i) sql << (f.kind == Filter::any ? " OR " : " AND ");
      filterSql(sql, f.parts[i]);
    }
    sql << ")";
    return;
  }
  const Path& p = f.path;
  if (f.op == "eq" || f.op == "in") {
    if (p.array()) {
      sql << "EXISTS(SELECT 1" << objectsOf(p) << "AND json_extract(e.value," << jsonPath(p.sub)
          << ") IN (SELECT value FROM json_each(";
      sql.param(f.value) << ")))";
    } else {
      // An array value holds the text when one of its elements is it.
      sql << "(" << fieldOf("r.body", p.field) << " IN (SELECT value FROM json_each(";
      sql.param(f.value) << ")) OR (json_type(r.body," << jsonPath(p.field)
                         << ")='array' AND EXISTS(SELECT 1 FROM json_each(r.body," << jsonPath(p.field)
                         << ") e WHERE e.value IN (SELECT value FROM json_each(";
      sql.param(f.value) << ")))))";
    }
  } else if (f.op == "gte" || f.op == "lte") {
    std::string key = keyOf("r.body", p.field);
    sql << "(" << key << " <> '' AND " << key << (f.op == "gte" ? " >= " : " <= ");
    sql.param(f.value) << ")";
  } else if (f.op == "true") {
    sql << "ifnull(" << fieldOf("r.body", p.field) << ",0) NOT IN (0,'')";
  } else if (f.op == "positive") {
    if (f.minus.field.empty()) sql << "(" << fieldOf("r.body", p.field) << " + 0) > 0.005";
    else sql << "(" << fieldOf("r.body", p.field) << " - " << fieldOf("r.body", f.minus.field) << ") > 0.005";
  } else if (f.op == "several") {
    sql << "(SELECT count(*)" << objectsOf(p) << "AND ifnull(json_extract(e.value," << jsonPath(p.sub)
        << "),0) NOT IN (0,'')) > 1";
  }
}

// The trigram index's question for a word of three characters or more: its trigrams, each a
// token (the index keeps no positions; the word itself is then checked in the folded text).
std::string trigramMatch(const std::string& word) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < word.size();) {
    starts.push_back(i);
    nextCodePoint(word, i);
  }
  starts.push_back(word.size());
  // At most three of them, from the word's end: a bill number's first trigrams ("gms", "ms-")
  // are in every bill's number, its last ones in few.
  const std::size_t n = starts.size() >= 4 ? starts.size() - 3 : 0;
  std::vector<std::size_t> picked;
  for (std::size_t j = 0; j < 3 && 2 * j < n; ++j) picked.push_back(n - 1 - 2 * j);
  std::string out;
  for (std::size_t k : picked) {
    std::string tri = word.substr(starts[k], starts[k + 3] - starts[k]);
    std::string quoted = "\"";
    for (char c : tri) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    if (out.find(quoted) != std::string::npos) continue;
    if (!out.empty()) out += " AND ";
    out += quoted;
  }
  return out;
}

std::size_t codePoints(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) nextCodePoint(s, i);
  return n;
}

// Where the rows come from: the shop's records with the index beside them (`indexed`), or the
// temporary copy of one list with its words beside each row.
struct Source {
  bool indexed = true;
  int64_t member = 0;
  const store::Store* store = nullptr;
  const char* rows() const { return indexed ? "records" : "temp.query_rows"; }
};

std::string typedText(const Query& q) {
  std::string typed;
  for (std::size_t i = 0; i < q.words.size(); ++i) typed += (i ? " " : "") + q.words[i];
  return typed;
}

// The conditions on `r` of the records that pass the query's words and filters (the exact rule
// aside): " AND ..." for each.
void matchSql(Sql& sql, const Source& src, const Query& q) {
  sql << " r.member = ";
  sql.param(src.member) << " AND r.body IS NOT NULL";
  // The words of an indexed list are found through its index (answerSearch), not here.
  if (!src.indexed) {
    for (const std::string& word : q.words) {
      sql << " AND instr(r.words, ";
      sql.param(word) << ") > 0";
    }
  }
  for (const Filter& f : q.where) {
    sql << " AND ";
    filterSql(sql, f);
  }
}

// The condition of a record whose exact field is the typed text in full.
void exactSql(Sql& sql, const Source& src, const Query& q) {
  if (src.indexed) {
    sql << " AND EXISTS(SELECT 1 FROM query_exact x WHERE x.member = ";
    sql.param(src.member) << " AND x.value = ";
    sql.param(typedText(q)) << " AND x.seq = r.seq)";
  } else {
    sql << " AND instr(r.exact, ";
    sql.param(std::string(1, kSep) + typedText(q) + kSep) << ") > 0";
  }
}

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

std::string orderIndexSql(const Query& q) {
  std::string s = "CREATE INDEX IF NOT EXISTS " + orderIndexName(q) + " ON records(member";
  for (const auto& [p, desc] : q.sort) s += ", " + keyOf("body", p.field) + (desc ? " DESC" : "");
  return s + ", ord) WHERE body IS NOT NULL";
}

int64_t memberOf(sqlite3* db, const std::string& list) {
  Stmt m(db, "SELECT pos, list FROM members WHERE name = ? ORDER BY pos DESC LIMIT 1");
  m.bind(1, std::string_view(list));
  if (!m.step() || m.integer(1) == 0) return -1;
  return m.integer(0);
}

bool tableExists(sqlite3* db, const char* kind, const std::string& name) {
  Stmt t(db, "SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?");
  t.bind(1, std::string_view(kind)).bind(2, std::string_view(name));
  return t.step();
}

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

std::string searchFold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = nextCodePoint(text, i);
    if (isSpace(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ', space = false;
    if (c >= 0x09E6 && c <= 0x09EF) {
      out += static_cast<char>('0' + (c - 0x09E6));
      continue;
    }
    switch (c) {
      case 0x09CB: putCodePoint(out, 0x09C7), putCodePoint(out, 0x09BE); break;
      case 0x09CC: putCodePoint(out, 0x09C7), putCodePoint(out, 0x09D7); break;
      case 0x09DC: putCodePoint(out, 0x09A1), putCodePoint(out, 0x09BC); break;
      case 0x09DD: putCodePoint(out, 0x09A2), putCodePoint(out, 0x09BC); break;
      case 0x09DF: putCodePoint(out, 0x09AF), putCodePoint(out, 0x09BC); break;
      default: putCodePoint(out, lowerOf(c));
    }
  }
  return out;
}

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
