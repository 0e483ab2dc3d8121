// The wire format of the shop's change batches and restore parts, and the texts of their replies:
// a batch's JSON text read into the store's typed batch, an outcome written as its reply body.
// Used by the shop's endpoints (shop/shop_api.cpp); the restore's parts are read here too.
#pragma once

#include "shop/store.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gs::store {

// The change batch in `text` (a JSON object that passed the JSON test) as a typed batch whose
// views point into `text`. Throws BadRequest naming the first fault.
Batch parseBatch(std::string_view text);

// Applies the text of a POST /api/changes (passed the JSON test): a restore part when it names a
// restore, a change batch otherwise. A malformed text is malformed, with its fault.
Outcome applyText(Store& store, std::string_view text);

// The reply body of a change batch's or restore part's outcome: ok and conflict; empty otherwise.
std::string replyBody(const Outcome& out);
// {"ok":true,"revision":N}
std::string okBody(std::uint64_t revision);
// {"error":"conflict","revision":N,"reload":true}: a whole document made on another revision.
std::string replacementConflictBody(std::uint64_t revision);

// The pieces of a batch's parse, shared with the restore's parts.
// The "put" items; with `needId`, each record must be an object with a text id.
std::vector<Put> parsePuts(std::string_view batch, bool needId);
std::vector<Member> parseMembers(std::string_view batch);
// The same of the values themselves (a "put" list, a "members" object).
std::vector<Put> parsePutList(std::string_view put, bool needId);
std::vector<Member> parseMemberObject(std::string_view members);

// A POST /api/changes text with its top level read in one walk: a restore part's members when it
// names a restore (the last of a repeated name counts).
struct ChangesText {
  std::string_view text;  // without the white space around it
  bool object = false;
  std::optional<std::string_view> restore, part, final, put, members, list, records, at;
};
ChangesText readChanges(std::string_view text);

// A restore part read into its typed form (BadRequest naming the first fault). Its records
// ("list" names the list, "records" is an array of them written with any white space) are made
// compact: each record that is an object is kept without the white space between its tokens
// (what a page's JSON.stringify writes of it), its id checked as a put's; other elements are left
// out, as a page leaves them out of a list. `writable`: the text's own bytes (text.data(),
// writable), in place of which the records are made compact; nullptr: into a block of the part's
// own.
RestorePart parseRestorePart(const ChangesText& text, char* writable);

// applyText of a text read by readChanges (`writable` as parseRestorePart takes it): a restore
// part is read before the store's writer is taken.
Outcome applyChanges(Store& store, const ChangesText& text, char* writable);

}  // namespace gs::store
