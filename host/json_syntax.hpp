// The JSON syntax test of the document endpoints.
#pragma once

#include <cstddef>
#include <string_view>

namespace gs {

// Deepest nesting of arrays and objects that passes.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// True when `text` is exactly one JSON value by the JSON grammar, with optional white space
// (space, tab, carriage return, line feed) around it. Arrays and objects nest at most
// kMaxJsonDepth levels. Strings may hold any byte from 0x20 up but an unescaped quote or
// backslash; bytes are not tested as UTF-8. Duplicate member names pass. Works without
// recursion, so no input can exhaust the stack.
bool isValidJson(std::string_view text);

}  // namespace gs
