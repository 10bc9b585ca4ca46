/*
 * Serves a constant catalogue of two recipes and runs either one through the same placeholder
 * pipeline. The bound `execute_recipe` command reads the request in place, picks out the repeated
 * keys that lie inside `input`, and hands both on to the run. The run owns the result record, and
 * the pipeline appends to its logs and steps by reference, so what was added before a fault still
 * reaches the caller. Meanwhile one database row goes from CONVERTING_AUDIO through TRANSCRIBED to
 * COMPLETED, found each time by the id made for it.
 */
#include "inference/recipes.h"

#include <spdlog/spdlog.h>

#include <chrono>

#include "core/clock.h"
#include "core/jobs.h"
#include "store/db.h"
#include "store/transcripts_table.h"

namespace kiv {

namespace {

using json = nlohmann::json;
using Monotonic = std::chrono::steady_clock;

// The cast truncates, so 0.9 ms counts as 0. The steady clock keeps a change of the system time
// from distorting the figure.
int64_t millis_since(Monotonic::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Monotonic::now() - start).count();
}

// The fixed texts of a step, used for both its log entries and its result so that the two agree on
// id and name.
struct PipelineStep {
  const char* id;
  const char* name;
  const char* input_type;
  const char* output_type;
};
// A list goes in and a single location comes out, which matches the pipeline carrying on with the
// first file only.
constexpr PipelineStep kConvert{"audio-to-mp3", "Audio to MP3 Converter", "AudioLocationArray", "AudioLocation"};
constexpr PipelineStep kTranscribe{"whisperx-transcription", "WhisperX Transcription", "AudioLocation",
                                   "WordJsonArray"};

// An entry about the run as a whole, with no step id or name. The fields are filled by position
// and must follow the order of ExecutionLog.
ExecutionLog run_entry(const char* level, std::string message, json data) {
  return {now_rfc3339(), level, std::nullopt, std::nullopt, std::move(message), std::move(data)};
}

// The level is fixed because a fault inside a step is not logged here; execute_recipe logs it
// once, as an entry of the run.
ExecutionLog step_entry(const PipelineStep& step, std::string message, json data) {
  return {now_rfc3339(), "info", step.id, step.name, std::move(message), std::move(data)};
}

// Success is fixed at true because the pipeline builds a result only after the step's work is
// done. A step that fails leaves no result, only its starting log entry.
StepExecutionResult step_result(const PipelineStep& step, int64_t execution_time, json metadata) {
  return {step.id, step.name, true, execution_time, step.input_type, step.output_type, std::nullopt,
          std::move(metadata)};
}

// Filled by position in the order of WordJson. An empty punctuation is a present value and is
// written as "", not as null. The pipeline states the word and speaker counts as literals, so they
// have to change together with this list.
std::vector<WordJson> placeholder_words() {
  return {{0.0, 0.5, "Hello", "SPK_0", 0.95, "", false, false, "whisperx"},
          {0.5, 1.0, "world", "SPK_0", 0.92, ".", false, false, "whisperx"}};
}

}  // namespace

// The last two figures are the cost estimate and the timeout in milliseconds, 300000 being five
// minutes. execute_recipe compares ids with literals of its own, so an entry added here also has
// to be added there before it can run.
std::vector<Recipe> list_recipes() {
  return {
      {"default-transcription", "Default Transcription Pipeline",
       "Convert audio files to MP3 and transcribe using WhisperX", "AudioLocationArray", "WordJsonArray", 0.01,
       300000},
      {"standard-transcription", "Standard Transcription Pipeline",
       "Full pipeline with 4-channel split, activity scanning, and multi-channel controls", "AudioLocationArray",
       "WordJsonArray", 0.015, 360000},
  };
}

// Returns a copy, since the list searched is a temporary that lives only as long as the loop.
std::optional<Recipe> get_recipe(const std::string& recipe_id) {
  for (auto& recipe : list_recipes())
    if (recipe.id == recipe_id) return recipe;
  return std::nullopt;
}

