/*
 * Walks JSON text in place by byte offsets. valueEnd finds where a value stops by jumping over
 * strings with stringEnd and counting brackets, and Members and Elements call it from a saved
 * offset to hand out one slice per next() call. decodeString and quote convert between JSON string
 * literals and UTF-8, and agree on lone surrogates. ArrayCounts is a separate byte-by-byte state
 * machine whose state lives in its members between feed calls.
 */
#include "json/json_scan.hpp"

#include <cstring>

namespace gs::json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view t, std::size_t i) {
  while (i < t.size() && isSpace(t[i])) ++i;
  return i;
}

// One past the closing quote of the string that starts at `at`. Each quote is found with memchr: it
// closes the string unless an odd run of backslashes comes before it.
std::size_t stringEnd(std::string_view t, std::size_t at) {
  std::size_t i = at + 1;
  while (i < t.size()) {
    const void* q = std::memchr(t.data() + i, '"', t.size() - i);
    if (!q) return t.size();
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(q) - t.data());
    // The backslash run is counted back from the quote, never past the opening quote at `at`. An
    // even run escapes only itself, so in "a\\" the last quote closes the string, while in "a\"b"
    // it does not.
    std::size_t b = quote;
    while (b > at + 1 && t[b - 1] == '\\') --b;
    if ((quote - b) % 2 == 0) return quote + 1;
    i = quote + 1;
  }
  return t.size();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  // The length is picked by code point range; e.g. U+20AC gives E2 82 AC. A surrogate value below
  // 0x10000 gets the three-byte form, which is how decodeString keeps a lone surrogate.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t b = skipSpace(text, 0), e = text.size();
  while (e > b && isSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::size_t valueEnd(std::string_view t, std::size_t at) {
  if (at >= t.size()) return t.size();
  char c = t[at];
  if (c == '"') return stringEnd(t, at);
  // Both bracket kinds share one depth counter, and strings are jumped over whole, so a bracket
  // inside a string never counts. On valid JSON the closer that brings depth back to 0 is the
  // matching one.
  if (c == '{' || c == '[') {
    std::size_t depth = 0, i = at;
    while (i < t.size()) {
      char d = t[i];
      if (d == '"') {
        i = stringEnd(t, i);
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      else if ((d == '}' || d == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return t.size();
  }
  std::size_t i = at;
  while (i < t.size() && !isSpace(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}') ++i;
  return i;
}

bool Members::next(std::string_view& rawName, std::string_view& value) {
  std::size_t i = skipSpace(text_, at_);
  // One optional comma is skipped, so the first call (just after '{') and each later call (just
  // after the previous value) both land on a name.
  if (i < text_.size() && text_[i] == ',') i = skipSpace(text_, i + 1);
  if (i >= text_.size() || text_[i] != '"') return false;
  std::size_t nameEnd = stringEnd(text_, i);
  rawName = text_.substr(i, nameEnd - i);
  i = skipSpace(text_, nameEnd);
  i = skipSpace(text_, i + 1);  // the colon
  std::size_t end = valueEnd(text_, i);
  value = text_.substr(i, end - i);
  at_ = end;
  return true;
}

bool Elements::next(std::string_view& element) {
  std::size_t i = skipSpace(text_, at_);
  if (i < text_.size() && text_[i] == ',') i = skipSpace(text_, i + 1);
  if (i >= text_.size() || text_[i] == ']') return false;
  std::size_t end = valueEnd(text_, i);
  element = text_.substr(i, end - i);
  at_ = end;
  return true;
}

std::string decodeString(std::string_view raw) {
  std::string out;
  if (raw.size() < 2) return out;
  raw = raw.substr(1, raw.size() - 2);
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\' || i + 1 >= raw.size()) {
      out += c;
      continue;
    }
    char e = raw[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex4 = [&](std::size_t at) {
          std::uint32_t v = 0;
          for (std::size_t k = 0; k < 4 && at + k < raw.size(); ++k) v = v * 16 + hexValue(raw[at + k]);
          return v;
        };
        // Four hex digits follow the 'u'. i moves onto the last of them, so the loop's ++i lands
        // after the escape.
        std::uint32_t cp = hex4(i + 1);
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < raw.size() && raw[i + 1] == '\\' && raw[i + 2] == 'u') {
          std::uint32_t low = hex4(i + 3);
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        appendUtf8(out, cp);
        break;
      }
      default: out += e;  // '"', '\\', '/'
    }
  }
  return out;
}

std::optional<std::string_view> member(std::string_view object, std::string_view name) {
  std::optional<std::string_view> found;
  Members members(object);
  std::string_view rawName, value;
  while (members.next(rawName, value)) {
    bool plain = rawName.find('\\') == std::string_view::npos;
    if (plain ? rawName.substr(1, rawName.size() - 2) == name : decodeString(rawName) == name) found = value;
  }
  return found;
}

std::optional<std::uint64_t> unsignedInteger(std::string_view value) {
  // At most 18 digits keeps n below 10^18, so it cannot overflow. A sign, dot or exponent gives
  // nullopt.
  if (value.empty() || value.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t sequenceLength(std::string_view t, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = b(at);
  if (c < 0x80) return 1;
  std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || at + n > t.size()) return 0;
  // Only the second byte's range depends on the lead byte. E0 and F0 raise the floor against
  // overlong forms, and F4 lowers the ceiling so nothing passes U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;  // U+D800 to U+DFFF are no characters
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (b(at + 1) < lo || b(at + 1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (b(at + i) < 0x80 || b(at + i) > 0xBF) return 0;
  return n;
}

}  // namespace

bool isUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = sequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
      ++i;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
      ++i;
    } else if (std::size_t n = sequenceLength(text, i)) {
      out.append(text.substr(i, n));
      i += n;
    } else if (u == 0xED && i + 2 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0 &&
               (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80) {
      const unsigned cp = 0xD000 | (static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6 |
                          (static_cast<unsigned char>(text[i + 2]) & 0x3F);
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[cp >> shift & 15];
      i += 3;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

// Depth 0 is outside the top container, 1 is inside the top object, and 2 is inside one of its
// members' arrays.
void ArrayCounts::feed(std::string_view piece) {
  for (char c : piece) {
    if (inString_) {
      // A key string at depth 1 is copied whole, quotes and escapes included, so a name cut across
      // pieces still reaches decodeString entire.
      if (keyString_) name_ += c;
      if (escaped_) escaped_ = false;
      else if (c == '\\') escaped_ = true;
      else if (c == '"') inString_ = keyString_ = false;
      continue;
    }
    if (isSpace(c)) continue;
    if (!started_) {
      started_ = true;
      object_ = c == '{';
    }
    if (!object_) return;
    // An element of the array member being counted starts at its first byte.
    if (counting_ && depth_ == 2 && !inElement_ && c != ',' && c != ']') {
      // A nested container counts once here and then raises depth, so its contents count nothing:
      // [1,[2,3],{}] counts 3.
      ++elements_;
      inElement_ = true;
    }
    switch (c) {
      case '"':
        inString_ = true;
        keyString_ = depth_ == 1 && expectKey_;
        if (keyString_) name_.assign(1, c);
        break;
      case '{':
      case '[':
        if (depth_ == 0) expectKey_ = true;
        if (depth_ == 1 && c == '[') counting_ = true, elements_ = 0, inElement_ = false;
        ++depth_;
        break;
      case '}':
      case ']':
        --depth_;
        if (depth_ == 1 && counting_) {
          // The count is stored only when the array closes, so an array cut off by the end of the
          // text records nothing.
          counts_[decodeString(name_)] = elements_;
          counting_ = false;
        }
        break;
      case ',':
        if (depth_ == 1) expectKey_ = true;
        if (depth_ == 2) inElement_ = false;
        break;
      case ':':
        if (depth_ == 1) expectKey_ = false;
        break;
      default:
        break;
    }
  }
}

std::map<std::string, std::uint64_t> ArrayCounts::take() { return std::move(counts_); }

}  // namespace gs::json
