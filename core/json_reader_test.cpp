#include "core/json_reader.h"

#include <gtest/gtest.h>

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