// An early return leaves `logs` and `steps` as far as they had come: unreadable input gives one
// log entry and no step. A fault after the INSERT leaves the row in place with the last status it
// reached.
Result<json> execute_default_transcription_recipe(const json& input, std::vector<ExecutionLog>& logs,
                                                  std::vector<StepExecutionResult>& steps,
                                                  const std::vector<JsonPath>& input_repeated_keys) {
  const auto convert_start = Monotonic::now();
  logs.push_back(step_entry(kConvert, "Executing step 1/2: Audio to MP3 Converter",
                            {{"stepId", kConvert.id}, {"stepName", kConvert.name}}));
  // A parsed object holds each key once, so `input` alone cannot show that a key was repeated; the
  // paths tell the reader.
  auto files = read_audio_locations(input, input_repeated_keys);
  if (!files) return err("Failed to parse input as AudioLocationArray: " + files.error());
  spdlog::info("Processing {} audio files", files->size());
  const std::string transcript_id = random_uuid_v4();
  const std::string created_at = now_rfc3339();
  // Must come before `front()`, which is undefined on an empty vector, and before the database is
  // opened, so that an empty list records nothing.
  if (files->empty()) return err("No audio files provided");
  // Refers into `files`, which therefore has to stay unchanged; the name is used again when
  // transcription starts.
  const AudioLocation& first = files->front();

  {
    auto db = open_db();
    if (!db) return Error{db.error()};
    // Only this block sees to the table; the two later ones rely on it.
    if (auto table = ensure_transcripts_table(*db); !table) return Error{table.error()};
    auto insert = db->prepare(
        "INSERT INTO simple_transcripts (id, filename, status, created_at, duration) "
        "VALUES (?1, ?2, 'CONVERTING_AUDIO', ?3, ?4)");
    if (!insert) return err("Failed to insert initial transcript row: " + insert.error());
    // The strings behind these views outlive `run()`, so the bound text stays valid until the
    // statement has executed.
    insert->bind(1, std::string_view(transcript_id));
    insert->bind(2, std::string_view(first.file_name));
    insert->bind(3, std::string_view(created_at));
    // A file without a duration is stored with 0.0, not null.
    insert->bind(4, first.duration.value_or(0.0));
    if (auto done = insert->run(); !done) return err("Failed to insert initial transcript row: " + done.error());
  }
  // Taken once so that the step result and the log entry show the same time. It covers reading the
  // input and the insert, but not the status update below; `processingTime` is read after that and
  // so is never smaller.
  const int64_t convert_time = millis_since(convert_start);
  {
    auto db = open_db();
    if (!db) return Error{db.error()};
    auto update = db->prepare("UPDATE simple_transcripts SET status = 'TRANSCRIBED' WHERE id = ?1");
    if (!update) return err("Failed to update transcript status: " + update.error());
    update->bind(1, std::string_view(transcript_id));
    if (auto done = update->run(); !done) return err("Failed to update transcript status: " + done.error());
  }
  const auto file_count = static_cast<int64_t>(files->size());
  steps.push_back(step_result(kConvert, convert_time,
                              {{"inputFileCount", file_count}, {"processingTime", millis_since(convert_start)}}));
  logs.push_back(step_entry(kConvert, "Step completed successfully: Audio to MP3 Converter",
                            {{"stepId", kConvert.id}, {"executionTime", convert_time}, {"inputFileCount", file_count}}));

  const auto transcribe_start = Monotonic::now();
  logs.push_back(step_entry(kTranscribe, "Executing step 2/2: WhisperX Transcription",
                            {{"stepId", kTranscribe.id}, {"stepName", kTranscribe.name}}));
  spdlog::info("Starting transcription for: {}", first.file_name);
  const auto words = placeholder_words();
  const int64_t transcribe_time = millis_since(transcribe_start);
  steps.push_back(step_result(
      kTranscribe, transcribe_time,
      {{"wordCount", 2}, {"speakerCount", 1}, {"processingTime", millis_since(transcribe_start)}}));
  logs.push_back(step_entry(kTranscribe, "Step completed successfully: WhisperX Transcription",
                            {{"stepId", kTranscribe.id},
                             {"executionTime", transcribe_time},
                             {"wordCount", 2},
                             {"speakerCount", 1}}));

  {
    auto db = open_db();
    if (!db) return Error{db.error()};
    std::string full_text;
    // The separator depends on whether there is text yet: "Hello" is added bare, then " world",
    // giving "Hello world". The "." of the second word is not added and appears only in raw_json.
    for (const auto& word : words) full_text += (full_text.empty() ? "" : " ") + word.word;
    std::string words_text;
    std::string steps_text;
    // nlohmann's dump throws on text that is not valid UTF-8. Caught here, that becomes an error
    // of the run and does not escape to the caller.
    try {
      words_text = word_json_text(words);
    } catch (const json::exception& e) {
      return err(std::string("Failed to serialise transcription JSON: ") + e.what());
    }
    try {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      // Both steps have been appended by now, so the column matches the stepResults of the answer;
      // a step added after this point would be missing from it.
      for (const auto& step : steps) list.push_back(to_json(step));
      steps_text = list.dump();
    } catch (const json::exception& e) {
      return err(std::string("Failed to serialise step results: ") + e.what());
    }
    const std::string completed_at = now_rfc3339();
    // The numbered parameters let the id be ?1 although it stands last in the statement. The
    // rendered text is the full text again, bound a second time as ?5.
    auto finish = db->prepare(
        "UPDATE simple_transcripts SET status = 'COMPLETED', completed_at = ?2, full_text = ?3, raw_json = ?4, "
        "rendered_text = ?5, step_results = ?6 WHERE id = ?1");
    if (!finish) return err("Failed to finalise transcript row: " + finish.error());
    finish->bind(1, std::string_view(transcript_id));
    finish->bind(2, std::string_view(completed_at));
    finish->bind(3, std::string_view(full_text));
    finish->bind(4, std::string_view(words_text));
    finish->bind(5, std::string_view(full_text));
    finish->bind(6, std::string_view(steps_text));
    if (auto done = finish->run(); !done) return err("Failed to finalise transcript row: " + done.error());
  }
  try {
    // The row is already COMPLETED here, so a throw would fail the run without changing what was
    // stored.
    return word_json_value(words);
  } catch (const json::exception& e) {
    return err(std::string("Failed to serialize transcription result: ") + e.what());
  }
}

