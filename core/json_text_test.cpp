/*
 * Checks the JSON writer against the library's dump() and, where the two differ on purpose,
 * against fixed expectations. The differences are invalid UTF-8, which is replaced, and doubles
 * for which the library writes more digits than needed. For those doubles longer_than_shortest
 * searches out real cases, and significant_digits strips the layout so that digits and notation
 * can be compared separately. The remaining tests cover the limits of the number layout, a locale
 * with a decimal comma, and very deep nesting.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <random>

namespace kiv {
namespace {

// The significant digits of a number's text: no sign, point, exponent or
// leading and trailing zeros.
std::string significant_digits(std::string_view text) {
  // "-0.0120e+5" gives "12", and both "100.0" and "1e+02" give "1". For zero nothing is left: the
  // first erase gets npos and removes the whole string.
  std::string digits;
  for (char c : text.substr(0, text.find_first_of("eE"))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// std::from_chars ignores the locale, and the check on read.ptr makes trailing text that is not
// part of the number a failure.
double read_double(const std::string& text) {
  double d = 0;
  auto read = std::from_chars(text.data(), text.data() + text.size(), d);
  EXPECT_EQ(read.ptr, text.data() + text.size()) << text;
  return d;
}

// Doubles the library writes with more digits than the shortest text that
// reads back to them, found among random ones: whole bit patterns, and
// floats widened to double as the peaks store them.
std::vector<double> longer_than_shortest() {
  std::vector<double> found;
  // A fixed seed repeats the same engine sequence on each run. The search stops at 60 finds or
  // 400000 tries, whichever comes first.
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<float> sample(-1.f, 1.f);
  for (int i = 0; i < 400000 && found.size() < 60; ++i) {
    double d;
    if (i % 2) {
      const uint64_t bits = random();
      std::memcpy(&d, &bits, sizeof d);
      // Random bit patterns include infinities and NaNs, which have no digits to compare.
      if (!std::isfinite(d)) continue;
    } else {
      d = sample(random);
    }
    char shortest[32];
    auto end = std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::scientific).ptr;
    if (significant_digits(Value(d).dump()).size() > significant_digits({shortest, size_t(end - shortest)}).size())
      found.push_back(d);
  }
  return found;
}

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
  // The literals are split because "b" is a hex digit and would otherwise be read as part of the
  // escape before it. The lone C3 at the end covers a sequence cut off by the end of the text.
  EXPECT_EQ(to_json_text(Value("a\xFF" "b\xC3")), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
  // A surrogate encoded in UTF-8: each of its three bytes is replaced separately.
  EXPECT_EQ(to_json_text(Value("\xED\xA0\x80")), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(JsonText, WritesEachDoubleInItsShortestRoundTripDigits) {
  const auto doubles = longer_than_shortest();
  // Without a minimum, a search that found nothing would let the loop below pass without checking
  // anything.
  ASSERT_GE(doubles.size(), 20u) << "the search finds cases where the library's digits are not the shortest";
  for (double d : doubles) {
    const std::string text = to_json_text(Value(d));
    char shortest[32];
    auto end = std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::scientific).ptr;
    EXPECT_EQ(significant_digits(text), significant_digits({shortest, size_t(end - shortest)})) << text;
    EXPECT_EQ(read_double(text), d) << text;
    const std::string library = Value(d).dump();
    // The digits may differ from the library's but the notation may not: either both texts have an
    // exponent or neither has.
    EXPECT_EQ(text.find_first_of("eE") == std::string::npos, library.find_first_of("eE") == std::string::npos)
        << text << " is laid out as " << library;
  }
  // The float nearest 0.1 widened, and a float the library writes with 17 digits.
  EXPECT_EQ(to_json_text(Value(double(0.1f))), "0.10000000149011612");
  EXPECT_EQ(to_json_text(Value(double(-0.38317912817001343f))), "-0.3831791281700134");
  // Pins the library's own 17 digits, one more than the line above, so the example is known to
  // show a real difference.
  EXPECT_EQ(Value(double(-0.38317912817001343f)).dump(), "-0.38317912817001343");
}

TEST(JsonText, KeepsTheLibrarysLayoutOfNumbers) {
  // Includes values on both sides of the switches in notation (1e-4 and 1e-5, 123456789012345.0
  // and 1e15), both zeros, and the smallest and largest positive doubles.
  const double samples[] = {1.0, 2.0, -0.0, 0.0, 100.0, 0.5, -0.25, 1e15, 1e16, 123456789012345.0, 1e21, 1e-4,
                            1e-5, 1.5e-7, 0.00012, 1e300, -1e-300, 5e-324, 1.7976931348623157e308, 3.14159};
  for (double d : samples) EXPECT_EQ(to_json_text(Value(d)), Value(d).dump());
  // The largest unsigned and smallest signed 64-bit integers go through the two integer branches,
  // not through double.
  const Value whole = Value::parse(R"({"n":[1,-7,18446744073709551615,-9223372036854775808,0]})");
  EXPECT_EQ(to_json_text(whole), whole.dump());
  EXPECT_EQ(to_json_text(Value(std::nan(""))), "null");
  EXPECT_EQ(to_json_text(Value(HUGE_VAL)), "null");
}

TEST(JsonText, WritesNumbersTheSameUnderACommaLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied at once, since a later setlocale call may overwrite the string that previous points to.
  const std::string restore = previous ? previous : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
  EXPECT_EQ(to_json_text(Value::parse("[0.5,1.25e-7,12.0]")), "[0.5,1.25e-07,12.0]");
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  // EXPECT_EQ does not leave the test on a mismatch, so this line is still reached.
  std::setlocale(LC_ALL, restore.c_str());
}

TEST(JsonText, WritesAnyDepthOfNesting) {
  // Deep enough that a writer calling itself once per level would be likely to exhaust the call
  // stack. Both overloads are run, and the object in the middle shows that leaves are still
  // written correctly at that depth.
  const size_t depth = 200000;
  const std::string text = std::string(depth, '[') + "{\"a\":0.5}" + std::string(depth, ']');
  // The library's parser keeps its own stack too.
  const Value deep = Value::parse(text);
  EXPECT_EQ(to_json_text(deep), text);
  EXPECT_EQ(to_json_text(nlohmann::json::parse(text)), text);
}

}  // namespace
}  // namespace kiv
