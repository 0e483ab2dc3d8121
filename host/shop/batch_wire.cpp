/*
 * Reads the JSON text of a change batch or restore part into the store's typed forms and writes
 * outcomes back as reply bodies. readChanges walks the top level once and keeps views of the
 * members a restore part uses; applyChanges then either parses a restore part (parseRestorePart,
 * whose records compactRecords squeezes in place or into a block of the part's own) and hands it
 * to Store::applyRestorePart, or parses the whole text again as a batch with parseBatch and hands
 * that to Store::apply. Every parse fault is thrown as BadRequest with the path of the offending
 * item, and applyChanges turns it into a malformed outcome at the store's current revision. Parsed
 * views point into the caller's text, which must outlive the result.
 */
#include "shop/batch_wire.hpp"

#include "json/json_scan.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace gs::store {

namespace {

// The text of a string that names something the host writes back (a list, an id): its bytes
// must be UTF-8, so every reply that names it is too. Escapes (lone surrogates included) pass:
// a reply writes them back as escapes.
std::string nameText(std::string_view raw, const std::string& at) {
  if (!json::isUtf8(raw)) throw BadRequest(at + " is not valid UTF-8");
  return json::decodeString(raw);
}

// Throws when the item has no "list" member or it is not a string; the message carries the item's
// own path followed by ".list".
std::string listName(std::string_view item, const std::string& at) {
  auto list = json::member(item, "list");
  if (!list || !json::isString(*list)) throw BadRequest(at + ".list is not a text");
  return nameText(*list, at + ".list");
}

// A record's id, when it has one, checked as nameText does.
std::optional<std::string> checkedRecordId(std::string_view record, const std::string& at) {
  // A non-object record or a non-string id is no id here rather than a fault, so parsePutList
  // without needId accepts it; a string id whose bytes are not UTF-8 still throws, with or without
  // needId.
  if (!json::isObject(record)) return std::nullopt;
  auto id = json::member(record, "id");
  if (!id || !json::isString(*id)) return std::nullopt;
  return nameText(*id, at + ".record.id");
}

std::vector<Remove> parseRemoves(std::string_view batch) {
  std::vector<Remove> removes;
  auto remove = json::member(batch, "remove");
  // A batch without "remove" has no removals; present, it must be an array.
  if (!remove) return removes;
  if (!json::isArray(*remove)) throw BadRequest("remove is not a list");
  json::Elements elements(*remove);
  std::string_view item;
  for (std::size_t i = 0; elements.next(item); ++i) {
    std::string at = where("remove", i);
    if (!json::isObject(item)) throw BadRequest(at + " is not an object");
    Remove r;
    r.list = listName(item, at);
    auto id = json::member(item, "id");
    if (!id || !json::isString(*id)) throw BadRequest(at + ".id is not a text");
    r.id = nameText(*id, at + ".id");
    removes.push_back(std::move(r));
  }
  return removes;
}

// A batch's base: the revision it was made on.
std::uint64_t parseBase(std::string_view batch) {
  // "base" is required: a missing member, or one that json::unsignedInteger rejects, throws.
  auto text = json::member(batch, "base");
  std::optional<std::uint64_t> base = text ? json::unsignedInteger(*text) : std::nullopt;
  if (!base) throw BadRequest("base is not a revision number");
  return *base;
}

// A figure's integer as JSON writes it: digits with an optional minus, no fraction nor exponent,
// at most kFigureLimit in magnitude.
std::optional<std::int64_t> figureInteger(std::string_view v) {
  const bool negative = !v.empty() && v.front() == '-';
  std::string_view digits = v.substr(negative ? 1 : 0);
  // At most 16 digits keeps n * 10 + digit below the int64 maximum (16 nines is under 9.3e18), so
  // the loop cannot overflow before the kFigureLimit check. A lone "-" leaves no digits and fails.
  if (digits.empty() || digits.size() > 16) return std::nullopt;
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > kFigureLimit) return std::nullopt;
  return negative ? -n : n;
}

