// The native recipe catalogue through the dispatcher, and the readers and
// writers of the recipe records.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <cmath>
#include <future>
#include <limits>

#include "core/command_table.h"
#include "core/dispatcher.h"
#include "core/json_reader.h"
#include "inference/recipe_records.h"
#include "inference/recipes.h"
#include "testing/fixtures/log_capture.h"

namespace kiv {
namespace {

using json = nlohmann::json;

// Binds the recipe commands into the command table and runs them through a Dispatcher, so a test
// meets the same payload reading and answer route as a caller of the commands, not the recipe
// functions alone.
class RecipeCatalogueTest : public ::testing::Test {
 protected:
  RecipeCatalogueTest() {
    auto table = command_table();
    // Binding has to be finished before the table is moved into the dispatcher; `table` is not to
    // be used after that.
    CommandBinder binder(table);
    bind_recipe_catalogue_commands(binder);
    dispatcher = std::make_unique<Dispatcher>(std::move(table), workers);
  }

  // Calls `name` with the JSON text `payload`, as the page's bridge does.
  CommandResult call(const std::string& name, const std::string& payload = "{}") {
    // A parsed object holds a key once, so read_json also lists the keys its text repeated. Both
    // parts go into the Payload; without the list a duplicate field could not be refused.
    auto read = read_json(payload);
    EXPECT_TRUE(read.ok()) << payload;
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    // The callback may run on a pool thread. It fills the promise on this stack frame, so the call
    // has to block on the future before returning.
    EXPECT_TRUE(dispatcher->dispatch(name, Payload(std::move(read->value), std::move(read->repeated_keys)),
                                     [&](CommandResult r) { answer.set_value(std::move(r)); }));
    return settled.get();
  }

  // Declared before `dispatcher`: members are destroyed in reverse order, so the dispatcher goes
  // while the pool it was given still exists.
  boost::asio::thread_pool workers{2};
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(RecipeCatalogueTest, ListsTheTwoBuiltInRecipesWithAllSevenKeysInOrder) {
  testing::LogCapture logs;
  auto list = call("list_recipes");
  ASSERT_TRUE(list.ok()) << list.error();
  // The dumped text is compared, which pins the key order and the spelling of the numbers as well
  // as the values. Parsed into `json`, whose objects sort their keys, the order would be lost.
  EXPECT_EQ(list->dump(),
            R"([{"id":"default-transcription","name":"Default Transcription Pipeline",)"
            R"("description":"Convert audio files to MP3 and transcribe using WhisperX",)"
            R"("inputType":"AudioLocationArray","outputType":"WordJsonArray","costEstimate":0.01,)"
            R"("executionTimeout":300000},)"
            R"({"id":"standard-transcription","name":"Standard Transcription Pipeline",)"
            R"("description":"Full pipeline with 4-channel split, activity scanning, and multi-channel controls",)"
            R"("inputType":"AudioLocationArray","outputType":"WordJsonArray","costEstimate":0.015,)"
            R"("executionTimeout":360000}])");
  // Comparing the whole vector also fails on a second line, not just on a missing one.
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"info Listing available recipes"});
}

// An unknown id is not an error: the call succeeds and answers null. The misses differ from a real
// id by letter case or one trailing blank, so matching that trims or folds case would show up
// here.
TEST_F(RecipeCatalogueTest, GetsAnEntryOnlyByItsExactId) {
  struct Case {
    std::string id;
    std::optional<std::string> found;  // the entry's name
  };
  const Case cases[] = {
      {"standard-transcription", "Standard Transcription Pipeline"},
      {"default-transcription", "Default Transcription Pipeline"},
      {"Standard-Transcription", std::nullopt},
      {"standard-transcription ", std::nullopt},
      {"full-context-transcription", std::nullopt},  // the page's own recipe
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps the lines of earlier calls out of the comparison below.
    // The line is expected for a miss as well as for a hit.
    testing::LogCapture logs;
    auto recipe = call("get_recipe", json{{"recipeId", c.id}}.dump());
    ASSERT_TRUE(recipe.ok()) << recipe.error();
    if (c.found) {
      EXPECT_EQ((*recipe)["name"], *c.found) << c.id;
    } else {
      EXPECT_TRUE(recipe->is_null()) << c.id;
    }
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"info Getting recipe: " + c.id});
  }
  // These two numbers differ between the entries (0.01 and 300000 for the default one), so they
  // show that the whole right entry came back, not just its name.
  auto standard = call("get_recipe", R"({"recipeId":"standard-transcription"})");
  EXPECT_EQ((*standard)["costEstimate"], 0.015);
  EXPECT_EQ((*standard)["executionTimeout"], 360000);
}

