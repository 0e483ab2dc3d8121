// The question of a list answered from the shop's database: the page sends a list's query in a
// form that names fields by path and filters by operator (web/src/query.js `storedForm`), and
// the host answers it from the `records` table, knowing nothing of what the fields mean.
//
// The request (POST /api/query, a JSON object):
//   list    the list's name (a member of the document)
//   search  [path]  the fields whose words a search matches; exact [path] the fields that a
//           search typed in full answers alone
//   words   [text]  every word must be found inside a word of the record's searched fields
//   where   [filter] every filter must pass: { path, op: eq | in, value: [text] },
//           { path, op: gte | lte, value: text }, { path, op: true }, { path, op: positive,
//           minus?: path }, { path, op: several }, { any: [filter] }, { all: [filter] }, { not: filter }
//   sort    [[path, "asc" | "desc"]]; records equal on every key keep their stored order
//   offset, limit (null: every record)
// A path is a field name, or "list[].field" for the field of every element of an array field:
// letters, digits and '_' only. Every value is bound as a parameter.
//
// The reply: {"revision":R,"count":N,"total":T,"records":[...]} with the records' stored text.
//
// The index kept beside the shop (tables query_*): each declared list's searched text folded
// (case, Bengali digits, the two spellings of ো ৌ ড় ঢ় য়, spaces) per record, a trigram index of
// it (FTS5), and an expression index per order asked. It is brought up to date by the query that
// finds it behind the shop (the records changed since the revision it was made at, read by
// `rev`), in the writer's transaction; after a whole replacement or a restore it is made again.
#pragma once

#include "shop/store.hpp"

#include <string>
#include <string_view>

namespace gs::shop {

// The text as the search compares it: lower case (Latin, Greek, Cyrillic), Bengali digits as
// 0-9, ো ৌ ড় ঢ় য় written as their two characters, every run of white space one space, none at
// the ends.
std::string searchFold(std::string_view text);

// Answers one request (text that passed the JSON test): ok with the reply in `body`, or
// malformed (the fault named), full, failed.
store::Outcome answerQuery(store::Store& store, std::string_view request);

}  // namespace gs::shop
