/*
 * Tests read_args through its results and exact error texts. A table of single-argument payloads
 * covers the rules of each type, and the tests after it cover what takes several arguments or
 * records: which failure is reported, null against absent, record readers, repeated keys and very
 * deep nesting. Most payloads come from json::parse, which reports no repeated keys; the test that
 * needs them uses read_json instead.
 */
#include "core/args.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using T = ArgType;

// Reads one argument `v` of the given type from the payload text.
Result<Args> read_one(T type, const std::string& payload) {
  // The single spec has no record reader, so Record and Records fall back to accepting any object.
  // The parsed JSON converts to a Payload with an empty list of repeated keys.
  return read_args("cmd", {{"v", type}}, json::parse(payload));
}

// One row of the table. The error is only the cause; the test puts the "invalid args" prefix in
// front, so the rows stay short.
struct Case {
  T type;
  const char* payload;
  const char* error;  // nullptr: accepted
};

// Parameterised so that each row runs and is reported as a test of its own.
class ArgTypeRules : public ::testing::TestWithParam<Case> {};

TEST_P(ArgTypeRules, AcceptOrRefuseWithTheReadersText) {
  const auto& c = GetParam();
  auto args = read_one(c.type, c.payload);
  if (!c.error) {
    EXPECT_TRUE(args.ok()) << c.payload << ": " << (args.ok() ? "" : args.error());
  } else {
    // ASSERT rather than EXPECT: it leaves the test here if the payload was accepted, so the next
    // line reads an error only where there is one.
    ASSERT_FALSE(args.ok()) << c.payload;
    EXPECT_EQ(args.error(), std::string("invalid args `v` for command `cmd`: ") + c.error) << c.payload;
  }
}

