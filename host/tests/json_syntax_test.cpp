#include "json/json_syntax.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct Case {
  std::string text;
  bool valid;
};

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

const std::vector<Case>& grammarCases() {
  static const std::vector<Case> cases = {
      // Single values, white space around them.
      {"null", true}, {"true", true}, {"false", true}, {"0", true}, {"-0", true},
      {"\"\"", true}, {"[]", true}, {"{}", true}, {" \t\r\n{} \t\r\n", true},
      {"", false}, {" ", false}, {"nul", false}, {"nulls", false}, {"True", false},
      {"\f{}", false}, {"{}\v", false}, {"{} x", false}, {"{}{}", false}, {"\xEF\xBB\xBF{}", false},
      // Numbers.
      {"12.5e+3", true}, {"1E-2", true}, {"-12", true}, {"0.0", true},
      {"01", false}, {"-", false}, {"+1", false}, {"1.", false}, {".5", false}, {"1e", false},
      {"1e+", false}, {"0x10", false}, {"--1", false}, {"1.e3", false}, {"Infinity", false}, {"NaN", false},
      // Strings: escapes, control characters, bytes that are not UTF-8.
      {R"("\" \\ \/ \b \f \n \r \t \u00e9 \uD800")", true},
      {"\"\xFF\xFE\x80 not utf-8\"", true},
      {"\"\x7F\"", true},
      {"\"a\tb\"", false}, {"\"a\nb\"", false}, {std::string("\"a\0b\"", 5), false}, {"\"\x1F\"", false},
      {R"("\x")", false}, {R"("\u12")", false}, {R"("\u12G4")", false}, {R"("\)", false},
      {"\"abc", false}, {"\"", false}, {"'a'", false},
      // A long plain run, with the stop byte at every position of an 8-byte word.
      {"\"" + std::string(1000, 'a') + "\"", true},
      {"\"" + std::string(13, 'a') + "\x01" + std::string(20, 'b') + "\"", false},
      {"\"" + std::string(17, 'a') + "\"" + std::string(5, 'b') + "\"", false},
      // Arrays and objects.
      {R"([1,"a",null,{"k":[true,false]}])", true}, {R"({"a":1,"a":2})", true},
      {R"({ "a" : [ ] , "b" : { } })", true},
      {"[1,]", false}, {"[,1]", false}, {"[1 2]", false}, {"[", false}, {"]", false}, {"[}", false},
      {R"({"a"})", false}, {R"({"a":})", false}, {R"({"a":1,})", false}, {R"({a:1})", false},
      {R"({1:1})", false}, {R"({"a" 1})", false}, {R"({"a":1 "b":2})", false}, {"{,}", false},
      {R"([1]])", false}, {R"({"a":1}})", false},
  };
  return cases;
}

TEST(JsonSyntax, Grammar) {
  for (const auto& c : grammarCases())
    EXPECT_EQ(gs::isValidJson(c.text), c.valid) << "input: " << c.text;
}

// The answer when the text arrives in the pieces that the cuts make (positions, ascending).
bool fedInPieces(const std::string& text, const std::vector<std::size_t>& cuts) {
  gs::JsonSyntax syntax;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    syntax.feed(std::string_view(text).substr(from, cut - from));
    from = cut;
  }
  syntax.feed(std::string_view(text).substr(from));
  return syntax.finish();
}

bool fedByteByByte(const std::string& text) {
  gs::JsonSyntax syntax;
  for (char c : text) syntax.feed(std::string_view(&c, 1));
  return syntax.finish();
}

// A text cut anywhere (and into single bytes) gets the answer of the whole text.
void expectSameInPieces(const std::string& text, bool whole, const std::string& label) {
  for (std::size_t cut = 0; cut <= text.size(); ++cut)
    ASSERT_EQ(fedInPieces(text, {cut}), whole) << label << " cut at " << cut;
  for (std::size_t cut = 1; cut + 1 < text.size(); ++cut)
    ASSERT_EQ(fedInPieces(text, {cut, cut + 1}), whole) << label << " one byte alone at " << cut;
  ASSERT_EQ(fedByteByByte(text), whole) << label << " byte by byte";
}

TEST(JsonSyntax, PiecesGiveTheAnswerOfTheWhole) {
  for (const auto& c : grammarCases()) expectSameInPieces(c.text, c.valid, c.text);
  // Empty pieces change nothing, and nothing fed is no JSON.
  EXPECT_FALSE(fedInPieces("", {}));
  EXPECT_TRUE(fedInPieces("[1]", {0, 0, 2, 2, 3}));
  // Once failed, later pieces cannot make it pass.
  gs::JsonSyntax syntax;
  EXPECT_FALSE(syntax.feed("]"));
  EXPECT_FALSE(syntax.feed("[]"));
  EXPECT_FALSE(syntax.finish());
}

