#pragma once
// The native catalogue of built-in recipes and its two commands. The real
// pipelines run on the page; the catalogue describes the two built-in ids for
// the recipes page. It is constant: no database, no files, no state.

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

// Binds list_recipes and get_recipe, and gives execute_recipe's `request`
// its reader.
void bind_recipe_catalogue_commands(CommandBinder& binder);

}  // namespace kiv