// Limits come in pairs, the last value accepted and the first refused: 2147483647 passes as Int32
// and 2147483648 does not. 9223372036854775808 is one past the largest int64_t, so it arrives as
// an unsigned number and fails on range, not on kind. 3e2 is parsed as a floating point number,
// hence `300.0` in its error. The payloads [] and "v" are not objects, so the key counts as
// missing. In ["a",2,null] the error names the 2, because checking stops at the first bad element.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgTypeRules,
    ::testing::Values(
        Case{T::String, R"({"v":"x"})", nullptr},
        Case{T::String, R"({"v":""})", nullptr},
        Case{T::String, R"({})", "command cmd missing required key v"},
        Case{T::String, R"([])", "command cmd missing required key v"},
        Case{T::String, R"("v")", "command cmd missing required key v"},
        Case{T::String, R"({"v":null})", "invalid type: null, expected a string"},
        Case{T::String, R"({"v":3})", "invalid type: integer `3`, expected a string"},
        Case{T::OptString, R"({"v":null})", nullptr},
        Case{T::OptString, R"({})", nullptr},
        Case{T::OptString, R"({"v":false})", "invalid type: boolean `false`, expected a string"},
        Case{T::Integer, R"({"v":3})", nullptr},
        Case{T::Integer, R"({"v":-3})", nullptr},
        Case{T::Integer, R"({"v":9223372036854775807})", nullptr},
        Case{T::Integer, R"({"v":-9223372036854775808})", nullptr},
        Case{T::Integer, R"({"v":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        Case{T::Integer, R"({"v":3.0})", "invalid type: floating point `3.0`, expected i64"},
        Case{T::Integer, R"({"v":3e2})", "invalid type: floating point `300.0`, expected i64"},
        Case{T::Integer, R"({"v":"3"})", "invalid type: string \"3\", expected i64"},
        Case{T::Int32, R"({"v":2147483647})", nullptr},
        Case{T::Int32, R"({"v":-2147483648})", nullptr},
        Case{T::Int32, R"({"v":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        Case{T::Int32, R"({"v":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        Case{T::OptInt32, R"({"v":null})", nullptr},
        Case{T::OptInt32, R"({"v":1.5})", "invalid type: floating point `1.5`, expected i32"},
        Case{T::OptUint32, R"({"v":4294967295})", nullptr},
        Case{T::OptUint32, R"({"v":0})", nullptr},
        Case{T::OptUint32, R"({"v":-1})", "invalid value: integer `-1`, expected u32"},
        Case{T::OptUint32, R"({"v":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        Case{T::OptUint32, R"({"v":900.5})", "invalid type: floating point `900.5`, expected u32"},
        Case{T::Number, R"({"v":1})", nullptr},
        Case{T::Number, R"({"v":-1.5e3})", nullptr},
        Case{T::Number, R"({"v":"1"})", "invalid type: string \"1\", expected f64"},
        Case{T::OptNumber, R"({"v":null})", nullptr},
        Case{T::Strings, R"({"v":[]})", nullptr},
        Case{T::Strings, R"({"v":["a","b"]})", nullptr},
        Case{T::Strings, R"({"v":["a",2,null]})", "invalid type: integer `2`, expected a string"},
        Case{T::Strings, R"({"v":"a"})", "invalid type: string \"a\", expected a sequence"},
        Case{T::Numbers, R"({"v":[1,2.5]})", nullptr},
        Case{T::Numbers, R"({"v":[1,"2"]})", "invalid type: string \"2\", expected f64"},
        Case{T::Record, R"({"v":{"files":[]}})", nullptr},
        Case{T::Record, R"({"v":[1]})", "invalid type: sequence, expected a map"},
        Case{T::Records, R"({"v":[{},{}]})", nullptr},
        Case{T::Records, R"({"v":[{},3]})", "invalid type: integer `3`, expected a map"},
        Case{T::FieldString, R"({"v":null})", nullptr},
        Case{T::FieldNumber, R"({"v":"50"})", "invalid type: string \"50\", expected f64"}));

TEST(ReadArgs, FirstFailingArgumentInTableOrderWins) {
  const std::vector<ArgSpec> specs = {{"id", T::String}, {"status", T::String}};
  // Both arguments are wrong here: id is missing and status is a number. The error must name id,
  // which stands first in the specs, although status is the only key in the payload.
  auto args = read_args("update_transcript_status", specs, json{{"status", 5}});
  ASSERT_FALSE(args.ok());
  EXPECT_EQ(args.error(),
            "invalid args `id` for command `update_transcript_status`: command "
            "update_transcript_status missing required key id");
  // With id in place the check moves on to status, now absent. Only the key and the command are
  // looked for, as the full wording is compared above.
  args = read_args("update_transcript_status", specs, json{{"id", "t1"}});
  ASSERT_FALSE(args.ok());
  EXPECT_NE(args.error().find("`status`"), std::string::npos);
  EXPECT_NE(args.error().find("update_transcript_status"), std::string::npos);
}

TEST(ReadArgs, HandsOverTypedValuesAndIgnoresExtraKeys) {
  // Covers the three ways to leave things out or add them: segmentSeconds is null, transcriptId is
  // absent, and "extra" has no spec.
  const std::vector<ArgSpec> specs = {{"filePath", T::String},   {"segmentSeconds", T::OptUint32},
                                      {"transcriptId", T::OptString}, {"gain", T::Number},
                                      {"index", T::Int32},       {"paths", T::Strings}};
  auto args = read_args("cmd", specs,
                        json::parse(R"({"filePath":"/a.mp3","segmentSeconds":null,"gain":2,
                                        "index":-1,"paths":["x"],"extra":{"deep":1}})"));
  ASSERT_TRUE(args.ok()) << args.error();
  EXPECT_EQ(args->str("filePath"), "/a.mp3");
  // Null and absent both come back as no value for the Opt types, unlike the Field types in the
  // next test.
  EXPECT_EQ(args->opt_uint32("segmentSeconds"), std::nullopt);
  EXPECT_EQ(args->opt_str("transcriptId"), std::nullopt);
  // The payload has the integer 2; a Number accepts any JSON number and hands it over as a double.
  EXPECT_DOUBLE_EQ(args->number("gain"), 2.0);
  EXPECT_EQ(args->int32("index"), -1);
  EXPECT_EQ(args->strings("paths"), std::vector<std::string>{"x"});
}

TEST(ReadArgs, ClearableFieldsTellAbsentFromNull) {
  // Four fields for the possible states: null, a string, a number, and a key that is not in the
  // payload.
  const std::vector<ArgSpec> specs = {{"caseTitle", T::FieldString},
                                      {"reviewerStatus", T::FieldString},
                                      {"progressPercent", T::FieldNumber},
                                      {"notesJson", T::FieldString}};
  auto args = read_args("update_transcript_review_metadata", specs,
                        json::parse(R"({"caseTitle":null,"reviewerStatus":"done","progressPercent":40})"));
  ASSERT_TRUE(args.ok());
  auto title = args->field_str("caseTitle");
  // Present without a value is how a handler learns that the column is to be cleared.
  EXPECT_TRUE(title.present);
  EXPECT_FALSE(title.value);
  EXPECT_EQ(args->field_str("reviewerStatus").value, "done");
  EXPECT_EQ(args->field_number("progressPercent").value, 40.0);
  // An absent key has to read as not present, or a call that leaves out notesJson would look like
  // one that clears it.
  EXPECT_FALSE(args->field_str("notesJson").present);
}

TEST(ReadArgs, ARecordReaderDecidesForItsArgument) {
  // Takes plain JSON although a RecordReader is called with a RecordArg; the conversion operator
  // bridges the two. It tests for an object itself, since a spec with a reader skips the built-in
  // check.
  RecordReader needs_files = [](const json& v) -> Result<void> {
    if (!v.is_object() || !v.contains("files")) return err("missing field `files`");
    return {};
  };
  std::vector<ArgSpec> specs = {{"request", T::Record, needs_files}};
  EXPECT_TRUE(read_args("process_audio_files", specs, json::parse(R"({"request":{"files":[]}})")).ok());
  auto refused = read_args("process_audio_files", specs, json::parse(R"({"request":{}})"));
  ASSERT_FALSE(refused.ok());
  // The reader's own text becomes the cause, after the same prefix that the built-in checks get.
  EXPECT_EQ(refused.error(),
            "invalid args `request` for command `process_audio_files`: missing field `files`");
}

TEST(ReadArgs, HandsARecordItsOwnKeysGivenTwice) {
  std::vector<std::vector<std::string>> seen;
  // Accepts everything and only notes what it was handed, so seen gets one entry for each record
  // in the order of the checks.
  RecordReader note = [&seen](const RecordArg& record) -> Result<void> {
    seen.push_back(record.repeated_keys);
    return {};
  };
  const std::vector<ArgSpec> specs = {{"settings", T::Record, note}, {"chunks", T::Records, note}};
  // The keys given twice are email and nested.x in settings, filePath and sourceFile in the second
  // chunk, and k in "other", which has no spec.
  auto read = read_json(R"({"settings":{"email":"a","email":"b","nested":{"x":1,"x":2}},)"
                        R"("chunks":[{"filePath":"a"},{"filePath":"a","filePath":"b","sourceFile":null,"sourceFile":null}],)"
                        R"("other":{"k":1,"k":2}})");
  ASSERT_TRUE(read.ok()) << read.error();
  // Both parts of the reading go into the payload; with the value alone, read_args would have no
  // repeated keys to hand on.
  auto args = read_args("cmd", specs, Payload(std::move(read->value), std::move(read->repeated_keys)));
  ASSERT_TRUE(args.ok()) << args.error();
  // settings comes first, with email but not the deeper x. The empty list is the first chunk,
  // which repeats nothing, and the last is the second chunk, its keys in text order.
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"email"}, {}, {"filePath", "sourceFile"}}))
      << "each record sees its own keys only, not those of values nested in it";
}

