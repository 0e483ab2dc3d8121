// The search's words: the folding of a text, a record's searched words, the trigram question.
#include "shop/query_parts.hpp"

#include "json/json_scan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace gs::shop::query_detail {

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



}  // namespace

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

}  // namespace gs::shop::query_detail

namespace gs::shop {

using namespace query_detail;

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

}  // namespace gs::shop