TEST_F(RecipeCatalogueTest, ExecuteRecipeRefusesARequestThatDoesNotReadBeforeItRuns) {
  struct Case {
    std::string payload;
    std::string error;
  };
  // In the second case the repeated key sits inside `request`, one level below the payload's root.
  // It is refused only if the list of repeated keys is carried down to the request reader.
  const Case cases[] = {
      {R"({"request":{"recipeId":"x"}})", "missing field `input`"},
      {R"({"request":{"recipeId":"x","input":1,"recipeId":"y"}})", "duplicate field `recipeId`"},
      {R"({"request":"standard-transcription"})",
       "invalid type: string \"standard-transcription\", expected struct RecipeExecutionRequest"},
  };
  for (const auto& c : cases) {
    auto answer = call("execute_recipe", c.payload);
    ASSERT_FALSE(answer.ok()) << c.payload;
    // Only a part of the error is looked for, so text around the reader's message does not matter
    // here. The reader test below compares the messages in full.
    EXPECT_NE(answer.error().find(c.error), std::string::npos) << c.payload << " → " << answer.error();
  }
}

// Reads `text` as the record reader would see it: the value and the keys its
// text gave twice.
template <typename Reader>
auto read_text(const std::string& text, Reader reader) {
  auto read = read_json(text).value();
  std::vector<std::string> repeated;
  // The readers take plain key names of the object they read, so only paths of one component,
  // those of the root object, are kept. For {"input":{"a":1,"a":2}} the path has two components
  // and is dropped: a repeat inside `input` is not the record's own.
  for (const auto& path : read.repeated_keys)
    if (path.size() == 1) repeated.push_back(path[0]);
  return reader(read.value, repeated);
}

TEST(RecipeRecords, TheRequestReaderTakesEitherFormAndNamesWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  // A null `input` counts as given, while a missing one is refused, and an unknown key such as
  // `other` is passed over. The array form is positional and needs all four places: a null fourth
  // element reads, but three elements fail although the object form may leave `executionId` out.
  const Case cases[] = {
      {R"({"recipeId":"r","input":null})", ""},
      {R"({"recipeId":"r","input":[{"a":1}],"executionId":null,"metadata":{"x":1},"other":1})", ""},
      {R"(["r",{"deep":[1]},"run-1",null])", ""},
      {R"({"input":[]})", "missing field `recipeId`"},
      {R"({"recipeId":"r"})", "missing field `input`"},
      {R"({"recipeId":"r","input":1,"input":2})", "duplicate field `input`"},
      {R"({"recipeId":7,"input":1})", "invalid type: integer `7`, expected a string"},
      {R"({"recipeId":"r","input":1,"executionId":5})", "invalid type: integer `5`, expected a string"},
      {R"(["r",null,null])", "invalid length 3, expected struct RecipeExecutionRequest with 4 elements"},
      {R"(12)", "invalid type: integer `12`, expected struct RecipeExecutionRequest"},
  };
  for (const auto& c : cases) {
    // The reader and the check run over the same table, because a request the check lets through
    // must also read, and a refused one must give the same message from both.
    auto read = read_text(c.text, read_recipe_execution_request);
    auto checked = read_text(c.text, check_recipe_execution_request);
    EXPECT_EQ(read.ok() ? "" : read.error(), c.error) << c.text;
    EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error) << c.text;
  }
  auto array = read_text(R"(["r",{"deep":[1]},"run-1",null])", read_recipe_execution_request);
  EXPECT_EQ(array->recipe_id, "r");
  EXPECT_EQ(array->input, json::parse(R"({"deep":[1]})"));
  EXPECT_EQ(array->execution_id, "run-1");
  // Two kinds of nothing are kept apart: a null `input` stays a JSON null value, while an absent
  // `executionId` leaves an empty optional.
  auto absent = read_text(R"({"recipeId":"r","input":null})", read_recipe_execution_request);
  EXPECT_TRUE(absent->input.is_null());
  EXPECT_FALSE(absent->execution_id);
}

