#pragma once
// The native forms of the recipe records that `execute_recipe` reads and
// writes. They carry the page's JSON keys; writers emit every key in the
// record's order (absent values and non-finite numbers as null), and objects
// built at run time list their keys alphabetically.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace kiv {

// An entry of the native recipe catalogue.
struct Recipe {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string input_type;
  std::string output_type;
  std::optional<double> cost_estimate;
  std::optional<int64_t> execution_timeout;  // milliseconds
};

// The `request` argument of `execute_recipe`.
struct RecipeExecutionRequest {
  std::string recipe_id;
  nlohmann::json input;                     // required; null allowed
  std::optional<std::string> execution_id;  // made by the run when missing
  nlohmann::json metadata;                  // accepted, not used
};

struct ExecutionLog {
  std::string timestamp;  // RFC 3339, UTC
  std::string level;      // "info" or "error"
  std::optional<std::string> step_id;
  std::optional<std::string> step_name;
  std::string message;
  nlohmann::json data;  // keys alphabetical (nlohmann::json keeps them sorted)
};

struct StepExecutionResult {
  std::string step_id;
  std::string step_name;
  bool success = false;
  int64_t execution_time = 0;  // whole milliseconds
  std::string input_type;
  std::string output_type;
  std::optional<std::string> error;
  nlohmann::json metadata;
};

struct RecipeExecutionResult {
  bool success = false;
  nlohmann::json data;
  std::optional<std::string> error;
  std::string execution_id;
  int64_t execution_time = 0;
  std::vector<StepExecutionResult> step_results;
  std::vector<ExecutionLog> logs;
};

struct WordJson {
  double start = 0;
  double end = 0;
  std::string word;
  std::optional<std::string> speaker;
  std::optional<double> confidence;
  std::optional<std::string> punctuation;
  std::optional<bool> is_filler;
  std::optional<bool> is_corrected;
  std::optional<std::string> token_origin;
};

struct AudioLocation {
  std::string file_path;
  std::string file_name;
  int64_t file_size = 0;
  std::string format;
  std::optional<double> duration;
  std::optional<std::string> checksum;
  nlohmann::json metadata;
  std::string created_at;
};

// Readers. `repeated_keys` are the record's own keys that its text gave more
// than once; the messages name the field, or the record as "struct Name".
Result<RecipeExecutionRequest> read_recipe_execution_request(const nlohmann::json& value,
                                                             const std::vector<std::string>& repeated_keys = {});
// The same reading with `input` left null and `*input` pointing at it inside
// `value` instead, so that a large or deep input is never copied.
Result<RecipeExecutionRequest> read_recipe_execution_request_in_place(const nlohmann::json& value,
                                                                      const nlohmann::json** input);
// The same checks without copying `input`, for the command's argument check.
Result<void> check_recipe_execution_request(const nlohmann::json& value,
                                            const std::vector<std::string>& repeated_keys = {});
Result<AudioLocation> read_audio_location(const nlohmann::json& value,
                                          const std::vector<std::string>& repeated_keys = {});
// A JSON array of locations. `repeated_keys` holds the paths of keys given
// twice, relative to the array ("0", "fileName").
Result<std::vector<AudioLocation>> read_audio_locations(
    const nlohmann::json& value, const std::vector<std::vector<std::string>>& repeated_keys = {});

// Writers.
nlohmann::ordered_json to_json(const Recipe& recipe);
nlohmann::ordered_json to_json(const ExecutionLog& log);
nlohmann::ordered_json to_json(const StepExecutionResult& step);
nlohmann::ordered_json to_json(const RecipeExecutionResult& result);
// A word as JSON text in the record's key order (the stored transcript form).
std::string word_json_text(const std::vector<WordJson>& words);
// Words as a JSON value whose objects list their keys alphabetically (a run's data).
nlohmann::json word_json_value(const std::vector<WordJson>& words);

// A run-time JSON value as written: keys in ascending byte order, non-finite
// numbers as null.
nlohmann::ordered_json alphabetical(const nlohmann::json& value);

}  // namespace kiv
