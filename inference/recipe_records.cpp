/*
 * Converts between JSON and the records used for running recipes, audio locations and transcribed
 * words. Reading goes one way: a JSON value is matched against a list of named fields, each field
 * is then fetched by its position in that list, and the first failure is returned as an error.
 * Writing goes the other way, into insertion-ordered JSON, so the order of the assignments is the
 * order of the keys in the output. Free-form values kept in sorted JSON are copied across
 * recursively before they join such a record. Missing optionals and non-finite numbers passed
 * through the shared helpers come out as null.
 */
#include "inference/recipe_records.h"

#include <cmath>
#include <limits>

#include "core/args.h"
#include "core/record_reader.h"

namespace kiv {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

template <typename J = ordered_json>
J number_or_null(double value) {
  return std::isfinite(value) ? J(value) : J();
}

template <typename J = ordered_json, typename T>
J optional_value(const std::optional<T>& value) {
  // An empty optional still yields a value, so the caller's key stays in the output as null.
  if (!value) return nullptr;
  // The branch must be chosen at compile time: for a string T, the call to number_or_null would
  // not compile.
  if constexpr (std::is_floating_point_v<T>) return number_or_null<J>(*value);
  else return J(*value);
}

Result<int64_t> int64_value(const json* v) {
  if (v && v->is_number_integer()) {
    // Non-negative integers may be held as unsigned, so the top of the range is checked before the
    // cast: 9223372036854775807 passes, while 9223372036854775808 would wrap to a negative number
    // and is refused.
    if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      return err("invalid value: " + describe_json_value(*v) + ", expected i64");
    return v->get<int64_t>();
  }
  // Floats such as 10.0 land here too, and an absent field is reported as if it were null.
  return type_mismatch(v ? *v : json(), "i64");
}

Result<std::optional<double>> optional_number(const json* v) {
  // An absent field and an explicit null both give an empty optional. Integers are accepted below
  // and widened, so 3 becomes 3.0.
  if (!v || v->is_null()) return std::optional<double>();
  if (!v->is_number()) return type_mismatch(*v, "f64");
  return std::optional<double>(v->get<double>());
}

// Reads the request's fields; `out` is left alone when it is null, and its
// `input` when `input` is given (which then points at it), so that a check
// copies nothing of a large or deep `input`.
Result<void> read_request(const json& value, const std::vector<std::string>& repeated_keys,
                          RecipeExecutionRequest* out, const json** input = nullptr) {
  // The positions in this list are the indexes used below (0 recipeId, 1 input, 2 executionId, 3
  // metadata), so reordering it means renumbering the calls.
  auto f = RecordFields::read(value, "RecipeExecutionRequest",
                              {{"recipeId", true}, {"input", true}, {"executionId", false}, {"metadata", false}},
                              repeated_keys);
  if (!f) return Error{f.error()};
  auto recipe_id = f->text(0);
  if (!recipe_id) return Error{recipe_id.error()};
  auto execution_id = f->optional_text(2);
  if (!execution_id) return Error{execution_id.error()};
  // Nothing is stored until every check has passed, so a failure leaves both `out` and `*input`
  // untouched.
  if (out) {
    out->recipe_id = std::move(*recipe_id);
    if (input) *input = f->value(1);
    else out->input = *f->value(1);
    out->execution_id = std::move(*execution_id);
    out->metadata = f->value(3) ? *f->value(3) : json();
  }
  return {};
}

}  // namespace

Result<RecipeExecutionRequest> read_recipe_execution_request(const json& value,
                                                             const std::vector<std::string>& repeated_keys) {
  RecipeExecutionRequest request;
  if (auto read = read_request(value, repeated_keys, &request); !read) return Error{read.error()};
  return request;
}

// The returned request's own `input` stays at its default. The caller reads it through the pointer
// instead, and must keep `value` alive and unchanged while doing so.
Result<RecipeExecutionRequest> read_recipe_execution_request_in_place(const json& value, const json** input) {
  RecipeExecutionRequest request;
  if (auto read = read_request(value, {}, &request, input); !read) return Error{read.error()};
  return request;
}

Result<void> check_recipe_execution_request(const json& value, const std::vector<std::string>& repeated_keys) {
  return read_request(value, repeated_keys, nullptr);
}

Result<AudioLocation> read_audio_location(const json& value, const std::vector<std::string>& repeated_keys) {
  auto f = RecordFields::read(value, "AudioLocation",
                              {{"filePath", true},
                               {"fileName", true},
                               {"fileSize", true},
                               {"format", true},
                               {"duration", false},
                               {"checksum", false},
                               {"metadata", false},
                               {"createdAt", true}},
                              repeated_keys);
  if (!f) return Error{f.error()};
  AudioLocation location;
  // Slots line up with the field positions above; slot 2 is null because fileSize is a number, and
  // the loop skips it.
  std::string* texts[] = {&location.file_path, &location.file_name, nullptr, &location.format};
  // All three texts are checked before the size, so when both format and fileSize have a wrong
  // type, the error is about format.
  for (size_t i : {0, 1, 3}) {
    auto text = f->text(i);
    if (!text) return Error{text.error()};
    *texts[i] = std::move(*text);
  }
  auto size = int64_value(f->value(2));
  if (!size) return Error{size.error()};
  location.file_size = *size;
  auto duration = optional_number(f->value(4));
  if (!duration) return Error{duration.error()};
  location.duration = *duration;
  auto checksum = f->optional_text(5);
  if (!checksum) return Error{checksum.error()};
  location.checksum = std::move(*checksum);
  location.metadata = f->value(6) ? *f->value(6) : json();
  auto created = f->text(7);
  if (!created) return Error{created.error()};
  location.created_at = std::move(*created);
  return location;
}

