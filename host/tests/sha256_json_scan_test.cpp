// The pieces the store reads and names with: SHA-256 (the pictures' content address) and the
// JSON scan (members, elements, strings; quoting to valid UTF-8).
#include "json/json_scan.hpp"
#include "sha256.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// --- SHA-256 -----------------------------------------------------------------------------

TEST(Sha256, StandardVectors) {
  struct Case {
    std::string input, digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'x'), gs::sha256Hex(std::string(55, 'x'))},
  };
  for (const auto& c : cases) EXPECT_EQ(gs::sha256Hex(c.input), c.digest) << c.input.substr(0, 60);
  // Pieces of every size give the digest of the whole.
  std::string text(300, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  for (std::size_t step : {1u, 3u, 63u, 64u, 65u, 200u}) {
    gs::Sha256 h;
    for (std::size_t at = 0; at < text.size(); at += step) h.update(std::string_view(text).substr(at, step));
    auto digest = h.finish();
    std::string hex;
    for (auto b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(hex, gs::sha256Hex(text)) << step;
  }
}

TEST(JsonScan, DecodesStringsAndSplitsContainers) {
  EXPECT_EQ(gs::json::decodeString(R"("a\"b\\c\/\n\u0041\u09a6\ud83d\ude00")"), "a\"b\\c/\nA\xe0\xa6\xa6\xf0\x9f\x98\x80");
  EXPECT_EQ(gs::json::decodeString(R"("\ud800x")"), "\xed\xa0\x80x");  // a lone surrogate kept
  std::string_view obj = R"({ "a" : [1, "]", {"b":"}"}] , "a":2,"c\u0064":"x" })";
  EXPECT_EQ(*gs::json::member(obj, "a"), "2");  // the last of a name, as a browser reads it
  EXPECT_EQ(*gs::json::member(obj, "cd"), "\"x\"");
  gs::json::Elements elements(R"([ 1 ,"a,]" , {"x":[[]]}, null ])");
  std::vector<std::string> got;
  std::string_view e;
  while (elements.next(e)) got.emplace_back(e);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "\"a,]\"", R"({"x":[[]]})", "null"}));
  // Strings that end in escaped backslashes, or hold escaped quotes before a bracket or comma.
  gs::json::Elements escapes(R"(["a\\", "\"],", "\\\"]", "\\\\", "x"])");
  got.clear();
  while (escapes.next(e)) got.emplace_back(e);
  EXPECT_EQ(got, (std::vector<std::string>{R"("a\\")", R"("\"],")", R"("\\\"]")", R"("\\\\")", R"("x")"}));
  gs::json::Elements none("[ ]");
  EXPECT_FALSE(none.next(e));
}

// Counted from pieces of every size, a piece's end falling inside names, strings and escapes.
TEST(JsonScan, CountsArrayMembersFedInPieces) {
  using Counts = std::map<std::string, std::uint64_t>;
  const struct {
    std::string text;
    Counts counts;
  } cases[] = {
      {R"( {"sales":[{"id":"a","items":[1,2]},{"id":"b,]"}], "n":3, "tags":[ ], "x":{"sales":[1]}} )",
       {{"sales", 2}, {"tags", 0}}},
      // An escaped quote or backslash in a name or a string; a name given twice (the last array
      // counts, a later value that is not an array leaves it); nested arrays are one element each.
      {R"({"a\\":["\\\"]","]"],"q\u0061":[[1,[2]],[],"[",{"k":"]"}],"a\\":[1],"a\\":"s"})",
       {{"a\\", 1}, {"qa", 4}}},
      {R"(["not", "an", "object"])", {}},
      {R"({})", {}},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.text.size()}) {
      gs::json::ArrayCounts counts;
      for (std::size_t at = 0; at < c.text.size(); at += step) counts.feed(std::string_view(c.text).substr(at, step));
      EXPECT_EQ(counts.take(), c.counts) << c.text << " in pieces of " << step;
    }
  }
}

TEST(JsonScan, QuoteWritesValidUtf8) {
  struct Case {
    std::string text, quoted;
    bool utf8;
  };
  const Case cases[] = {
      {"a\"b\\\n", R"("a\"b\\\u000a")", true},
      {"দোকান \xf0\x9f\x98\x80", "\"দোকান \xf0\x9f\x98\x80\"", true},
      {"\xed\xa0\x80x", R"("\ud800x")", false},  // lone surrogates, as decodeString keeps them
      {"\xed\xbf\xbf", R"("\udfff")", false},
      {"\xff" "a\xc0\xaf", R"("\ufffda\ufffd\ufffd")", false},  // what a browser decodes such bytes to
      {"\xe0\xa6", R"("\ufffd\ufffd")", false},  // cut short
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", false},  // past U+10FFFF
      {"\xe0\x80\x80", R"("\ufffd\ufffd\ufffd")", false},  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gs::json::quote(c.text), c.quoted);
    EXPECT_TRUE(gs::json::isUtf8(gs::json::quote(c.text)));
    EXPECT_EQ(gs::json::isUtf8(c.text), c.utf8) << c.text;
  }
  EXPECT_EQ(gs::json::decodeString(gs::json::quote("\xed\xa0\x80x")), "\xed\xa0\x80x");
}

}  // namespace
