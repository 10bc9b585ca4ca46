#pragma once
// The native catalogue of built-in recipes, its two commands, and the native
// run of a catalogue recipe. The real pipelines run on the page; the
// catalogue describes the two built-in ids for the recipes page and is
// constant. Both ids run one self-contained placeholder pipeline that records
// a transcript with two fixed words and calls no service.

#include <optional>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "inference/recipe_records.h"

namespace kiv {

// The two entries, "default-transcription" first.
std::vector<Recipe> list_recipes();
// The entry whose id equals `recipe_id` byte for byte, or none.
std::optional<Recipe> get_recipe(const std::string& recipe_id);

// Runs a catalogue recipe on `input` (the request's own `input`, which the
// request leaves null when read in place). `input_repeated_keys` are the keys
// that the call's text gave twice inside `input`, as paths from it ({"0",
// "fileName"}). Fails only for an id outside the catalogue, with "Unknown
// recipe: " + id; every fault of the pipeline is a result with `success`
// false, its error, and the logs and steps so far.
Result<RecipeExecutionResult> execute_recipe(const RecipeExecutionRequest& request, const nlohmann::json& input,
                                             const std::vector<JsonPath>& input_repeated_keys = {});

// The placeholder pipeline of both ids: reads `input` as a list of
// locations, records a transcript in simple_transcripts for the first one
// (three connections, one per statement group, no transaction), and answers
// the two words as a value with alphabetical keys, or the failure's text.
// Appends its log entries and step results as it goes.
Result<nlohmann::json> execute_default_transcription_recipe(const nlohmann::json& input,
                                                            std::vector<ExecutionLog>& logs,
                                                            std::vector<StepExecutionResult>& steps,
                                                            const std::vector<JsonPath>& input_repeated_keys = {});

// Binds list_recipes, get_recipe and execute_recipe, whose `request` is read
// before the command runs.
void bind_recipe_catalogue_commands(CommandBinder& binder);

}  // namespace kiv