Result<std::vector<AudioLocation>> read_audio_locations(const json& value,
                                                        const std::vector<std::vector<std::string>>& repeated_keys) {
  if (!value.is_array()) return type_mismatch(value, "a sequence");
  std::vector<AudioLocation> locations;
  locations.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    std::vector<std::string> own;
    // Only two-part paths matter here: {"2", "format"} hands "format" to the element at index 2,
    // and shorter or deeper paths are passed over.
    for (const auto& path : repeated_keys)
      if (path.size() == 2 && path[0] == std::to_string(i)) own.push_back(path[1]);
    auto location = read_audio_location(value[i], own);
    // One bad element fails the whole list, and the locations read so far are dropped.
    if (!location) return Error{location.error()};
    locations.push_back(std::move(*location));
  }
  return locations;
}

// `json` keeps object keys sorted and `ordered_json` keeps them as inserted, so copying in
// iteration order gives sorted keys at every depth: an object written as b, a comes out as a, b.
// It recurses once per nesting level.
ordered_json alphabetical(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      ordered_json out = ordered_json::object();
      for (const auto& [key, element] : value.items()) out[key] = alphabetical(element);  // the map's order
      return out;
    }
    case json::value_t::array: {
      ordered_json out = ordered_json::array();
      for (const auto& element : value) out.push_back(alphabetical(element));
      return out;
    }
    case json::value_t::number_float:
      return number_or_null(value.get<double>());
    case json::value_t::number_integer:
      return value.get<int64_t>();
    // Kept apart from the signed case so that values above the int64 maximum survive unchanged.
    case json::value_t::number_unsigned:
      return value.get<uint64_t>();
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::string:
      return value.get_ref<const std::string&>();
    // Null ends up here, as does binary data, which is therefore written as null.
    default:
      return nullptr;
  }
}

// Moving an assignment changes the key order of the output. Empty optionals are written as null,
// so all seven keys are present.
ordered_json to_json(const Recipe& recipe) {
  ordered_json out;
  out["id"] = recipe.id;
  out["name"] = recipe.name;
  out["description"] = optional_value(recipe.description);
  out["inputType"] = recipe.input_type;
  out["outputType"] = recipe.output_type;
  out["costEstimate"] = optional_value(recipe.cost_estimate);
  out["executionTimeout"] = optional_value(recipe.execution_timeout);
  return out;
}

ordered_json to_json(const ExecutionLog& log) {
  ordered_json out;
  out["timestamp"] = log.timestamp;
  out["level"] = log.level;
  out["stepId"] = optional_value(log.step_id);
  out["stepName"] = optional_value(log.step_name);
  out["message"] = log.message;
  out["data"] = alphabetical(log.data);
  return out;
}

ordered_json to_json(const StepExecutionResult& step) {
  ordered_json out;
  out["stepId"] = step.step_id;
  out["stepName"] = step.step_name;
  out["success"] = step.success;
  out["executionTime"] = step.execution_time;
  out["inputType"] = step.input_type;
  out["outputType"] = step.output_type;
  out["error"] = optional_value(step.error);
  out["metadata"] = alphabetical(step.metadata);
  return out;
}

ordered_json to_json(const RecipeExecutionResult& result) {
  ordered_json out;
  out["success"] = result.success;
  out["data"] = alphabetical(result.data);
  out["error"] = optional_value(result.error);
  out["executionId"] = result.execution_id;
  out["executionTime"] = result.execution_time;
  // Set to an array before the loop so that a result without steps still carries an empty list
  // rather than lacking the key; the logs are handled the same way.
  out["stepResults"] = ordered_json::array();
  for (const auto& step : result.step_results) out["stepResults"].push_back(to_json(step));
  out["logs"] = ordered_json::array();
  for (const auto& log : result.logs) out["logs"].push_back(to_json(log));
  return out;
}

namespace {

// One word with its nine keys; a sorted `json` object lists them
// alphabetically, an `ordered_json` one in the record's order.
template <typename J>
J word_object(const WordJson& w) {
  // Fixes J for each call, since optional_value would otherwise default to `ordered_json` even
  // when a sorted object is being built.
  auto opt = [](const auto& value) { return optional_value<J>(value); };
  J word = J::object();
  word["start"] = number_or_null<J>(w.start);
  word["end"] = number_or_null<J>(w.end);
  word["word"] = w.word;
  word["speaker"] = opt(w.speaker);
  word["confidence"] = opt(w.confidence);
  word["punctuation"] = opt(w.punctuation);
  word["isFiller"] = opt(w.is_filler);
  word["isCorrected"] = opt(w.is_corrected);
  word["tokenOrigin"] = opt(w.token_origin);
  return word;
}

}  // namespace

std::string word_json_text(const std::vector<WordJson>& words) {
  ordered_json out = ordered_json::array();
  for (const auto& w : words) out.push_back(word_object<ordered_json>(w));
  // Gives compact text, "[]" for no words. dump() throws on strings that are not valid UTF-8, so
  // the words must hold valid text.
  return out.dump();
}

json word_json_value(const std::vector<WordJson>& words) {
  // Starting from an array makes an empty word list come back as [] instead of null.
  json out = json::array();
  for (const auto& w : words) out.push_back(word_object<json>(w));
  return out;
}

}  // namespace kiv
