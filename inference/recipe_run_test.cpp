// execute_recipe through the dispatcher on a real database in a temporary
// home: the record it leaves, the result's logs and steps, the execution
// identifiers, and the faults that end a run or the call.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "inference/recipes.h"
#include "testing/fixtures/log_capture.h"
#include "testing/fixtures/store_fixture.h"

namespace kiv {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Version 4 form: the third group starts with 4 and the fourth with 8, 9, a or b; upper-case
// digits do not match. It needs no anchors because MatchesRegex compares the whole string, which
// also lets it serve as the tail of a longer pattern.
constexpr const char* kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
// The fraction may be missing, but the offset has to read "+00:00"; a time ending in "Z" would not
// match.
constexpr const char* kRfc3339 = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?\\+00:00";

// A null `duration` leaves the key out altogether instead of writing it as null, so the reader
// meets a location without one.
json location(const std::string& name, json duration) {
  json out = {{"filePath", "/hearings/" + name}, {"fileName", name}, {"fileSize", 48000},
              {"format", "wav"},                 {"createdAt", "2024-03-14T09:05:00Z"}};
  if (!duration.is_null()) out["duration"] = std::move(duration);
  return out;
}

// Binds just the recipe commands, so that `call` reaches the request reader and the handlers as
// bind_recipe_catalogue_commands sets them up. The tests read the outcome back through records()
// and `query`.
class RecipeRunTest : public testing::StoreFixture {
 protected:
  RecipeRunTest() : StoreFixture([](CommandBinder& binder) { bind_recipe_catalogue_commands(binder); }) {}

