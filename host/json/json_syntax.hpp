// The JSON syntax test of the document endpoints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace gs {

// Deepest nesting of arrays and objects that passes.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// The test on a text that arrives in pieces: feed the pieces in order, then ask `finish`.
// The answer is the same however the text is cut. Memory is one bit per open container, so
// no input can exhaust the stack or grow memory beyond kMaxJsonDepth bits.
//
// The grammar: exactly one JSON value, with optional white space (space, tab, carriage return,
// line feed) around it. Arrays and objects nest at most kMaxJsonDepth levels. Strings may hold
// any byte from 0x20 up but an unescaped quote or backslash; bytes are not tested as UTF-8.
// Duplicate member names pass.
class JsonSyntax {
 public:
  // Takes the next piece. False once the text read so far can no longer begin a valid one;
  // later pieces are then ignored.
  bool feed(std::string_view piece);
  // Whether everything fed is exactly one valid JSON text.
  bool finish() const;

 private:
  enum class State : std::uint8_t {
    value,        // a value must come (white space first)
    arrayOpen,    // after '[': a value or ']'
    objectOpen,   // after '{': a member name or '}'
    memberName,   // after ',' in an object: a member name
    afterName,    // after a member name: ':'
    afterValue,   // after a complete value: ',' or a closing bracket, or the end at the top
    string,       // inside a string
    escape,       // after a backslash in a string
    hex,          // inside the four digits of \u
    literal,      // inside true, false or null
    minus,        // after a leading '-'
    zero,         // after an integer part of "0"
    integer,      // inside the digits of an integer part from 1 up
    dot,          // after '.'
    fraction,     // inside the digits after '.'
    exponent,     // after 'e' or 'E'
    exponentSign, // after the exponent's sign
    exponentDigits,
    failed,
  };

  State state_ = State::value;
  bool inName_ = false;           // the open string is a member name
  std::uint8_t left_ = 0;         // hex digits still to come, or bytes of the literal
  const char* literal_ = nullptr; // the rest of the literal being read
  std::vector<bool> open_;        // the open containers, innermost last: true for an object
};

// True when `text` is exactly one JSON value by the grammar of JsonSyntax.
bool isValidJson(std::string_view text);

}  // namespace gs
