// The rooms of the host's answer to a list's question (shop/query.hpp), internal to them:
//   query_form.cpp   the request read into its checked form (`Query`), and the SQL written of it
//   query_words.cpp  the search's folding, a record's searched words, the trigram question
//   query_index.cpp  the index kept beside the shop: its tables, brought up to date, a list's copy
//   query.cpp        the answer: the records found, counted, put in order and written as the reply
#pragma once

#include "shop/query.hpp"
#include "shop/sql.hpp"
#include "shop/store_rows.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace gs::shop::query_detail {

using std::int64_t;
using store::Stmt;

// ---- the request

// A field path: `field`, or `list[].field` (sub set).
struct Path {
  std::string field, sub;
  bool array() const { return !sub.empty(); }
};

struct Filter {
  enum Kind { leaf, any, all, negate } kind = leaf;
  Path path, minus;
  std::string op, value;  // value: a text, or the JSON array of texts of eq / in
  std::vector<Filter> parts;
};

struct Query {
  std::string list;
  std::vector<Path> search, exact;
  std::vector<std::string> words;  // folded
  std::vector<Filter> where;
  std::vector<std::pair<Path, bool>> sort;  // desc
  int64_t offset = 0;
  std::optional<int64_t> limit;
};

// The request (text that passed the JSON test) in its checked form; store::BadRequest names
// what is wrong.
Query parseQuery(std::string_view request);

// ---- a record's searched text

// Separates the exact texts of a record (the form of a list copied for one question).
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

void recordTexts(std::string_view body, const std::vector<Path>& search, const std::vector<Path>& exact, Texts& out);

// The trigram index's question for a word of three characters or more.
std::string trigramMatch(const std::string& word);
std::size_t codePoints(const std::string& s);

// ---- SQL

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

// A sort key as the page compares it: a missing field as the empty text.
std::string keyOf(const std::string& body, const std::string& field);
// A filter's condition on the record `r`.
void filterSql(Sql& sql, const Filter& f);

// Where the rows come from: the shop's records with the index beside them (`indexed`), or the
// temporary copy of one list with its words beside each row.
struct Source {
  bool indexed = true;
  int64_t member = 0;
  const store::Store* store = nullptr;
  const char* rows() const { return indexed ? "records" : "temp.query_rows"; }
};

// The words as typed, one space apart.
std::string typedText(const Query& q);
// The conditions on `r` of the records that pass the query's words and filters (the exact rule
// aside).
void matchSql(Sql& sql, const Source& src, const Query& q);
// The condition of a record whose exact field is the typed text in full.
void exactSql(Sql& sql, const Source& src, const Query& q);

// ---- the index beside the shop

// The name of the expression index of an order.
std::string orderIndexName(const Query& q);
// The place of a list member of the shop; -1 when it has none.
int64_t memberOf(sqlite3* db, const std::string& list);
// Whether the index answers for the list as the shop stands (read in the caller's transaction).
bool indexCurrent(sqlite3* db, const store::Shop& shop, int64_t member, const Query& q);
// Brings the index of the list up to date, in the writer's transaction; whether it was made whole.
bool refreshIndex(sqlite3* db, const store::Shop& shop, int64_t member, const Query& q);
// A copy of one list with its words, for a shop kept as the text of its last replacement (or a
// read-only one whose index is behind): `temp.query_rows`, member 0.
void copyList(sqlite3* db, const store::Shop& shop, int64_t member, const Query& q);

}  // namespace gs::shop::query_detail
