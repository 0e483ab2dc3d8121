#include "json_syntax.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// Every y_ file of the conformance corpus must pass and every n_ file must fail; the i_ files
// leave the choice to the parser and are not checked.
TEST(JsonSyntax, ConformanceCorpus) {
  const std::filesystem::path dir = std::filesystem::path(GS_CONFORMANCE_DIR) / "test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir))
      << "JSON conformance corpus not found at " << dir
      << " (the shared/ folder must lie beside the repository)";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("y_", 0) != 0 && name.rfind("n_", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool valid = name[0] == 'y';
    EXPECT_EQ(gs::isValidJson(text), valid) << name;
    if (text.size() <= 2048) {
      expectSameInPieces(text, valid, name);
    } else {
      EXPECT_EQ(fedByteByByte(text), valid) << name << " byte by byte";
    }
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no y_ or n_ files in " << dir;
}

}  // namespace