// "figures" or "figuresReset": a list of [key, integer]; none when the batch has no such member.
std::optional<std::vector<Figure>> parseFigures(std::string_view batch, const char* field) {
  auto list = json::member(batch, field);
  if (!list) return std::nullopt;
  if (!json::isArray(*list)) throw BadRequest(std::string(field) + " is not a list");
  std::vector<Figure> figures;
  json::Elements elements(*list);
  std::string_view item;
  for (std::size_t i = 0; elements.next(item); ++i) {
    const std::string at = where(field, i);
    const std::string shape = at + " is not [key, integer]";
    if (!json::isArray(item)) throw BadRequest(shape);
    json::Elements pair(item);
    std::string_view key, number, extra;
    // Exactly two elements: a third is refused just as a missing one is, and the key must be a
    // JSON string.
    if (!pair.next(key) || !pair.next(number) || pair.next(extra) || !json::isString(key)) throw BadRequest(shape);
    Figure f;
    f.key = json::decodeString(key);
    // A key is a text of characters: a lone surrogate, written as its escape, is none.
    if (!json::isUtf8(key) || !json::isUtf8(f.key)) throw BadRequest(at + " key is not valid UTF-8");
    if (f.key.size() > kFigureKeyBytes)
      throw BadRequest(at + " key is longer than " + std::to_string(kFigureKeyBytes) + " bytes");
    // A value that does not begin like a number (true, null, a string, an object) is a shape
    // fault. When figureInteger then refuses it, a fraction or exponent such as 1.5 or 1e3 is also
    // a shape fault, while seventeen digits or a magnitude above kFigureLimit is reported as
    // beyond the limit.
    const char first = number.empty() ? '\0' : number.front();
    if (first != '-' && (first < '0' || first > '9')) throw BadRequest(shape);
    auto value = figureInteger(number);
    if (!value) {
      if (number.find_first_of(".eE") != std::string_view::npos) throw BadRequest(shape);
      throw BadRequest(at + " is beyond " + std::to_string(kFigureLimit));
    }
    f.value = *value;
    figures.push_back(std::move(f));
  }
  return figures;
}

// The value is already JSON text and is written unchanged; an absent one becomes the literal null.
std::string quoted(const std::optional<std::string>& raw) { return raw ? *raw : "null"; }

// Record conflicts come before member conflicts, joined by commas; one record conflict at revision
// 7 gives
// {"error":"conflict","revision":7,"conflicts":[{"list":"a","id":"x","record":null}],"reload":false}.
std::string conflictBody(const Outcome& out) {
  std::string list;
  auto add = [&](const std::string& item) {
    if (!list.empty()) list += ',';
    list += item;
  };
  for (const auto& c : out.conflicts.records)
    add(R"({"list":)" + json::quote(c.list) + R"(,"id":)" + json::quote(c.id) + R"(,"record":)" + quoted(c.record) + "}");
  for (const auto& c : out.conflicts.members)
    add(R"({"member":)" + json::quote(c.name) + R"(,"value":)" + quoted(c.value) + "}");
  return R"({"error":"conflict","revision":)" + std::to_string(out.revision) + R"(,"conflicts":[)" + list +
         R"(],"reload":)" + (out.conflicts.reload ? "true" : "false") + "}";
}

}  // namespace

std::vector<Put> parsePuts(std::string_view batch, bool needId) {
  auto put = json::member(batch, "put");
  return put ? parsePutList(*put, needId) : std::vector<Put>{};
}

std::vector<Put> parsePutList(std::string_view put, bool needId) {
  std::vector<Put> puts;
  if (!json::isArray(put)) throw BadRequest("put is not a list");
  json::Elements elements(put);
  std::string_view item;
  for (std::size_t i = 0; elements.next(item); ++i) {
    std::string at = where("put", i);
    if (!json::isObject(item)) throw BadRequest(at + " is not an object");
    Put p;
    p.list = listName(item, at);
    auto record = json::member(item, "record");
    if (!record) throw BadRequest(at + ".record is missing");
    // The record stays a view of its raw JSON text; only its id is decoded.
    p.record = *record;
    auto id = checkedRecordId(p.record, at);
    if (needId) {
      if (!json::isObject(p.record)) throw BadRequest(at + ".record is not an object");
      if (!id) throw BadRequest(at + ".record has no text id");
      p.id = std::move(*id);
    }
    puts.push_back(std::move(p));
  }
  return puts;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }


// The elements of `records` (an array) made compact at `out` (records.data() itself, since the
// output never passes the input, or a block as long), each object kept with its id found on the
// way: one pass over the bytes.
void compactRecords(std::string_view records, char* const out, std::vector<RestorePart::Listed>& listed) {
  // o trails p: only white space outside strings is dropped, so o never passes p, and writing over
  // records.data() never overwrites a byte not yet read. memmove is used because the two ranges
  // may overlap.
  char* o = out;
  constexpr std::size_t none = std::string::npos;
  // start is the offset in out of the current element's first byte, none between elements. depth
  // counts open brackets outside strings, so 1 means directly inside the outer array. index counts
  // every element, listed or not, for error paths.
  std::size_t start = none, depth = 0, index = 0;
  // Within an element that is an object, at its own level (depth 2): whether the next string is a
  // member's name, whether the name just read is "id", whether the next value is that member's.
  bool object = false, name = false, isId = false, idValue = false;
  std::string_view rawId;
  auto element = [&](std::size_t at) {
    if (start == none) return;
    if (object) {
      if (!rawId.empty() && !json::isUtf8(rawId)) throw BadRequest(where("records", index) + ".id is not valid UTF-8");
      listed.push_back({std::string_view(out + start, at - start), rawId});
    }
    start = none;
    ++index;
  };
  const char* p = records.data();
  const char* const end = p + records.size();
  while (p < end) {
    const char c = *p;
    if (isSpace(c)) {
      ++p;
      continue;
    }
    // The first non-space byte at depth 1 that is not a separator begins an element; only an
    // element beginning with '{' has its members examined.
    if (depth == 1 && start == none && c != ',' && c != ']') {
      start = static_cast<std::size_t>(o - out);
      object = c == '{';
      rawId = {};
    }
    const bool own = depth == 2 && object;
    if (c == '"') {
      // A string is copied whole up to json::valueEnd, so brackets, commas, colons and spaces
      // inside it are neither counted nor dropped.
      const char* q = records.data() + json::valueEnd(records, static_cast<std::size_t>(p - records.data()));
      const auto n = static_cast<std::size_t>(q - p);
      std::memmove(o, p, n);
      if (own && name) {
        const std::string_view raw(o, n);
        isId = raw == "\"id\"" || (raw.find('\\') != std::string_view::npos && json::decodeString(raw) == "id");
        name = false;
      } else if (own && idValue) {
        rawId = std::string_view(o, n);  // the last member named id counts
        idValue = false;
      }
      o += n;
      p = q;
      continue;
    }
    // Any other token right after an id's colon clears the id, so {"id":"a","id":5} ends with
    // none.
    if (own && idValue) {
      rawId = {};  // an id that is not a text
      idValue = false;
    }
    *o++ = c;
    ++p;
    if (c == '{' || c == '[') {
      if (++depth == 2 && object) name = true;
    } else if (c == '}' || c == ']') {
      // The element's end is the offset of the closing bracket just written, so the view excludes
      // it. An element object's own '}' only returns depth to 1; depth 0 is reached at the array's
      // ']', ending the last element. For [] start is none and nothing is listed.
      if (--depth == 0) element(static_cast<std::size_t>(o - 1 - out));
    } else if (c == ',' && depth == 1) {
      element(static_cast<std::size_t>(o - 1 - out));
    } else if (own && c == ',') {
      // A comma at the object's own level means the next string is a member name.
      name = true;
    } else if (own && c == ':') {
      idValue = isId;
      isId = false;
    }
  }
}

}  // namespace

ChangesText readChanges(std::string_view text) {
  ChangesText out;
  out.text = json::trim(text);
  out.object = json::isObject(out.text);
  if (!out.object) return out;
  json::Members fields(out.text);
  std::string_view raw, value;
  while (fields.next(raw, value)) {
    // A name without a backslash is taken by stripping its quotes, sparing a decode; an assignment
    // overwrites any earlier one of the same name.
    const bool plain = raw.find('\\') == std::string_view::npos;
    const std::string name = plain ? std::string(raw.substr(1, raw.size() - 2)) : json::decodeString(raw);
    if (name == "restore") out.restore = value;
    else if (name == "part") out.part = value;
    else if (name == "final") out.final = value;
    else if (name == "put") out.put = value;
    else if (name == "members") out.members = value;
    else if (name == "list") out.list = value;
    else if (name == "records") out.records = value;
    else if (name == "at") out.at = value;
  }
  return out;
}

