#pragma once
// Recipes built in the recipe builder, kept by name (table `saved_recipes`).
// The graph (`rowsJson`) is stored exactly as the page sends it.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace kiv {

struct SavedRecipe {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string rows_json;
  std::string created_at;
  std::string updated_at;
};

struct SavedRecipeSummary {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string updated_at;
};

struct SaveSavedRecipeInput {
  std::optional<std::string> id;  // missing, null or "" asks for a new identifier
  std::string name;
  std::optional<std::string> description;
  std::string rows_json;
};

// Reads the save argument: an object by key, or an array of the four values.
// `repeated_keys` are the keys its text gave twice, refused when they are fields.
Result<SaveSavedRecipeInput> read_save_saved_recipe_input(const nlohmann::json& value,
                                                          const std::vector<std::string>& repeated_keys = {});

nlohmann::ordered_json to_json(const SavedRecipe& recipe);
nlohmann::ordered_json to_json(const SavedRecipeSummary& summary);

Result<SavedRecipe> save_saved_recipe(const SaveSavedRecipeInput& input);
Result<std::optional<SavedRecipe>> get_saved_recipe(const std::string& id);
// Most recently saved first.
Result<std::vector<SavedRecipeSummary>> list_saved_recipes();
Result<void> delete_saved_recipe(const std::string& id);

}  // namespace kiv
