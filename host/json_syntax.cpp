/*
 * Validates a whole JSON text held in memory in one pass. Scanner moves a byte pointer forward;
 * string, number and literal each consume one token. run ties them together with the value label,
 * the after-value loop and the member label joined by goto, so nesting is tracked in the open
 * vector rather than by recursion.
 */
#include "json_syntax.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace gs {
namespace {

// Byte classes. The string table marks the bytes that end a plain run inside a string.
constexpr std::array<bool, 256> makeStringStop() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> makeSpace() {
  std::array<bool, 256> t{};
  t[' '] = t['\t'] = t['\r'] = t['\n'] = true;
  return t;
}
constexpr std::array<bool, 256> makeHex() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'f'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'F'; ++c) t[c] = true;
  return t;
}
constexpr auto kStringStop = makeStringStop();
constexpr auto kSpace = makeSpace();
constexpr auto kHex = makeHex();

inline bool isDigit(unsigned char c) { return c - '0' < 10u; }

class Scanner {
 public:
  explicit Scanner(std::string_view s)
      : p_(reinterpret_cast<const unsigned char*>(s.data())), end_(p_ + s.size()) {}

  bool run();

 private:
  void skipSpace() {
    while (p_ < end_ && kSpace[*p_]) ++p_;
  }

  // Skips the bytes of a string after its opening quote, through the closing quote.
  bool string() {
    for (;;) {
      // Eight bytes at a time while none of them is a quote, a backslash or below 0x20.
      constexpr std::uint64_t ones = 0x0101010101010101ull;
      constexpr std::uint64_t highs = 0x8080808080808080ull;
      // A set high bit in hit marks a quote, backslash or control byte; bytes from 0x80 up pass. A
      // hit only ends the fast loop, and the byte loop then finds the exact stop.
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        std::uint64_t below = (w - ones * 0x20) & ~w;
        std::uint64_t q = w ^ (ones * '"');
        std::uint64_t b = w ^ (ones * '\\');
        std::uint64_t hit = (below | ((q - ones) & ~q) | ((b - ones) & ~b)) & highs;
        if (hit) break;
        p_ += 8;
      }
      while (p_ < end_ && !kStringStop[*p_]) ++p_;
      if (p_ == end_) return false;
      unsigned char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') return false;  // a control character
      // A backslash as the last byte of the text fails.
      if (p_ == end_) return false;
      c = *p_++;
      switch (c) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          break;
        case 'u':
          if (end_ - p_ < 4 || !kHex[p_[0]] || !kHex[p_[1]] || !kHex[p_[2]] || !kHex[p_[3]])
            return false;
          p_ += 4;
          break;
        default:
          return false;
      }
    }
  }

  bool number() {
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    // A leading zero takes one byte only. A digit after it is left unread and fails where run
    // expects a separator, as in "01".
    if (*p_ == '0') {
      ++p_;
    } else if (isDigit(*p_)) {
      while (p_ < end_ && isDigit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      // A dot must be followed by at least one digit, so "1." fails.
      if (p_ == end_ || !isDigit(*p_)) return false;
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      // The exponent also needs a digit after its optional sign, so "1e+" fails.
      if (p_ == end_ || !isDigit(*p_)) return false;
      while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    return true;
  }

  bool literal(const char* word, std::size_t n) {
    // The length is checked first, so memcmp never reads past end_; "tru" at the end of the text
    // fails.
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

bool Scanner::run() {
  // The open containers, innermost last: true for an object, false for an array.
  std::vector<bool> open;
  open.reserve(64);

value:
  skipSpace();
  if (p_ == end_) return false;
  switch (*p_) {
    case '"':
      ++p_;
      if (!string()) return false;
      break;
    case '{':
      ++p_;
      if (open.size() == kMaxJsonDepth) return false;
      open.push_back(true);
      skipSpace();
      // An empty object closes at once and falls through to the after-value loop; otherwise a
      // member name must follow.
      if (p_ < end_ && *p_ == '}') {
        ++p_;
        open.pop_back();
        break;
      }
      goto member;
    case '[':
      ++p_;
      if (open.size() == kMaxJsonDepth) return false;
      open.push_back(false);
      skipSpace();
      if (p_ < end_ && *p_ == ']') {
        ++p_;
        open.pop_back();
        break;
      }
      goto value;
    case 't':
      if (!literal("true", 4)) return false;
      break;
    case 'f':
      if (!literal("false", 5)) return false;
      break;
    case 'n':
      if (!literal("null", 4)) return false;
      break;
    default:
      // Any other byte, '-' and digits included, goes to number, which rejects what cannot start
      // one.
      if (!number()) return false;
      break;
  }

  // After a complete value: close containers or go on to the next element.
  for (;;) {
    skipSpace();
    // With every container closed, the text passes only if nothing but white space follows the
    // value.
    if (open.empty()) return p_ == end_;
    if (p_ == end_) return false;
    unsigned char c = *p_++;
    if (c == ',') {
      if (open.back()) {
        // After a comma in an object a member name must come, so {"a":1,} fails at member.
        skipSpace();
        goto member;
      }
      goto value;
    }
    if (c != (open.back() ? '}' : ']')) return false;
    open.pop_back();
  }

member:
  // At the start of a member name, white space already skipped.
  if (p_ == end_ || *p_ != '"') return false;
  ++p_;
  if (!string()) return false;
  skipSpace();
  if (p_ == end_ || *p_ != ':') return false;
  ++p_;
  goto value;
}

}  // namespace

bool isValidJson(std::string_view text) { return Scanner(text).run(); }

}  // namespace gs
