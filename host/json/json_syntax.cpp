/*
 * Checks JSON syntax incrementally as a resumable state machine. feed walks each piece with its
 * progress held in state_, open_, inName_, left_ and literal_, so it can pause anywhere, even
 * mid-escape or mid-literal, and resume with the next piece. Containers are tracked only as a
 * stack of bits. finish accepts just the states where a complete top-level value may end, and
 * isValidJson runs both steps over one whole text.
 */
#include "json/json_syntax.hpp"

#include <array>
#include <cstring>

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

using Byte = const unsigned char*;

// The first byte at or after p that ends a plain run of a string, or end.
inline Byte stringRun(Byte p, Byte end) {
  // Eight bytes at a time while none of them is a quote, a backslash or below 0x20.
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // A byte's high bit is set in hit for a byte below 0x20, a quote or a backslash; bytes from
    // 0x80 up never set it in below, because ~w clears their high bit. Any hit only ends the fast
    // loop, and the byte loop below finds the exact stop, so an extra marked bit costs nothing.
    std::uint64_t below = (w - ones * 0x20) & ~w;
    std::uint64_t q = w ^ (ones * '"');
    std::uint64_t b = w ^ (ones * '\\');
    std::uint64_t hit = (below | ((q - ones) & ~q) | ((b - ones) & ~b)) & highs;
    if (hit) break;
    p += 8;
  }
  while (p < end && !kStringStop[*p]) ++p;
  return p;
}

}  // namespace

