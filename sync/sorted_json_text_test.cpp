// The sorted re-writing of stored JSON against the JSON library itself: for
// every text, valid or not, it must give exactly what parsing with the
// library and writing with `to_json_text` gives, or refuse what the library
// refuses.

#include "sync/sorted_json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "core/json_text.h"

namespace kiv {
namespace {

using json = nlohmann::json;
using namespace std::string_literals;

// Checks one text against the library, after a prefix that must stay.
void expect_as_the_library(const std::string& text) {
  const std::string prefix = "kept:";
  std::string out = prefix;
  const bool written = append_sorted_json_text(out, text);
  const json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    EXPECT_FALSE(written) << ::testing::PrintToString(text) << " gave " << ::testing::PrintToString(out);
    EXPECT_EQ(out, prefix) << ::testing::PrintToString(text);
  } else {
    EXPECT_TRUE(written) << ::testing::PrintToString(text);
    EXPECT_EQ(out, prefix + to_json_text(parsed)) << ::testing::PrintToString(text);
  }
}

TEST(SortedJsonText, WritesWhatTheLibraryWritesAndRefusesWhatItRefuses) {
  const std::vector<std::string> cases = {
      // containers, white space, key order and repeated keys
      "[]", "{}", " [ ] ", "\t{\r\n}\n", "[[],{},[{}]]", R"({"b":1,"a":[true,false,null],"c":{}})",
      R"({"word":"All","start":0.0,"end":0.4,"speaker":"SPEAKER_00","confidence":0.91})",
      R"({"b":{"d":1,"c":{"f":2,"e":3}},"a":[{"z":1,"y":2}]})", R"({"a":1,"a":2})", R"({"b":1,"a":2,"b":3,"a":4})",
      R"({"a":{"y":1,"x":2},"a":[3]})", R"({"a":1,"b":2,"c":3})", R"({"B":1,"a":2,"_":3,"0":4," ":5})",
      // keys and strings beyond ASCII, and every escape
      "{\"z\":1,\"\xC3\xA9\":2,\"e\":3,\"\xF0\x9F\x98\x80\":4}", R"({"\u0062":1,"a":2,"\u0061b":3})",
      R"(["\"\\\/\b\f\n\r\t"])", R"(["\u00e9\u00C9\u4e2d\ud83d\ude00\u0000\u001f\u007f"])",
      "[\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \x7F\"]", R"({"a\"b":1,"a":2,"a\\":3})",
      // numbers: integers kept, reals in the writer's shortest form
      "0", "-0", "7", "-7", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "123456789012345678901234567890", "0.0", "-0.0", "0.50", "1.0", "12.340", "1e2",
      "1E+2", "1e-7", "2.5e-3", "0.0001", "0.00001", "1e15", "1e16", "123456789012345.6", "3.14159265358979323846",
      "1.7976931348623157e308", "4.9e-324", "2e-324", "1e-400", "-1e-400", "0e400",
      "[0.1,0.2,0.30000000000000004,100,-100.5,1e21,1e-5]",
      // the byte order mark, and a NUL byte read as the end
      "\xEF\xBB\xBF[1]", "\xEF\xBB\xBF {\"b\":1,\"a\":2}", "[1]\0 anything"s, "1\0"s, "{\"b\":1,\"a\":2} \0x"s,
      // refused
      "", "   ", "\xEF\xBB\xBF", "\xEF\xBB[1]", "[1]\xEF\xBB\xBF", "[1,]", "[,1]", "[1 2]", "{\"a\"}", "{\"a\":}",
      "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "{'a':1}", "[1", "{\"a\":1", "[1]]", "01", "-01", "1.", ".5", "+1", "-",
      "1e", "1e+", "1.e5", "--1", "0x10", "NaN", "Infinity", "1e400", "-1e400", "[1e309]", "tru", "nul", "falsey",
      "True", "[1] x", "\"abc", "\"a\x01\"", "\"tab\tinside\"", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"",
      "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\\ud800x\"", "\"\xC0\xAF\"", "\"\xC3\"", "\"\x80\"",
      "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xE0\x9F\xBF\"", "[\0]"s, "\0[1]"s,
      "// note\n[1]", "[1] /* note */",
  };
  for (const auto& text : cases) expect_as_the_library(text);
}

TEST(SortedJsonText, EveryCutAndEveryChangedByteOfAWordListAgreesWithTheLibrary) {
  const std::string words =
      R"([{"word":"All","start":0.0,"end":0.42,"speaker":"SPEAKER_00","confidence":0.913},)"
      R"({"end":1e1,"start":-2.5E-3,"word":"r\u00e9\"se\\","speaker":null,"flags":[true,false,{}],)"
      R"("n":18446744073709551616},)"
      "{\"word\":\"\xE4\xB8\xAD\xF0\x9F\x98\x80\",\"a\":{\"y\":1,\"x\":[]},\"a\":0}]";
  for (size_t cut = 0; cut <= words.size(); ++cut) expect_as_the_library(words.substr(0, cut));
  for (size_t at = 0; at < words.size(); ++at) {
    for (char c : std::string("\"\\,:[]{}0-.eE u\x01\xC3")) {
      std::string changed = words;
      changed[at] = c;
      expect_as_the_library(changed);
    }
  }
}

TEST(SortedJsonText, DecimalsOfEveryLengthAndPlaceAsTheLibraryWritesThem) {
  // Digits from a fixed sequence, 1 to 18 of them, the point anywhere from
  // before the first to after the last, zeros around them.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  std::string list = "[";
  for (int digits = 1; digits <= 18; ++digits) {
    for (int place = -8; place <= digits + 17; ++place) {
      std::string significant;
      for (int i = 0; i < digits; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        significant += static_cast<char>('0' + (state >> 33) % 10);
      }
      std::string number;
      if (place <= 0) {
        number = "0." + std::string(static_cast<size_t>(-place), '0') + significant;
      } else if (place < digits) {
        const auto point = static_cast<size_t>(place);
        number = significant.substr(0, point) + "." + significant.substr(point);
      } else {
        number = significant + std::string(static_cast<size_t>(place - digits), '0') + ".0";
      }
      if (number[0] == '0' && number.size() > 1 && number[1] != '.') number.erase(0, number.find_first_not_of('0'));
      if (number[0] == '.') number.insert(0, "0");
      for (const std::string& text : {number, "-" + number, number + "00", "-" + number + "0"}) {
        expect_as_the_library(text);
        list += text + ",";
      }
    }
  }
  list.back() = ']';
  expect_as_the_library(list);
}

TEST(SortedJsonText, AnyDepthOfNesting) {
  for (size_t depth : {63, 64, 65, 20000}) {
    SCOPED_TRACE(depth);
    expect_as_the_library(std::string(depth, '[') + std::string(depth, ']'));
    std::string objects;
    for (size_t i = 0; i < depth; ++i) objects += "{\"b\":0,\"a\":";
    expect_as_the_library(objects + "1" + std::string(depth, '}'));
    expect_as_the_library(objects + "1" + std::string(depth - 1, '}'));
    expect_as_the_library(std::string(depth, '['));
  }
}

}  // namespace
}  // namespace kiv
