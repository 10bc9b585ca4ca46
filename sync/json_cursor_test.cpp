/*
 * Runs a JSON reader over whole texts and compares complete outcomes, including the line and
 * column in each fault text. Most tests go through one helper that reads a value, requires the
 * input to end there, and folds success and failure into a single string. The tests of the value
 * budget and of repeated keys drive the cursor directly, because they need a budget, a second read
 * or a key list that the helper does not offer.
 */
#include "sync/json_cursor.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using json = nlohmann::json;

// The value of a whole text, or its reason.
std::string read_whole(std::string_view text, int max_depth = kMaxJsonDepth) {
  JsonCursor cursor(text, max_depth);
  auto value = cursor.value();
  if (!value) return "error: " + value.error();
  // value() stops after one value and accepts what follows, so the second pair of braces in "{}
  // {}" is caught only here.
  if (auto end = cursor.end(); !end) return "error: " + end.error();
  return value->dump();
}

TEST(JsonCursor, ReadsWhatTheJsonLibraryReads) {
  for (const char* text : {
           R"({"b":[1,-2,3.5,1e3,-0.0,true,false,null],"a":{"":""}})",
           R"("\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83c\udfa4")",
           "\"M\xC3\xBCnchen \xE6\xB3\x95 \xF0\x9F\x8E\xA4\"",
           "  \r\n\t[ [ ] , { } ]  ",
           "18446744073709551615",
           "-9223372036854775808",
           "18446744073709551616",
           "0.1",
           "1E-2",
       }) {
    // The library's own parse supplies the expected text. Comparing dumps also tells number types
    // apart: 1e3 prints as 1000.0, not 1000.
    EXPECT_EQ(read_whole(text), json::parse(text).dump()) << text;
  }
}

TEST(JsonCursor, NumbersTooSmallForADoubleReadAsZeroAndTooLargeOnesAreRefused) {
  EXPECT_EQ(read_whole("1e-400"), "0.0");
  // This is -1e-326, below the smallest double. Comparing text keeps the sign visible, since -0.0
  // == 0.0 as numbers.
  EXPECT_EQ(read_whole("-0.000001e-320"), "-0.0");
  EXPECT_EQ(read_whole("1e400"), "error: number out of range at line 1 column 5");
  // The exponent 305 alone would fit a double; the nine digits before it push the value to about
  // 1.2e313, past the limit near 1.8e308.
  EXPECT_EQ(read_whole("-123456789e305"), "error: number out of range at line 1 column 14");
}

TEST(JsonCursor, FaultsNameTheirLineAndColumn) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Columns start at 1 and name the offending character, or the last one read when the text ends
  // early, hence 0 for empty input. Surrogate faults name the last hex digit read: 7 for one
  // escape, 13 for two.
  for (const auto& c : std::vector<Case>{
           {"", "EOF while parsing a value at line 1 column 0"},
           {"   \n  ", "EOF while parsing a value at line 2 column 2"},
           {"[1,\n  2,\n  x]", "expected value at line 3 column 3"},
           {"{\"a\" 1}", "expected `:` at line 1 column 6"},
           {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
           {"[1 2]", "expected `,` or `]` at line 1 column 4"},
           {"{1:2}", "key must be a string at line 1 column 2"},
           {"[1,]", "trailing comma at line 1 column 4"},
           {"{\"a\":1,}", "trailing comma at line 1 column 8"},
           {"[1", "EOF while parsing a list at line 1 column 2"},
           {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
           {"\"abc", "EOF while parsing a string at line 1 column 4"},
           {"\"a\tb\"",
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
           {"\"\\x\"", "invalid escape at line 1 column 3"},
           {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
           {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
           {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 7"},
           {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
           {"\"caf\xE9\"", "invalid unicode code point at line 1 column 5"},
           {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
           {"tru", "EOF while parsing a value at line 1 column 3"},
           {"nul!", "expected ident at line 1 column 4"},
           {"01", "trailing characters at line 1 column 2"},
           {"-", "EOF while parsing a value at line 1 column 1"},
           {"1.", "EOF while parsing a value at line 1 column 2"},
           {"1.e5", "invalid number at line 1 column 3"},
           {"1e+", "EOF while parsing a value at line 1 column 3"},
           {"+1", "expected value at line 1 column 1"},
           {"{} {}", "trailing characters at line 1 column 4"},
           {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
       }) {
    EXPECT_EQ(read_whole(c.text), std::string("error: ") + c.reason) << c.text;
  }
}

TEST(JsonCursor, NestingIsLimitedAtTheBracketThatPassesTheLimitWithoutRecursion) {
  EXPECT_EQ(read_whole("[[[]]]", 3), "[[[]]]");
  EXPECT_EQ(read_whole("[[[[]]]]", 3), "error: nesting deeper than 3 levels at line 1 column 4");
  // Objects count towards the depth as arrays do. Each level takes five characters, so the braces
  // open at columns 1, 6, 11 and 16, and the fourth is refused.
  EXPECT_EQ(read_whole("{\"a\":{\"b\":{\"c\":{}}}}", 3),
            "error: nesting deeper than 3 levels at line 1 column 16");
  // Far past any stack a recursive reader could use; the default limit holds it.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(read_whole(deep), "error: nesting deeper than 512 levels at line 1 column 513");
  const std::string at_limit = std::string(512, '[') + std::string(512, ']');
  EXPECT_EQ(read_whole(at_limit), at_limit);
}

TEST(JsonCursor, ValuesAreCountedAcrossReadsAgainstItsBudget) {
  struct Case {
    std::string text;
    uint64_t budget;
    std::string result;
  };
  // Containers and their elements each count as one value, keys do not: "[1,2]" uses exactly 3,
  // and in "[1,2,3]" the last number is the fourth.
  for (const auto& c : std::vector<Case>{
           {"[1,2]", 3, "[1,2]"},
           {"[1,2,3]", 3, "error: more than 3 JSON values at line 1 column 6"},
           {R"({"a":{},"b":[]})", 3, R"({"a":{},"b":[]})"},
           {R"({"a":{},"b":[[]]})", 3, "error: more than 3 JSON values at line 1 column 14"},
       }) {
    JsonCursor cursor(c.text, kMaxJsonDepth, c.budget);
    auto value = cursor.value();
    EXPECT_EQ(value ? value->dump() : "error: " + value.error(), c.result) << c.text;
  }
  // The budget spans every value the cursor reads, not one call's.
  JsonCursor cursor("[1] [2]", kMaxJsonDepth, 3);
  // Uses two of the three values, the array and its 1. The second array takes the third, so its 2
  // at column 6 is refused.
  EXPECT_TRUE(cursor.value());
  auto second = cursor.value();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "more than 3 JSON values at line 1 column 6");
}

TEST(JsonCursor, NotesTheKeysItsOwnObjectGivesTwiceAndKeepsTheLast) {
  JsonCursor cursor(R"({"a":1,"b":{"x":1,"x":2},"a":3,"a":4})");
  std::vector<std::string> repeated;
  auto value = cursor.value(&repeated);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->dump(), R"({"a":4,"b":{"x":2}})");
  // Three "a" keys give two entries, one for each repeat after the first.
  EXPECT_EQ(repeated, (std::vector<std::string>{"a", "a"})) << "only the outer object's keys";
}

}  // namespace
}  // namespace kiv