bool JsonSyntax::feed(std::string_view piece) {
  Byte p = reinterpret_cast<Byte>(piece.data());
  const Byte end = p + piece.size();
  State s = state_;
  // Each state reads what it can; at the end of the piece the state is kept for the next one. The
  // common steps (a name to its value, a value to the next name or element, a digit run) go to
  // the next state's code at once instead of through the switch: the same states, fewer
  // unpredictable jumps.
  while (p < end) {
    // Labelled cases may be reached by goto with p already at end, and each checks for that first.
    // The unlabelled ones (escape, minus, zero, dot, exponent, exponentSign) read *p at once, and
    // are entered only through the loop, whose condition gives p < end.
    switch (s) {
      case State::value:
      value: {
        while (p < end && kSpace[*p]) ++p;
        if (p == end) break;
        const unsigned char c = *p++;
        switch (c) {
          case '"': s = State::string; inName_ = false; goto string;
          case '{':
          case '[':
            // Opening a container while kMaxJsonDepth are already open fails the text.
            if (open_.size() == kMaxJsonDepth) { s = State::failed; break; }
            open_.push_back(c == '{');
            if (c == '{') {
              s = State::objectOpen;
              goto memberName;
            }
            s = State::arrayOpen;
            break;
          // A literal keeps the rest of its word in literal_ and a count in left_, so "tr" then
          // "ue" across two pieces resumes at 'u'.
          case 't': s = State::literal; literal_ = "rue"; left_ = 3; break;
          case 'f': s = State::literal; literal_ = "alse"; left_ = 4; break;
          case 'n': s = State::literal; literal_ = "ull"; left_ = 3; break;
          case '-': s = State::minus; break;
          // A leading 0 has its own state because no digit may follow it: "01" fails when
          // afterValue meets the '1'.
          case '0': s = State::zero; break;
          default:
            if (!isDigit(c)) {
              s = State::failed;
              break;
            }
            s = State::integer;
            goto integer;
        }
        break;
      }
      case State::arrayOpen:
        while (p < end && kSpace[*p]) ++p;
        if (p == end) break;
        // ']' straight after '[' closes an empty array. Anything else is left for value, so "[ ]"
        // passes and "[,]" fails there.
        if (*p == ']') {
          ++p;
          open_.pop_back();
          s = State::afterValue;
        } else {
          s = State::value;
        }
        break;
      case State::objectOpen:
      case State::memberName:
      memberName:
        while (p < end && kSpace[*p]) ++p;
        if (p == end) break;
        if (*p == '"') {
          ++p;
          s = State::string;
          inName_ = true;
          goto string;
        } else if (*p == '}' && s == State::objectOpen) {
          ++p;
          open_.pop_back();
          s = State::afterValue;
        } else {
          s = State::failed;
        }
        break;
      case State::afterName:
      afterName:
        while (p < end && kSpace[*p]) ++p;
        if (p == end) break;
        if (*p++ != ':') {
          s = State::failed;
          break;
        }
        s = State::value;
        goto value;
      case State::afterValue:
      afterValue:
        // Closes containers and goes on to the next element, without leaving the state.
        for (;;) {
          while (p < end && kSpace[*p]) ++p;
          if (p == end) break;
          // A non-space byte after a complete top-level value fails the text, e.g. "1 2".
          if (open_.empty()) { s = State::failed; break; }
          const unsigned char c = *p++;
          const bool object = open_.back();
          if (c == ',') {
            if (object) {
              s = State::memberName;
              goto memberName;
            }
            s = State::value;
            goto value;
          }
          if (c != (object ? '}' : ']')) { s = State::failed; break; }
          open_.pop_back();
        }
        break;
      case State::string:
      string: {
        p = stringRun(p, end);
        if (p == end) break;
        const unsigned char c = *p++;
        if (c == '"') {
          if (inName_) {
            s = State::afterName;
            goto afterName;
          }
          s = State::afterValue;
          goto afterValue;
        } else if (c == '\\') s = State::escape;
        else s = State::failed;  // a control character
        break;
      }
      case State::escape:
        // A backslash at the end of a piece leaves State::escape, and the escaped byte is read
        // from the next piece.
        switch (*p++) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            s = State::string;
            break;
          case 'u':
            s = State::hex;
            left_ = 4;
            break;
          default:
            s = State::failed;
        }
        break;
      case State::hex:
        while (p < end && left_ > 0) {
          if (!kHex[*p++]) { s = State::failed; break; }
          --left_;
        }
        if (s == State::hex && left_ == 0) s = State::string;
        break;
      case State::literal:
        while (p < end && left_ > 0) {
          if (*p++ != static_cast<unsigned char>(*literal_++)) { s = State::failed; break; }
          --left_;
        }
        if (s == State::literal && left_ == 0) s = State::afterValue;
        break;
      case State::minus: {
        const unsigned char c = *p++;
        s = c == '0' ? State::zero : isDigit(c) ? State::integer : State::failed;
        break;
      }
      case State::integer:
      case State::fraction:
      integer:
        while (p < end && isDigit(*p)) ++p;
        if (p == end) break;
        // A dot is taken only in the integer part. In State::fraction a second '.' goes to
        // afterValue, which fails on it: "1.2.3".
        if (*p == '.' && s == State::integer) {
          ++p;
          s = State::dot;
        } else if (*p == 'e' || *p == 'E') {
          ++p;
          s = State::exponent;
        } else {
          s = State::afterValue;
          goto afterValue;
        }
        break;
      case State::zero:
        if (*p == '.') {
          ++p;
          s = State::dot;
        } else if (*p == 'e' || *p == 'E') {
          ++p;
          s = State::exponent;
        } else {
          s = State::afterValue;
        }
        break;
      case State::dot:
        s = isDigit(*p++) ? State::fraction : State::failed;
        break;
      case State::exponent: {
        const unsigned char c = *p++;
        s = (c == '+' || c == '-') ? State::exponentSign : isDigit(c) ? State::exponentDigits : State::failed;
        break;
      }
      case State::exponentSign:
        s = isDigit(*p++) ? State::exponentDigits : State::failed;
        break;
      case State::exponentDigits:
        while (p < end && isDigit(*p)) ++p;
        // The digits may go on in the next piece, so the state stays until a non-digit shows up;
        // that byte is left unread for afterValue.
        if (p < end) s = State::afterValue;
        break;
      case State::failed:
        state_ = s;
        return false;
    }
  }
  state_ = s;
  return s != State::failed;
}

// A top-level number has no byte after it to close it, so its digit states count as complete here.
// dot, exponent and exponentSign still await a digit and fail. Any open container fails.
bool JsonSyntax::finish() const {
  switch (state_) {
    case State::afterValue:
    case State::zero:
    case State::integer:
    case State::fraction:
    case State::exponentDigits:
      return open_.empty();
    default:
      return false;
  }
}

bool isValidJson(std::string_view text) {
  JsonSyntax syntax;
  return syntax.feed(text) && syntax.finish();
}

}  // namespace gs