RestorePart parseRestorePart(const ChangesText& text, char* writable) {
  RestorePart part;
  part.bytes = text.text.size();
  std::optional<std::uint64_t> k = text.part ? json::unsignedInteger(*text.part) : std::nullopt;
  if (!k) throw BadRequest("part is not a whole number");
  part.part = *k;
  // A missing "final" is false; a present one must be the literal true or false.
  if (text.final && *text.final != "true" && *text.final != "false") throw BadRequest("final is not true or false");
  part.final = text.final && *text.final == "true";
  if (text.at) {
    part.at = json::unsignedInteger(*text.at);
    if (!part.at || *part.at > (std::uint64_t{1} << 52)) throw BadRequest("at is not a whole number");
  }
  if (text.put) part.puts = parsePutList(*text.put, false);
  if (text.records) {
    const std::string_view records = *text.records;
    if (!json::isArray(records)) throw BadRequest("records is not a list");
    if (!text.list || !json::isString(*text.list)) throw BadRequest("list is not a text");
    part.list = nameText(*text.list, "list");
    char* out = nullptr;
    if (writable) {
      // The records are compacted at their own position within the writable text, which
      // compactRecords allows since its output never passes its input.
      out = writable + (records.data() - text.text.data());
    } else {
      part.compact.reset(new char[records.size()]);  // not zero-filled: every byte read is written first
      out = part.compact.get();
    }
    // The listed views point into out, so they are valid only while the writable text or
    // part.compact lives.
    compactRecords(records, out, part.listed);
  }
  if (text.members) part.members = parseMemberObject(*text.members);
  return part;
}


std::vector<Member> parseMembers(std::string_view batch) {
  auto members = json::member(batch, "members");
  return members ? parseMemberObject(*members) : std::vector<Member>{};
}

std::vector<Member> parseMemberObject(std::string_view members) {
  std::vector<Member> out;
  if (!json::isObject(members)) throw BadRequest("members is not an object");
  json::Members it(members);
  std::string_view raw, value;
  while (it.next(raw, value)) out.push_back({json::decodeString(raw), raw, value});
  return out;
}


Batch parseBatch(std::string_view text) {
  Batch batch;
  batch.base = parseBase(text);
  batch.puts = parsePuts(text, true);
  batch.removes = parseRemoves(text);
  batch.members = parseMembers(text);
  batch.figures = parseFigures(text, "figures");
  batch.figuresReset = parseFigures(text, "figuresReset");
  return batch;
}

Outcome applyChanges(Store& store, const ChangesText& text, char* writable) {
  try {
    if (!text.object) throw BadRequest("a change batch is a JSON object");
    if (text.restore) {
      if (!json::isString(*text.restore)) throw BadRequest("restore is not a text");
      // A read-only store refuses a restore only once its "restore" member is known to be a
      // string, and before any of the part is parsed.
      if (store.readOnly()) return store.refusal();  // refused before the part is read
      const auto start = std::chrono::steady_clock::now();
      const RestorePart part = parseRestorePart(text, writable);
      const double parsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      Outcome out = store.applyRestorePart(part, json::decodeString(*text.restore));
      // The parse time, in milliseconds with one decimal (e.g. "parse;dur=3.2, "), is prefixed
      // only when the store reported timing of its own.
      if (!out.timing.empty()) {
        char timing[32];
        std::snprintf(timing, sizeof timing, "parse;dur=%.1f, ", parsed);
        out.timing = timing + out.timing;
      }
      return out;
    }
    if (store.readOnly()) return store.refusal();
    // A batch is parsed from the whole text by member lookups, not from readChanges' views.
    return store.apply(parseBatch(text.text));
  } catch (const BadRequest& e) {
    // Parse faults, including those from inside parseRestorePart, become a malformed outcome
    // carrying the store's current revision and the fault's message.
    return Outcome{Status::malformed, store.revision(), e.what()};
  }
}

// With nullptr, a restore part's records are compacted into a block of the part's own, leaving the
// text unchanged.
Outcome applyText(Store& store, std::string_view text) { return applyChanges(store, readChanges(text), nullptr); }


std::string okBody(std::uint64_t revision) { return R"({"ok":true,"revision":)" + std::to_string(revision) + "}"; }

std::string replacementConflictBody(std::uint64_t revision) {
  return R"({"error":"conflict","revision":)" + std::to_string(revision) + R"(,"reload":true})";
}

std::string replyBody(const Outcome& out) {
  switch (out.status) {
    case Status::ok: return okBody(out.revision);
    case Status::conflict: return conflictBody(out);
    // Every other status has an empty body.
    default: return {};
  }
}

}  // namespace gs::store
