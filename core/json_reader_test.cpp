#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace kiv {
namespace {

std::string nested(size_t depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

TEST(JsonReader, DescribesEveryFaultInTheLibrarysWordsWithoutItsTag) {
  struct Case {
    std::string text;
    std::string fault;  // empty: the text is accepted
  };
  const std::vector<Case> cases = {
      {" [1, {\"a\": null}] ", ""},
      {"[1,", "parse error at line 1, column 4: syntax error while parsing value - unexpected end of input; "
              "expected '[', '{', or a literal"},
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
      {"[1] [2]", "parse error at line 1, column 5: syntax error while parsing value - unexpected '['; "
                  "expected end of input"},
      {"[1e400]", "number overflow parsing '1e400'"},
      {"-1e400", "number overflow parsing '-1e400'"},
      {nested(512), ""},
      {nested(513), "JSON nesting deeper than 512 levels at line 1, column 513"},
      {nested(200000), "JSON nesting deeper than 512 levels at line 1, column 513"},
      {"{\"a\":\n  " + nested(512), "JSON nesting deeper than 512 levels at line 2, column 514"},
      // Brackets inside strings, escaped quotes included, are text.
      {nested(511, "\"" + std::string(600, '[') + "\\\"" + std::string(600, '{') + "\""), ""},
      {nested(200000, "\"x\""), "JSON nesting deeper than 512 levels at line 1, column 513"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.text.substr(0, 40);
    auto read = read_json(c.text);
    EXPECT_EQ(read.ok() ? "" : read.error(), c.fault) << shown;
    EXPECT_EQ(json_text_fault(c.text).value_or(""), c.fault) << shown;
  }
  EXPECT_EQ(json_nesting_fault(nested(3), 2).value_or(""), "JSON nesting deeper than 2 levels at line 1, column 3");
  EXPECT_FALSE(json_nesting_fault("[1,")) << "the scan sees only nesting";
}

// The library's own verdict, which the quick scan must give on every text.
bool library_accepts(const std::string& text, int max_depth = kMaxJsonDepth) {
  return nlohmann::json::accept(text) && !json_nesting_fault(text, max_depth);
}

TEST(JsonReader, QuickScanJudgesEveryKindOfTextAsTheLibraryDoes) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::string word =
      R"({"word":"w\u00f6rd1","start":0.36,"end":0.66,"isFiller":false,"speaker":"Counsel \"1\"",)"
      R"("confidence":0.91,"channel":1,"confirmed":true,"note":null})";
  const std::vector<Case> cases = {
      // Every kind of value, alone and inside containers.
      {"null", true},
      {"true", true},
      {"false", true},
      {"0", true},
      {"-0", true},
      {"12", true},
      {"-12.5e+3", true},
      {"1E-2", true},
      {"0.5e-400", true},  // below the smallest double: zero, not a fault
      {"1.5e308", true},
      {"0.00001e310", true},
      {"18446744073709551616", true},  // past 64 bits: read as a double
      {"1" + std::string(308, '0'), true},
      {"\"\"", true},
      {R"("plain \" \\ \/ \b \f \n \r \t \u00e9 \u0000 \uD83D\uDE00 \udbff\udfff")", true},
      {"\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xed\x9f\xbf \x7f\"", true},
      {"[]", true},
      {"{}", true},
      {" \t\r\n[ 1 , \"a\" , { \"k\" : [ ] } , [ null ] ] \n", true},
      {"[" + word + "," + word + "]", true},
      {R"({"a":1,"a":2})", true},
      {"\xef\xbb\xbf[1]", true},  // a byte order mark before the value
      {nested(512), true},
      // The library's parser ends the text at a NUL byte outside strings.
      {std::string("[1]\0", 4), true},
      {std::string("[1] \0x[", 7), true},
      {std::string("[1]\0", 4) + nested(513), false},  // the nesting scan reads on
      {std::string("\0", 1), false},
      {std::string("\"\0\"", 3), false},
      {R"({"a":)" + nested(511) + "}", true},
      // Grammar.
      {"", false},
      {"  ", false},
      {"\xef\xbb\xbf", false},
      {"\xef\xbb[1]", false},
      {"[1,]", false},
      {"[,1]", false},
      {R"({"a":1,})", false},
      {"[1 2]", false},
      {"[1] [2]", false},
      {"[1]]", false},
      {"[1", false},
      {"{", false},
      {R"({"a")", false},
      {R"({"a":})", false},
      {R"({"a" 1})", false},
      {"{1:2}", false},
      {"{'a':1}", false},
      {R"({"a":1 "b":2})", false},
      {"[1}", false},
      {R"({"a":1])", false},
      {"[1]x", false},
      {std::string("[\0]", 3), false},
      // Literals.
      {"tru", false},
      {"truex", false},
      {"nul", false},
      {"True", false},
      {"[nan]", false},
      // Numbers.
      {"01", false},
      {"-01", false},
      {"-", false},
      {"+1", false},
      {".5", false},
      {"1.", false},
      {"1.e5", false},
      {"1e", false},
      {"1e+", false},
      {"0x10", false},
      {"1e400", false},  // past the double range: the library's overflow
      {"-2e308", false},
      {"10e308", false},
      {"1" + std::string(309, '0'), false},
      {"[1e99999999999999999999]", false},
      // Strings.
      {"\"abc", false},
      {"\"abc\\", false},
      {"\"\x01\"", false},
      {"\"\x1f\"", false},
      {"\"a\nb\"", false},
      {"\"\\x\"", false},
      {"\"\\U00e9\"", false},
      {"\"\\u12\"", false},
      {"\"\\u12G4\"", false},
      {"\"\\ud800\"", false},  // a lone high surrogate
      {"\"\\udc00\"", false},  // a lone low surrogate
      {"\"\\ud800x\"", false},
      {"\"\\ud800\\u0041\"", false},
      {"\"\\ud800\\ud800\"", false},
      {"\"\\ud800\\n\"", false},
      // Invalid UTF-8.
      {"\"\x80\"", false},
      {"\"\xbf\"", false},
      {"\"\xc0\xaf\"", false},          // overlong
      {"\"\xc1\xbf\"", false},          // overlong
      {"\"\xc3\"", false},              // cut short by the quote
      {"\"\xc3", false},                // cut short by the end
      {"\"\xc3\x28\"", false},
      {"\"\xe0\x80\x80\"", false},      // overlong
      {"\"\xe2\x82\"", false},
      {"\"\xed\xa0\x80\"", false},      // a surrogate written in UTF-8
      {"\"\xf0\x80\x80\x80\"", false},  // overlong
      {"\"\xf4\x90\x80\x80\"", false},  // past U+10FFFF
      {"\"\xf5\x80\x80\x80\"", false},
      {"\"\xff\"", false},
      {"[\xc3\xa9]", false},
      // Nesting.
      {nested(513), false},
      {R"({"a":)" + nested(512) + "}", false},
      {nested(200000), false},
  };
  for (const auto& c : cases) {
    const std::string shown = c.text.substr(0, 40);
    ASSERT_EQ(library_accepts(c.text), c.valid) << "the case itself is wrong: " << shown;
    EXPECT_EQ(is_json_text(c.text), c.valid) << shown;
    // The description is the reader's, word for word.
    auto read = read_json(c.text);
    EXPECT_EQ(json_text_fault(c.text).value_or(""), read.ok() ? "" : read.error()) << shown;
  }
  EXPECT_TRUE(is_json_text(nested(2), 2));
  EXPECT_FALSE(is_json_text(nested(3), 2));
  EXPECT_EQ(json_text_fault(nested(3), 2).value_or(""), "JSON nesting deeper than 2 levels at line 1, column 3");
}

// Every text one edit away from a valid one that holds each kind of value,
// against the library: a byte dropped, doubled, or replaced by one that
// matters to some rule of the grammar, the escapes or UTF-8.
TEST(JsonReader, QuickScanAgreesWithTheLibraryOnEveryNearMiss) {
  const std::string sample =
      "\xef\xbb\xbf {\"w\":[\"a\\\"b\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\","
      "-0.5e+3,10,0,1E9,true,false,null,[],{}],\"k\" : {\"x\":[[1.25]]}}\r\n";
  ASSERT_TRUE(library_accepts(sample));
  using namespace std::string_literals;
  const std::string bytes = "\"\\/[]{},:.-+eE0159uUdDxtfn \n\x01\0\x7f\x80\xbf\xc0\xc3\xe0\xed\xef\xf0\xf4\xf5\xff"s;
  auto check = [&](const std::string& text) {
    EXPECT_EQ(is_json_text(text), library_accepts(text)) << ::testing::PrintToString(text);
  };
  for (size_t at = 0; at < sample.size(); ++at) {
    check(sample.substr(0, at) + sample.substr(at + 1));
    check(sample.substr(0, at + 1) + sample.substr(at));
    check(sample.substr(0, at));
    // Cut short in a buffer of its own size, without the terminator a
    // string has: a read past the end is the sanitizer build's to see.
    auto cut = std::make_unique<char[]>(at);
    std::copy_n(sample.begin(), at, cut.get());
    EXPECT_EQ(is_json_text(std::string_view(cut.get(), at)), library_accepts(sample.substr(0, at))) << at;
    for (char b : bytes) {
      std::string changed = sample;
      changed[at] = b;
      check(changed);
      check(sample.substr(0, at) + b + sample.substr(at));
    }
  }
}

TEST(JsonReader, BuildsTheValueAndNotesKeysGivenTwice) {
  auto read = read_json(R"({"a":1,"b":{"c":1,"c":2},"a":3,"d":[{"e":[]},{"e":1,"e":{"~/":0},"e":2}],"f":[[]]})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->value, nlohmann::json::parse(R"({"a":3,"b":{"c":2},"d":[{"e":[]},{"e":2}],"f":[[]]})"))
      << "the last of each key stays, as the library keeps it";
  EXPECT_EQ(read->repeated_keys, (std::vector<JsonPath>{{"b", "c"}, {"a"}, {"d", "1", "e"}, {"d", "1", "e"}}));

  auto plain = read_json(R"(["a", {"a": 1}, {"a": 2}])");
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->repeated_keys.empty()) << "the same key in two objects is no repeat";
}

}  // namespace
}  // namespace kiv
