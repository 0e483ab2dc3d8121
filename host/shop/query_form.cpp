// A list's question read into its checked form, and the SQL written of it (every path checked,
// every value bound).
#include "shop/query_parts.hpp"

#include "json/json_scan.hpp"

#include <string>

namespace gs::shop::query_detail {

using store::BadRequest;
using store::exec;

namespace {

// ---- the request ----------------------------------------------------------------------------

constexpr std::size_t kMaxPaths = 32, kMaxWords = 32, kMaxWordBytes = 256, kMaxFilters = 64, kMaxDepth = 8;


// A name of 1 to 64 characters, made of letters, '_' and digits, with no digit first: "price_2"
// passes, while "2price" and "a-b" fail. Field names are pasted into SQL as '$.field' literals, so
// this check is what keeps quotes and other signs out of them.
bool isSegment(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Splits at the first "[].": "items[].qty" gives field "items" and sub "qty", and "price" gives a
// field alone. A second "[]." stays in sub and fails its segment check, as does an empty side.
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

// Each element is passed to fn with its place, such as "where[2]", for error messages. The count
// test runs before fn, so an array of most+1 entries throws at the last entry without parsing it.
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


// count is shared by the whole tree under one where entry and by all of its entries, so
// kMaxFilters bounds every filter, nested ones included, while depth bounds the recursion. A group
// is tested as any, then all, then not, so an object holding both any and all reads only any.
// Anything else is a leaf and needs both path and op.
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
  // The texts of eq and in are re-encoded as one JSON array text, such as ["a","b"]. filterSql
  // binds it as a single parameter and reads it back through json_each.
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
    // minus is optional. When it is given, it must name a single field, like path itself.
    if (auto minus = json::member(f, "minus")) out.minus = parsePath(textOf(*minus, at + ".minus"), at + ".minus");
    if (out.minus.array()) throw BadRequest(at + ".minus: positive reads one field");
  } else if (out.op == "several") {
    if (!out.path.array()) throw BadRequest(at + ".path: several counts the elements of a list");
  } else {
    throw BadRequest(at + ".op is not known");
  }
  return out;
}


}  // namespace

// Throws BadRequest naming the place of the first fault. Only the members named below are read.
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
  // exactSql compares the typed text with one value per record, so an array path is refused here.
  for (const Path& p : q.exact)
    if (p.array()) throw BadRequest("exact: a typed number is matched with one field");
  if (auto v = json::member(request, "words")) {
    eachElement(*v, "words", kMaxWords, [&](std::string_view e, const std::string& at) {
      std::string folded = searchFold(textOf(e, at));
      // The limit counts the folded bytes, which can differ from the bytes that were sent.
      if (folded.size() > kMaxWordBytes) throw BadRequest(at + " is too long");
      // A word holds no space: the page sends the words of its text apart.
      std::size_t from = 0;
      // The loop splits the folded text at each space, so "red shoe" yields "red" and "shoe".
      // Empty pieces are skipped, and the last piece is taken when no space follows it.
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
      // A non-array element is scanned as "[]" only so that key can be built; the test on the next
      // line then throws.
      json::Elements key(json::isArray(e) ? e : std::string_view("[]"));
      if (!json::isArray(e) || !key.next(path) || !key.next(dir)) throw BadRequest(at + " is not [path, direction]");
      Path p = parsePath(textOf(path, at + "[0]"), at + "[0]");
      if (p.array()) throw BadRequest(at + "[0]: an order reads one field");
      std::string d = textOf(dir, at + "[1]");
      if (d != "asc" && d != "desc") throw BadRequest(at + "[1] is not asc or desc");
      // Each key keeps its path with true for descending. Its place in the list makes it the
      // first, second and later key of the order.
      q.sort.emplace_back(p, d == "desc");
    });
  }
  // A missing or null value gives nullopt, which makes offset 0 and leaves limit empty (every
  // record). Any other value must be an unsigned integer no larger than 2^40, which fits in
  // int64_t.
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

// ---- SQL ------------------------------------------------------------------------------------


namespace {

// A JSON path literal of a checked field name (letters, digits and '_' only).
std::string jsonPath(const std::string& field) { return "'$." + field + "'"; }
std::string fieldOf(const std::string& body, const std::string& field) {
  return "json_extract(" + body + "," + jsonPath(field) + ")";
}
}  // namespace