TEST(RecipeRecords, TheAudioLocationReaderKeepsTheNativeRules) {
  // The size is 2^53 + 1, which a double rounds to 9007199254740992, so a detour through floating
  // point would change it. `duration` is written as an integer and must still read as a double,
  // and `channels` is a key the record does not know.
  const std::string full =
      R"({"filePath":"/r/a.trm","fileName":"a.trm","fileSize":9007199254740993,"format":"flac",)"
      R"("duration":12,"checksum":null,"metadata":{"k":1},"createdAt":"2024-03-14T09:05:00Z","channels":4})";
  auto location = read_text(full, read_audio_location);
  ASSERT_TRUE(location.ok()) << location.error();
  EXPECT_EQ(location->file_size, 9007199254740993);  // 64 bits, not a double's 53
  EXPECT_EQ(location->format, "flac");              // any text
  ASSERT_TRUE(location->duration);
  EXPECT_EQ(*location->duration, 12.0);
  EXPECT_FALSE(location->checksum);
  EXPECT_EQ(location->metadata, json::parse(R"({"k":1})"));

  struct Case {
    std::string text;
    std::string error;
  };
  // In the array form `createdAt` comes eighth, so the three optional fields before it need nulls
  // to hold their places. The two bad sizes fail differently: 1.5 has the wrong type, while 2^64 -
  // 1 is an integer that does not fit 64 signed bits and is called an invalid value.
  const Case cases[] = {
      {R"({"filePath":"p","fileName":"n","fileSize":1,"format":"mp3","createdAt":"t"})", ""},
      {R"(["p","n",1,"mp3",null,null,null,"t"])", ""},
      {R"({"filePath":"p","fileName":"n","fileSize":1,"format":"mp3"})", "missing field `createdAt`"},
      {R"({"filePath":"p","fileName":"n","fileSize":1.5,"format":"mp3","createdAt":"t"})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"filePath":"p","fileName":"n","fileSize":18446744073709551615,"format":"mp3","createdAt":"t"})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"filePath":"p","fileName":"n","fileSize":1,"format":"mp3","duration":"1","createdAt":"t"})",
       "invalid type: string \"1\", expected f64"},
      {R"({"filePath":"p","fileName":"n","fileName":"m","fileSize":1,"format":"mp3","createdAt":"t"})",
       "duplicate field `fileName`"},
      {R"("p")", "invalid type: string \"p\", expected struct AudioLocation"},
  };
  for (const auto& c : cases) {
    auto read = read_text(c.text, read_audio_location);
    EXPECT_EQ(read.ok() ? "" : read.error(), c.error) << c.text;
  }
}