TEST(ReadArgs, MovesDeeplyNestedValuesInsteadOfCopyingThem) {
  // The library's parser keeps its own stack, so it builds what a copy,
  // which recurses, could not take.
  const size_t depth = 200000;
  const std::vector<ArgSpec> specs = {{"request", T::Record}, {"list", T::Records}};
  // Nests 200,000 arrays inside a Record and again inside an element of a Records list, as the two
  // types take separate paths through check_value. A copy on either path would recurse that deep
  // and could exhaust the stack.
  auto args = read_args("execute_recipe", specs,
                        json::parse(R"({"request":{"steps":)" + std::string(depth, '[') + std::string(depth, ']') +
                                    R"(},"list":[{"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}]}"));
  ASSERT_TRUE(args.ok()) << args.error();
  // A pointer into args, because copying the value into a local would bring back the recursion
  // this test is about.
  const json* inner = &args->record("request")["steps"];
  size_t levels = 0;
  // Goes down one array at a time, in a loop and not by recursion, until it stands on the
  // innermost one, which is empty.
  while (inner->is_array() && !inner->empty()) {
    inner = &(*inner)[0];
    ++levels;
  }
  // The innermost array is reached but not counted: [[[]]] has a depth of 3 and takes 2 steps.
  // Equality shows that no level was lost on the way.
  EXPECT_EQ(levels + 1, depth);
}

}  // namespace
}  // namespace kiv