Result<RecipeExecutionResult> execute_recipe(const RecipeExecutionRequest& request, const json& input,
                                             const std::vector<JsonPath>& input_repeated_keys) {
  const std::string& recipe_id = request.recipe_id;
  spdlog::info("Executing recipe: {}", recipe_id);
  const auto unix_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  RecipeExecutionResult result;
  // An id given by the caller is kept as it is, even an empty one. The argument of value_or is
  // evaluated in either case, so a UUID is drawn even when it goes unused.
  result.execution_id = request.execution_id.value_or("exec_" + std::to_string(unix_seconds) + "_" + random_uuid_v4());
  const auto start = Monotonic::now();
  result.logs.push_back(run_entry("info", "Starting recipe execution: " + recipe_id,
                                  {{"recipeId", recipe_id}, {"executionId", result.execution_id}}));
  const bool standard = recipe_id == "standard-transcription";
  // Returning here drops `result` with its first log entry, so the caller gets the message alone.
  if (!standard && recipe_id != "default-transcription") {
    spdlog::error("Unknown recipe: {}", recipe_id);
    return err("Unknown recipe: " + recipe_id);
  }
  auto words = execute_default_transcription_recipe(input, result.logs, result.step_results, input_repeated_keys);
  // Read once, so that the closing log entry and the record carry the same number.
  result.execution_time = millis_since(start);
  const std::string prefix = standard ? "Standard recipe execution" : "Recipe execution";
  if (words) {
    result.logs.push_back(run_entry("info", prefix + " completed successfully",
                                    {{"executionTime", result.execution_time},
                                     {"totalSteps", static_cast<int64_t>(result.step_results.size())}}));
    result.success = true;
    result.data = std::move(*words);
  } else {
    result.logs.push_back(run_entry("error", prefix + " failed: " + words.error(),
                                    {{"error", words.error()}, {"executionTime", result.execution_time}}));
    result.error = words.error();
  }
  return result;
}

void bind_recipe_catalogue_commands(CommandBinder& binder) {
  binder.bind("list_recipes", [](const Args&) -> CommandResult {
    spdlog::info("Listing available recipes");
    Value list = Value::array();
    for (const auto& recipe : list_recipes()) list.push_back(to_json(recipe));
    return list;
  });
  binder.bind("get_recipe", [](const Args& args) -> CommandResult {
    const auto& id = args.str("recipeId");
    spdlog::info("Getting recipe: {}", id);
    auto recipe = get_recipe(id);
    // An unknown id answers null and is not an error, unlike in execute_recipe.
    return recipe ? to_json(*recipe) : Value(nullptr);
  });
  // A request that does not read is refused before the run.
  binder.set_record_reader("execute_recipe", "request", [](const RecordArg& record) {
    return check_recipe_execution_request(record.value, record.repeated_keys);
  });
  binder.bind("execute_recipe", [](const Args& args) -> CommandResult {
    // Will point into the request record held by `args`, so it may be used only during this call,
    // and only once the reading has succeeded.
    const json* input = nullptr;
    auto request = read_recipe_execution_request_in_place(args.record("request"), &input);
    if (!request) return Error{request.error()};
    // A key given twice inside an input element fails the run as any other
    // fault of the input does, so the element's reader has to know of it.
    std::vector<JsonPath> input_repeated;
    // Strips the leading "input": {"input", "0", "fileName"} becomes {"0", "fileName"}. A path of
    // just {"input"} repeats the request's own key, not one inside the input, and is left out.
    // Testing the size first also keeps `front()` off an empty path.
    for (auto& path : args.repeated_keys_under("request"))
      if (path.size() > 1 && path.front() == "input") input_repeated.emplace_back(path.begin() + 1, path.end());
    auto result = execute_recipe(*request, *input, input_repeated);
    if (!result) return Error{result.error()};
    return to_json(*result);
  });
}

}  // namespace kiv
