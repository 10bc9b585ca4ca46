#include "core/json_text.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(JsonText, MatchesTheLibrarysCompactDump) {
  const Value samples[] = {
      Value::parse(R"({"b":1,"a":[true,false,null,-0.5,1e300,12345678901234,"x"],"c":{}})"),
      Value("quote \" backslash \\ slash / tab \t newline \n cr \r bell \x07 nul-free \x1f end"),
      Value("\xC3\xA9t\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x8E\x99 \xE2\x84\xAA"),
      Value::array(),
      Value(3.0),
      Value(nullptr),
  };
  for (const auto& sample : samples) EXPECT_EQ(to_json_text(sample), sample.dump()) << sample.dump();
}

TEST(JsonText, ReplacesInvalidUtf8InsteadOfFailing) {
  EXPECT_EQ(to_json_text(Value("a\xFF" "b\xC3")), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  EXPECT_EQ(to_json_text(Value("\xED\xA0\x80")), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace kiv