// A sort key as the page compares it: a missing field as the empty text.
std::string keyOf(const std::string& body, const std::string& field) { return "ifnull(" + fieldOf(body, field) + ",'')"; }

namespace {

// The elements of array field p.field of the record that are objects: "FROM ... WHERE ...".
std::string objectsOf(const Path& p) {
  // The json_type test limits json_each to a field that really is an array, and only the object
  // elements are read, since sub is looked up inside each element.
  return " FROM json_each(r.body," + jsonPath(p.field) + ") e WHERE json_type(r.body," + jsonPath(p.field) +
         ")='array' AND e.type='object' ";
}

}  // namespace

// Writes one condition with no leading AND. Groups are wrapped in parentheses, so callers can join
// the result with AND.
void filterSql(Sql& sql, const Filter& f) {
  if (f.kind != Filter::leaf) {
    if (f.kind == Filter::negate) {
      sql << "NOT (";
      filterSql(sql, f.parts.front());
      sql << ")";
      return;
    }
    // An empty any matches no record and an empty all matches every record, as an empty OR and an
    // empty AND would.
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
      // A record passes when the field's scalar value is in the list, or when the field is an
      // array and any of its elements is in the list. Either way, the value text is bound once for
      // each use.
      sql.param(f.value) << ")) OR (json_type(r.body," << jsonPath(p.field)
                         << ")='array' AND EXISTS(SELECT 1 FROM json_each(r.body," << jsonPath(p.field)
                         << ") e WHERE e.value IN (SELECT value FROM json_each(";
      sql.param(f.value) << ")))))";
    }
  } else if (f.op == "gte" || f.op == "lte") {
    // A missing field reads as '' and is left out of both ranges. Comparison follows SQLite's
    // ordering of the extracted value against the bound text.
    std::string key = keyOf("r.body", p.field);
    sql << "(" << key << " <> '' AND " << key << (f.op == "gte" ? " >= " : " <= ");
    sql.param(f.value) << ")";
  } else if (f.op == "true") {
    // Fails when the field is missing, 0 or ''. Any other value passes.
    sql << "ifnull(" << fieldOf("r.body", p.field) << ",0) NOT IN (0,'')";
  } else if (f.op == "positive") {
    // "+ 0" makes the value a number. With the 0.005 margin, 0.004 fails and 0.01 passes. With
    // minus, the difference is tested, so a price of 10 minus 9.996 fails.
    if (f.minus.field.empty()) sql << "(" << fieldOf("r.body", p.field) << " + 0) > 0.005";
    else sql << "(" << fieldOf("r.body", p.field) << " - " << fieldOf("r.body", f.minus.field) << ") > 0.005";
  } else if (f.op == "several") {
    // Counts the object elements whose sub field is present and neither 0 nor ''. A count of two
    // or more passes.
    sql << "(SELECT count(*)" << objectsOf(p) << "AND ifnull(json_extract(e.value," << jsonPath(p.sub)
        << "),0) NOT IN (0,'')) > 1";
  }
}


// Joins the words with single spaces: ["red","shoe"] gives "red shoe", the text compared with an
// exact field as a whole.
std::string typedText(const Query& q) {
  std::string typed;
  for (std::size_t i = 0; i < q.words.size(); ++i) typed += (i ? " " : "") + q.words[i];
  return typed;
}

// The conditions on `r` of the records that pass the query's words and filters (the exact rule
// aside): " AND ..." for each.
void matchSql(Sql& sql, const Source& src, const Query& q) {
  // Every condition after this one begins with " AND ", so the text can follow a WHERE directly.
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
  // An indexed list compares the text with the query_exact rows kept for that member, which is an
  // equality test on the whole value.
  if (src.indexed) {
    sql << " AND EXISTS(SELECT 1 FROM query_exact x WHERE x.member = ";
    sql.param(src.member) << " AND x.value = ";
    sql.param(typedText(q)) << " AND x.seq = r.seq)";
  } else {
    sql << " AND instr(r.exact, ";
    // The text is wrapped in kSep at both ends, so it matches only where kSep bounds it on each
    // side, not inside a longer run of characters.
    sql.param(std::string(1, kSep) + typedText(q) + kSep) << ") > 0";
  }
}

}  // namespace gs::shop::query_detail