TEST(RecipeRecords, AListOfLocationsNamesTheElementThatFails) {
  // Only the second element repeats a key. The first is complete, so the error shows that the list
  // reader matches repeated keys to elements beyond the first.
  auto read = read_json(R"([{"filePath":"p","fileName":"n","fileSize":1,"format":"mp3","createdAt":"t"},)"
                        R"({"filePath":"q","fileName":"n","fileName":"m","fileSize":1,"format":"mp3","createdAt":"t"}])")
                  .value();
  auto list = read_audio_locations(read.value, read.repeated_keys);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "duplicate field `fileName`");
  // The field is put back once and the list read without the repeated keys, so the same two
  // elements now pass. Passing the old list again would still report the duplicate, since it
  // describes the text and not the edited value.
  read.value[1].erase("fileName");
  read.value[1]["fileName"] = "m";
  EXPECT_EQ(read_audio_locations(read.value).value().size(), 2u);
  EXPECT_EQ(read_audio_locations(json::parse(R"([1])")).error(),
            "invalid type: integer `1`, expected struct AudioLocation");
  EXPECT_EQ(read_audio_locations(json::parse(R"({})")).error(), "invalid type: map, expected a sequence");
}

TEST(RecipeRecords, WritersEmitEveryKeyInOrderWithNullsAndSortRunTimeObjects) {
  // JSON has no spelling for NaN or infinity. The expected texts show null for them, both in plain
  // and in optional number fields and inside free metadata.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  WordJson plain{1.5, 2.0, "Yes", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  WordJson full{0.0, std::numeric_limits<double>::infinity(), "court", "CHANNEL_1", nan, ",", false, true, "typed"};
  // `plain` leaves its six optional fields empty and `full` sets them, yet both objects carry the
  // same nine keys: a reader of the text can count on each key being there.
  EXPECT_EQ(word_json_text({plain, full}),
            R"([{"start":1.5,"end":2.0,"word":"Yes","speaker":null,"confidence":null,"punctuation":null,)"
            R"("isFiller":null,"isCorrected":null,"tokenOrigin":null},)"
            R"({"start":0.0,"end":null,"word":"court","speaker":"CHANNEL_1","confidence":null,"punctuation":",",)"
            R"("isFiller":false,"isCorrected":true,"tokenOrigin":"typed"}])");
  EXPECT_EQ(alphabetical(word_json_value({plain})).dump(),
            R"([{"confidence":null,"end":2.0,"isCorrected":null,"isFiller":null,"punctuation":null,)"
            R"("speaker":null,"start":1.5,"tokenOrigin":null,"word":"Yes"}])");

  // The metadata names its keys out of order at both levels. It is expected back as alpha before
  // zeta and a before b, while the record's own keys keep their fixed order.
  StepExecutionResult step{"s1", "Split", true, 12, "AudioLocationArray", "AudioLocationArray", std::nullopt,
                           json{{"zeta", 1}, {"alpha", {{"b", nan}, {"a", 2}}}}};
  ExecutionLog log{"2024-03-14T09:05:00.000+00:00", "info", std::nullopt, std::nullopt, "Run started",
                   json{{"recipeId", "r"}, {"count", 2}}};
  RecipeExecutionResult result{false, nullptr, "Step Split failed", "run-1", 40, {step}, {log}};
  EXPECT_EQ(to_json(result).dump(),
            R"({"success":false,"data":null,"error":"Step Split failed","executionId":"run-1","executionTime":40,)"
            R"("stepResults":[{"stepId":"s1","stepName":"Split","success":true,"executionTime":12,)"
            R"("inputType":"AudioLocationArray","outputType":"AudioLocationArray","error":null,)"
            R"("metadata":{"alpha":{"a":2,"b":null},"zeta":1}}],)"
            R"("logs":[{"timestamp":"2024-03-14T09:05:00.000+00:00","level":"info","stepId":null,)"
            R"("stepName":null,"message":"Run started","data":{"count":2,"recipeId":"r"}}]})");
  // Two different causes give null here: the cost is a number that JSON cannot write, the timeout
  // an optional that is empty.
  Recipe bare{"x", "X", std::nullopt, "A", "B", nan, std::nullopt};
  EXPECT_EQ(to_json(bare).dump(),
            R"({"id":"x","name":"X","description":null,"inputType":"A","outputType":"B",)"
            R"("costEstimate":null,"executionTimeout":null})");
}

}  // namespace
}  // namespace kiv