TEST(JsonSyntax, NestingLimit) {
  const std::size_t limit = gs::kMaxJsonDepth;
  EXPECT_TRUE(gs::isValidJson(repeat("[", limit) + repeat("]", limit)));
  EXPECT_FALSE(gs::isValidJson(repeat("[", limit + 1) + repeat("]", limit + 1)));
  EXPECT_TRUE(gs::isValidJson(repeat("{\"a\":", limit) + "0" + repeat("}", limit)));
  EXPECT_FALSE(gs::isValidJson(repeat("{\"a\":", limit + 1) + "0" + repeat("}", limit + 1)));
  // Depth counts open containers, not how many were opened: siblings do not add up.
  EXPECT_TRUE(gs::isValidJson("[" + repeat("[[]],", 20000) + "[]]"));
  // 25 MiB of openers fail without exhausting the stack.
  EXPECT_FALSE(gs::isValidJson(std::string(26214400, '[')));
}

// The conformance corpus's cases whose bytes are not UTF-8: its package carries each case as a
// string, which holds a replacement character in their place, so their true bytes are here (hex).
struct RawCase {
  const char* name;
  const char* hex;
};
constexpr RawCase kRawCases[] = {
    {"i_string_UTF-16LE_with_BOM.json", "fffe5b002200e90022005d00"},
    {"i_string_UTF-8_invalid_sequence.json", "5b22e697a5d188fa225d"},
    {"i_string_UTF8_surrogate_U+D800.json", "5b22eda080225d"},
    {"i_string_invalid_utf-8.json", "5b22ff225d"},
    {"i_string_iso_latin_1.json", "5b22e9225d"},
    {"i_string_lone_utf8_continuation_byte.json", "5b2281225d"},
    {"i_string_not_in_unicode_range.json", "5b22f4bfbfbf225d"},
    {"i_string_overlong_sequence_2_bytes.json", "5b22c0af225d"},
    {"i_string_overlong_sequence_6_bytes.json", "5b22fc83bfbfbfbf225d"},
    {"i_string_overlong_sequence_6_bytes_null.json", "5b22fc8080808080225d"},
    {"i_string_truncated-utf-8.json", "5b22e0ff225d"},
    {"i_string_utf16BE_no_BOM.json", "005b002200e90022005d"},
    {"i_string_utf16LE_no_BOM.json", "5b002200e90022005d00"},
    {"n_array_a_invalid_utf8.json", "5b61e55d"},
    {"n_array_invalid_utf8.json", "5bff5d"},
    {"n_number_invalid-utf-8-in-bigger-int.json", "5b313233e55d"},
    {"n_number_invalid-utf-8-in-exponent.json", "5b316531e55d"},
    {"n_number_invalid-utf-8-in-int.json", "5b30e55d0a"},
    {"n_number_real_with_invalid_utf8_after_e.json", "5b3165e55d"},
    {"n_object_lone_continuation_byte_in_key_and_trailing_comma.json", "7b22b9223a2230222c7d"},
    {"n_string_invalid-utf-8-in-escape.json", "5b225c75e5225d"},
    {"n_string_invalid_utf8_after_escape.json", "5b225ce5225d"},
    {"n_structure_incomplete_UTF8_BOM.json", "efbb7b7d"},
    {"n_structure_lone-invalid-utf-8.json", "e5"},
    {"n_structure_single_eacute.json", "e9"},
};

// The i_ cases leave the answer to the parser. Ours has no UTF-8 test and no number range, so
// it takes every one of them except these, which start with a byte-order mark or are UTF-16.
const std::set<std::string> kRefusedOpenCases = {
    "i_string_UTF-16LE_with_BOM.json", "i_string_utf16BE_no_BOM.json", "i_string_utf16LE_no_BOM.json",
    "i_structure_UTF-8_BOM_empty_object.json"};

std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Every case of the conformance corpus (scripts/bootstrap writes it, one file per case): the
// y_ cases pass, the n_ cases fail, the i_ cases get the answer above; whole and in pieces.
TEST(JsonSyntax, ConformanceCorpus) {
  const std::filesystem::path dir = std::filesystem::path(GS_CONFORMANCE_DIR) / "test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir))
      << "JSON conformance corpus not found at " << dir << ": run scripts/bootstrap";
  std::map<std::string, std::string> raw;
  for (const auto& c : kRawCases) raw[c.name] = fromHex(c.hex);
  int checked = 0, takenRaw = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    std::string text;
    if (auto it = raw.find(name); it != raw.end()) {
      text = it->second;
      ++takenRaw;
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_TRUE(name[1] == '_' && (name[0] == 'y' || name[0] == 'n' || name[0] == 'i')) << name;
    const bool valid = name[0] == 'y' || (name[0] == 'i' && !kRefusedOpenCases.count(name));
    EXPECT_EQ(gs::isValidJson(text), valid) << name;
    if (text.size() <= 2048) {
      expectSameInPieces(text, valid, name);
    } else {
      EXPECT_EQ(fedByteByByte(text), valid) << name << " byte by byte";
    }
    ++checked;
  }
  EXPECT_EQ(checked, 318) << "cases in " << dir;
  EXPECT_EQ(takenRaw, static_cast<int>(raw.size())) << "every raw-byte case names a case of the corpus";
}

}  // namespace