  // The transcript rows, as "filename|status|duration"; none when the table
  // was never made.
  std::vector<std::string> records() {
    std::vector<std::string> out;
    // A missing file counts as no rows; the check stands first so that `raw()` is not called for
    // it.
    if (!std::filesystem::exists(database_path().value())) return out;
    auto db = raw();
    auto rows = db.prepare("SELECT filename, status, duration FROM simple_transcripts");
    // A failed prepare is accepted only as "no such table", meaning that nothing was recorded.
    // Another error fails the test, though the list still comes back empty.
    if (!rows) {
      EXPECT_THAT(rows.error(), HasSubstr("no such table"));
      return out;
    }
    // std::to_string prints a double with six decimals, so 12.5 reads "12.500000" and a duration
    // stored as zero "0.000000".
    while (rows->step().value())
      out.push_back(std::string(rows->column_text(0)) + "|" + std::string(rows->column_text(1)) + "|" +
                    std::to_string(rows->column_double(2)));
    return out;
  }
};

// Each log entry as "level|stepId|message|its data's keys in order".
std::vector<std::string> log_shapes(const Value& logs) {
  std::vector<std::string> out;
  for (const auto& entry : logs) {
    std::string keys;
    // The comma goes before each key but the first. Keys are taken in the order the answer gives
    // them, so comparing shapes also checks their order.
    for (const auto& [key, value] : entry["data"].items()) keys += (keys.empty() ? "" : ",") + key;
    // A null stepId marks an entry about the run as a whole and is shown as "-".
    out.push_back(entry["level"].get<std::string>() + "|" +
                  (entry["stepId"].is_null() ? "-" : entry["stepId"].get<std::string>()) + "|" +
                  entry["message"].get<std::string>() + "|" + keys);
  }
  return out;
}

// Each case gets a home of its own and is checked in turn for the result's keys, its logs, its
// execution id and the rows left behind; only successful runs go on to the words, the steps and
// the stored columns.
TEST_F(RecipeRunTest, TheRunRecordsThePlaceholderTranscriptOrEndsWithItsFault) {
  // The closing entry begins with "Standard recipe execution" only for the id
  // "standard-transcription", so this list fits just that id. The fifth entry is two adjacent
  // literals that the compiler joins.
  const std::vector<std::string> success_logs = {
      "info|-|Starting recipe execution: standard-transcription|executionId,recipeId",
      "info|audio-to-mp3|Executing step 1/2: Audio to MP3 Converter|stepId,stepName",
      "info|audio-to-mp3|Step completed successfully: Audio to MP3 Converter|executionTime,inputFileCount,stepId",
      "info|whisperx-transcription|Executing step 2/2: WhisperX Transcription|stepId,stepName",
      "info|whisperx-transcription|Step completed successfully: WhisperX Transcription|"
      "executionTime,speakerCount,stepId,wordCount",
      "info|-|Standard recipe execution completed successfully|executionTime,totalSteps"};
  // Shared between the expected `error` and the closing log entry, because execute_recipe puts the
  // same text into both.
  const std::string parse_error =
      "Failed to parse input as AudioLocationArray: invalid type: map, expected a sequence";
  struct Case {
    const char* what;
    json request;
    bool no_database = false;
    std::string error;  // the result's; empty for success
    std::vector<std::string> logs;  // log_shapes; empty: not compared
    std::vector<std::string> records;
    // Counts all files of the input, while `records` expects one row, for the first of them. The
    // fault cases leave it at 0, and the loop moves on before reading it.
    int64_t input_file_count = 0;
  };
  const std::vector<Case> cases = {
      {"one file", {{"recipeId", "standard-transcription"}, {"input", {location("a.wav", 12.5)}}, {"executionId", "run-7"}},
       false, "", success_logs, {"a.wav|COMPLETED|12.500000"}, 1},
      {"three files, the first without duration",
       {{"recipeId", "default-transcription"},
        {"input", {location("first.wav", nullptr), location("second.wav", 30), location("third.wav", 40)}}},
       false, "", {}, {"first.wav|COMPLETED|0.000000"}, 3},
      {"an object for input", {{"recipeId", "default-transcription"}, {"input", {{"fileName", "a.wav"}}}}, false,
       parse_error,
       {"info|-|Starting recipe execution: default-transcription|executionId,recipeId",
        "info|audio-to-mp3|Executing step 1/2: Audio to MP3 Converter|stepId,stepName",
        "error|-|Recipe execution failed: " + parse_error + "|error,executionTime"},
       {}},
      {"an empty list", {{"recipeId", "standard-transcription"}, {"input", json::array()}}, false,
       "No audio files provided",
       {"info|-|Starting recipe execution: standard-transcription|executionId,recipeId",
        "info|audio-to-mp3|Executing step 1/2: Audio to MP3 Converter|stepId,stepName",
        "error|-|Standard recipe execution failed: No audio files provided|error,executionTime"},
       {}},
      {"no database", {{"recipeId", "default-transcription"}, {"input", {location("a.wav", 1)}}}, true, "(open_db)",
       {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh home for each case keeps the rows of one run out of the next one's records().
    testing::TempHome own;
    std::string error = c.error;
    if (c.no_database) {
      // The data folder would have to be made inside a plain file.
      std::ofstream(own.root() / "plain") << "x";
      setenv("XDG_DATA_HOME", (own.root() / "plain" / "data").c_str(), 1);
      // The message is taken from open_db itself, under the same environment as the run that
      // follows, and replaces the case's "(open_db)", which only marks the case as a failing one.
      error = open_db().error();
      EXPECT_THAT(error, HasSubstr("Failed to create app data dir"));
    }
    // Starts after the probe of open_db above, so it captures only what the call logs.
    testing::LogCapture native;
    auto answer = call("execute_recipe", {{"request", c.request}});
    // Even the fault cases must answer here: a fault of the pipeline is reported inside the
    // result, not as a failed call.
    ASSERT_TRUE(answer.ok()) << answer.error();
    const Value& result = *answer;
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    // ElementsAreArray is ordered, so this checks the order of the result's keys as well as their
    // presence.
    EXPECT_THAT(keys, ElementsAreArray({"success", "data", "error", "executionId", "executionTime", "stepResults",
                                        "logs"}));
    EXPECT_EQ(result["success"], error.empty());
    EXPECT_EQ(result["error"], error.empty() ? Value(nullptr) : Value(error));
    if (!c.logs.empty()) {
      EXPECT_EQ(log_shapes(result["logs"]), c.logs);
    }
    // The last entry is the closing one, of success or of failure, and both kinds carry
    // executionTime. It must equal the record's own figure, so the run may read the clock only
    // once for the two.
    EXPECT_EQ(result["logs"].back()["data"]["executionTime"], result["executionTime"]);
    for (const auto& entry : result["logs"]) EXPECT_THAT(entry["timestamp"].get<std::string>(), MatchesRegex(kRfc3339));
    if (c.request.contains("executionId"))
      EXPECT_EQ(result["executionId"], c.request["executionId"]);
    else
      EXPECT_THAT(result["executionId"].get<std::string>(), MatchesRegex(std::string("exec_[0-9]+_") + kUuid));
    // Points back to a folder that can be made before records() asks for the database.
    if (c.no_database) setenv("XDG_DATA_HOME", (own.root() / "data").c_str(), 1);
    EXPECT_EQ(records(), c.records);
    // An object for `input` fails in the reader, ahead of the line with the count. The empty list
    // does reach it and logs "Processing 0 audio files".
    if (c.request["input"].is_array()) {
      const auto lines = native.lines();
      const std::string processing = "info Processing " + std::to_string(c.request["input"].size()) + " audio files";
      EXPECT_NE(std::find(lines.begin(), lines.end(), processing), lines.end()) << processing;
    }

    if (!error.empty()) {
      EXPECT_TRUE(result["data"].is_null());
      continue;
    }
    // Compared as text to fix the key order: alphabetical here, but the record's own order in
    // raw_json below.
    EXPECT_EQ(result["data"].dump(),
              R"([{"confidence":0.95,"end":0.5,"isCorrected":false,"isFiller":false,"punctuation":"",)"
              R"("speaker":"SPK_0","start":0.0,"tokenOrigin":"whisperx","word":"Hello"},)"
              R"({"confidence":0.92,"end":1.0,"isCorrected":false,"isFiller":false,"punctuation":".",)"
              R"("speaker":"SPK_0","start":0.5,"tokenOrigin":"whisperx","word":"world"}])");
    const Value& steps = result["stepResults"];
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0]["metadata"]["inputFileCount"], c.input_file_count);
    EXPECT_EQ(steps[0]["stepId"], "audio-to-mp3");
    EXPECT_EQ(steps[0]["outputType"], "AudioLocation");
    // The 18 characters are exactly the length of {"processingTime": and leave out the varying
    // time after it. They show that this key comes first, as the alphabetical order of metadata
    // demands.
    EXPECT_EQ(steps[1]["metadata"].dump().substr(0, 18), R"({"processingTime":)");
    EXPECT_EQ(steps[1]["metadata"]["wordCount"], 2);
    EXPECT_EQ(steps[1]["inputType"], "AudioLocation");
    // Entry 2 is the conversion's completion, after the start of the run and the start of the
    // step.
    EXPECT_EQ(result["logs"][2]["data"]["inputFileCount"], c.input_file_count);

    const auto id = query("SELECT id FROM simple_transcripts").get<std::string>();
    EXPECT_THAT(id, MatchesRegex(kUuid));
    // The row has an identifier of its own; the execution id is not used as its key.
    EXPECT_NE(id, result["executionId"]);
    EXPECT_EQ(query("SELECT full_text FROM simple_transcripts"), "Hello world");
    EXPECT_EQ(query("SELECT rendered_text FROM simple_transcripts"), "Hello world");
    EXPECT_EQ(query("SELECT raw_json FROM simple_transcripts"),
              R"([{"start":0.0,"end":0.5,"word":"Hello","speaker":"SPK_0","confidence":0.95,"punctuation":"",)"
              R"("isFiller":false,"isCorrected":false,"tokenOrigin":"whisperx"},)"
              R"({"start":0.5,"end":1.0,"word":"world","speaker":"SPK_0","confidence":0.92,"punctuation":".",)"
              R"("isFiller":false,"isCorrected":false,"tokenOrigin":"whisperx"}])");
    // The stored text must equal the answer's stepResults byte for byte, times included, so both
    // have to come from the same step records.
    EXPECT_EQ(query("SELECT step_results FROM simple_transcripts"), steps.dump());
    EXPECT_THAT(query("SELECT created_at FROM simple_transcripts").get<std::string>(), MatchesRegex(kRfc3339));
    EXPECT_THAT(query("SELECT completed_at FROM simple_transcripts").get<std::string>(), MatchesRegex(kRfc3339));
  }
}

TEST_F(RecipeRunTest, AnIdOutsideTheCatalogueFailsTheCallAndWritesNothing) {
  // An id the catalogue lacks, one that differs from an entry only in case, and an empty one: ids
  // are matched exactly.
  for (const char* id : {"full-context-transcription", "Standard-Transcription", ""}) {
    SCOPED_TRACE(id);
    testing::LogCapture native;
    auto answer = call("execute_recipe", {{"request", {{"recipeId", id}, {"input", {location("a.wav", 1)}}}}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), std::string("Unknown recipe: ") + id);
    // The whole list is compared, so the absence of a "Processing" line shows that the pipeline
    // was not entered.
    EXPECT_EQ(native.lines(), (std::vector<std::string>{std::string("info Executing recipe: ") + id,
                                                        std::string("error Unknown recipe: ") + id}));
    EXPECT_TRUE(records().empty());
  }
}

TEST_F(RecipeRunTest, ADeepInputIsReadWhereItLiesNotCopied) {
  // A copy would recurse once per level on the worker's stack.
  const size_t depth = 200000;
  // `input` is a list with one element, itself 200000 arrays inside one another. The element
  // reader finds an array of length 1 where it wants a location, hence the "invalid length 1"
  // below.
  auto answer = call("execute_recipe", json::parse(R"({"request":{"recipeId":"default-transcription","input":[)" +
                                                   std::string(depth, '[') + std::string(depth, ']') + "]}}"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["error"],
            "Failed to parse input as AudioLocationArray: invalid length 1, expected struct AudioLocation with 8 "
            "elements");
}

// A key given twice inside an input element fails the run with the element
// reader's message, before anything is recorded; keys repeated inside a
// value the element only carries along are no concern of its reader.
TEST_F(RecipeRunTest, AKeyGivenTwiceInsideAnInputElementFailsTheRun) {
  // Left without its closing brace so that each case can append a further key and close the object
  // itself.
  const std::string element = R"({"filePath":"/hearings/a.wav","fileName":"a.wav","fileSize":48000,)"
                              R"("format":"wav","createdAt":"2024-03-14T09:05:00Z")";
  struct Case {
    const char* what;
    std::string input;
    const char* error;  // nullptr: the run succeeds
  };
  const std::vector<Case> cases = {
      {"the same value twice", "[" + element + R"(,"fileName":"a.wav"}])", "duplicate field `fileName`"},
      {"two values", "[" + element + R"(,"filePath":"/hearings/b.wav"}])", "duplicate field `filePath`"},
      {"in the second element", "[" + element + "}," + element + R"(,"createdAt":"2024"}])",
       "duplicate field `createdAt`"},
      {"an optional key", "[" + element + R"(,"duration":1,"duration":2}])", "duplicate field `duration`"},
      {"inside the metadata", "[" + element + R"(,"metadata":{"note":1,"note":2}}])", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one home and their rows add up, so each is measured against the count before
    // it; only the metadata case adds a row.
    const size_t recorded = records().size();
    // The request is sent as text because a json object built here would hold each key once and
    // the repetition would be lost.
    auto answer = call_text("execute_recipe",
                            R"({"request":{"recipeId":"default-transcription","input":)" + c.input + "}}");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ((*answer)["success"], c.error == nullptr);
    EXPECT_EQ((*answer)["error"],
              c.error ? Value(std::string("Failed to parse input as AudioLocationArray: ") + c.error) : Value(nullptr));
    EXPECT_EQ(records().size(), recorded + (c.error ? 0u : 1u));
  }
}

}  // namespace
}  // namespace kiv
