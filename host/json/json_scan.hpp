// A small scanner over JSON text that has already passed the JSON syntax test: it splits an
// object into its members and an array into its elements as slices of the text, and decodes
// strings. It builds no tree and never recurses, so a document is walked in place whatever
// its size or depth. On text that is not valid JSON its results are unspecified (but it never
// reads outside the text).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace gs::json {

// The text without the JSON white space around it.
std::string_view trim(std::string_view text);

// The end (one past the last byte) of the value that starts at `at` (no white space before it).
std::size_t valueEnd(std::string_view text, std::size_t at);

// Steps through the members of an object (`object` starts with '{'). Each call to next() gives
// the raw name (with its quotes, as written) and the value's slice; false after the last.
class Members {
 public:
  explicit Members(std::string_view object) : text_(object), at_(1) {}
  bool next(std::string_view& rawName, std::string_view& value);

 private:
  std::string_view text_;
  std::size_t at_;
};

// Steps through the elements of an array (`array` starts with '[').
class Elements {
 public:
  explicit Elements(std::string_view array) : text_(array), at_(1) {}
  bool next(std::string_view& element);

 private:
  std::string_view text_;
  std::size_t at_;
};

// The number of elements of each array member of a top-level object, read from the text fed in
// pieces of any size (a string or an escape may be cut anywhere), so a document stored elsewhere
// is counted without holding it whole. A name given twice keeps the count of its last array.
// Nothing is counted when the text is not an object.
class ArrayCounts {
 public:
  void feed(std::string_view piece);
  // The counts by decoded name, once the whole text is fed.
  std::map<std::string, std::uint64_t> take();

 private:
  std::map<std::string, std::uint64_t> counts_;
  std::string name_;            // the raw name of the member being read
  std::uint64_t elements_ = 0;  // of the array member being read
  int depth_ = 0;
  bool started_ = false, object_ = false;
  bool inString_ = false, escaped_ = false, keyString_ = false;
  bool expectKey_ = false, counting_ = false, inElement_ = false;
};

// The text of a JSON string (`raw` with its quotes), escapes resolved, as UTF-8. A lone
// surrogate escape is kept as its three-byte form, as a browser's JSON reading keeps it.
std::string decodeString(std::string_view raw);

// The value of the last member named `name` in `object` (an object slice), or nullopt.
std::optional<std::string_view> member(std::string_view object, std::string_view name);

// A non-negative integer written plainly ("0", "41"), or nullopt for anything else.
std::optional<std::uint64_t> unsignedInteger(std::string_view value);

// The text written as a JSON string with the escapes that JSON requires, always valid UTF-8: the
// three-byte form of a lone surrogate (as decodeString keeps it) is written as its \uXXXX
// escape, so a browser reads back the very string it sent; any other byte that is not UTF-8
// becomes \ufffd, the character a browser decodes it to.
std::string quote(std::string_view text);

// Whether `bytes` are well-formed UTF-8 (no surrogate, no overlong form, nothing past U+10FFFF).
bool isUtf8(std::string_view bytes);

inline bool isObject(std::string_view value) { return !value.empty() && value.front() == '{'; }
inline bool isArray(std::string_view value) { return !value.empty() && value.front() == '['; }
inline bool isString(std::string_view value) { return !value.empty() && value.front() == '"'; }

}  // namespace gs::json
