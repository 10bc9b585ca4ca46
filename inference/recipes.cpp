#include "inference/recipes.h"

#include <spdlog/spdlog.h>

namespace kiv {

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

std::optional<Recipe> get_recipe(const std::string& recipe_id) {
  for (auto& recipe : list_recipes())
    if (recipe.id == recipe_id) return recipe;
  return std::nullopt;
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
    return recipe ? to_json(*recipe) : Value(nullptr);
  });
  // The run itself answers "not available yet"; a request that does not read
  // is refused before it.
  binder.set_record_reader("execute_recipe", "request", [](const RecordArg& record) {
    return check_recipe_execution_request(record.value, record.repeated_keys);
  });
}

}  // namespace kiv
