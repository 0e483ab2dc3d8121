// libFuzzer target for the JSON syntax test. Besides running it under the sanitizers, it
// compares every answer with a plain recursive reading of the same grammar, so the fast
// paths (eight bytes at a time inside strings, the iterative container loop) must agree with
// the grammar byte for byte. The same text fed in pieces (cut where its own bytes say, and
// byte by byte) must get the same answer.
#include "json/json_syntax.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

class Reference {
 public:
  explicit Reference(std::string_view s) : s_(s) {}

  bool document() {
    space();
    if (!value(0)) return false;
    space();
    return i_ == s_.size();
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
  void space() {
    while (at(' ') || at('\t') || at('\r') || at('\n')) ++i_;
  }
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  bool hex() {
    if (i_ >= s_.size()) return false;
    char c = s_[i_++];
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  bool string() {
    if (!at('"')) return false;
    ++i_;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      if (e == 'u') {
        if (!hex() || !hex() || !hex() || !hex()) return false;
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }
  bool number() {
    if (at('-')) ++i_;
    if (at('0')) {
      ++i_;
    } else {
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    if (at('.')) {
      ++i_;
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    return true;
  }
  bool value(std::size_t depth) {
    if (at('{') || at('[')) {
      if (depth == gs::kMaxJsonDepth) return false;
      const bool object = at('{');
      const char close = object ? '}' : ']';
      ++i_;
      space();
      if (at(close)) return ++i_, true;
      for (;;) {
        if (object) {
          if (!string()) return false;
          space();
          if (!at(':')) return false;
          ++i_;
          space();
        }
        if (!value(depth + 1)) return false;
        space();
        if (at(close)) return ++i_, true;
        if (!at(',')) return false;
        ++i_;
        space();
      }
    }
    if (at('"')) return string();
    if (at('t')) return word("true");
    if (at('f')) return word("false");
    if (at('n')) return word("null");
    return number();
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool whole = gs::isValidJson(text);
  if (whole != Reference(text).document()) std::abort();
  if (size > 0) {
    const std::size_t a = data[0] % (size + 1), b = data[size - 1] % (size + 1);
    const std::size_t first = a < b ? a : b, second = a < b ? b : a;
    gs::JsonSyntax cut;
    cut.feed(text.substr(0, first));
    cut.feed(text.substr(first, second - first));
    cut.feed(text.substr(second));
    if (cut.finish() != whole) std::abort();
    gs::JsonSyntax bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.feed(text.substr(i, 1));
    if (bytes.finish() != whole) std::abort();
  }
  return 0;
}
