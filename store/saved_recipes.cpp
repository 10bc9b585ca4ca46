/*
 * Keeps recipes in one SQLite table and turns them into and out of JSON. A save goes from
 * read_save_saved_recipe_input, which checks the argument's shape, to save_saved_recipe, which
 * writes the row and returns it as get_saved_recipe reads it back; to_json then shapes the answer.
 * The functions that touch the database open it through open_recipes, which creates the table if
 * needed, so they can be called in any order. Errors come back as Result values at the first step
 * that fails.
 */
#include "store/saved_recipes.h"

#include "core/clock.h"
#include "core/jobs.h"
#include "store/db.h"
#include "core/record_reader.h"

namespace kiv {

namespace {

// IF NOT EXISTS leaves an existing table as it is, even one with looser columns, so the readers
// below can't rely on NOT NULL and check the type of each value.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS saved_recipes (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
    "description TEXT, rowsJson TEXT NOT NULL, createdAt TEXT NOT NULL, updatedAt TEXT NOT NULL)";

Result<Db> open_recipes() {
  auto db = open_db();
  if (!db) return db;
  if (auto ready = db->exec(kCreate); !ready) return Error{ready.error()};
  return db;
}

// Fails on NULL as well as on blobs and numbers; name serves only the error message.
Result<std::string> text_column(const Statement& row, int i, const char* name) {
  if (row.column_type(i) != SQLITE_TEXT)
    return column_type_error(row, i, name);
  return std::string(row.column_text(i));
}

// A description that is not text reads as none.
std::optional<std::string> description_column(const Statement& row, int i) {
  if (row.column_type(i) != SQLITE_TEXT) return std::nullopt;
  return std::string(row.column_text(i));
}

// None becomes an explicit null, so the key is present in the output either way.
nlohmann::ordered_json optional_json(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<SaveSavedRecipeInput> read_save_saved_recipe_input(const nlohmann::json& value,
                                                          const std::vector<std::string>& repeated_keys) {
  // The flag marks a required field, and a field's place in this list is the index used to read it
  // below, so the two must change together.
  auto fields = RecordFields::read(value, "SaveSavedRecipeInput",
                                   {{"id", false}, {"name", true}, {"description", false}, {"rowsJson", true}},
                                   repeated_keys);
  if (!fields) return Error{fields.error()};
  SaveSavedRecipeInput input;
  auto id = fields->optional_text(0);
  if (!id) return Error{id.error()};
  auto name = fields->text(1);
  if (!name) return Error{name.error()};
  auto description = fields->optional_text(2);
  if (!description) return Error{description.error()};
  auto rows = fields->text(3);
  if (!rows) return Error{rows.error()};
  return SaveSavedRecipeInput{std::move(*id), std::move(*name), std::move(*description), std::move(*rows)};
}

// ordered_json keeps the keys in the order they are set here, where plain nlohmann::json would
// sort them by name.
nlohmann::ordered_json to_json(const SavedRecipe& r) {
  nlohmann::ordered_json out;
  out["id"] = r.id;
  out["name"] = r.name;
  out["description"] = optional_json(r.description);
  out["rowsJson"] = r.rows_json;
  out["createdAt"] = r.created_at;
  out["updatedAt"] = r.updated_at;
  return out;
}

// Leaves out rowsJson and createdAt, so a listing does not carry the recipe graphs.
nlohmann::ordered_json to_json(const SavedRecipeSummary& s) {
  nlohmann::ordered_json out;
  out["id"] = s.id;
  out["name"] = s.name;
  out["description"] = optional_json(s.description);
  out["updatedAt"] = s.updated_at;
  return out;
}

// Updates the row when the id is already there and inserts it otherwise. A given id that is not in
// the table is kept for the new row; a missing or empty one is replaced by a random UUID.
Result<SavedRecipe> save_saved_recipe(const SaveSavedRecipeInput& input) {
  auto db = open_recipes();
  if (!db) return Error{db.error()};
  const std::string id = input.id && !input.id->empty() ? *input.id : random_uuid_v4();
  const std::string now = now_rfc3339();
  auto count = db->count("SELECT COUNT(1) FROM saved_recipes WHERE id = ?1", id);
  if (!count) return Error{count.error()};
  if (*count > 0) {
    // createdAt is not in the SET list, so it survives. The other fields are replaced as a whole:
    // an input without a description clears the stored one.
    auto update = db->prepare(
        "UPDATE saved_recipes SET name = ?1, description = ?2, rowsJson = ?3, updatedAt = ?4 WHERE id = ?5");
    if (!update) return Error{update.error()};
    update->bind(1, std::string_view(input.name));
    update->bind(2, input.description);
    update->bind(3, std::string_view(input.rows_json));
    update->bind(4, std::string_view(now));
    update->bind(5, std::string_view(id));
    if (auto done = update->run(); !done) return Error{done.error()};
  } else {
    auto insert = db->prepare(
        "INSERT INTO saved_recipes (id, name, description, rowsJson, createdAt, updatedAt) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return Error{insert.error()};
    insert->bind(1, std::string_view(id));
    insert->bind(2, std::string_view(input.name));
    insert->bind(3, input.description);
    insert->bind(4, std::string_view(input.rows_json));
    // The same stamp goes into both columns, so a recipe that was saved once has equal createdAt
    // and updatedAt.
    insert->bind(5, std::string_view(now));
    insert->bind(6, std::string_view(now));
    if (auto done = insert->run(); !done) return Error{done.error()};
  }
  // Reading back gives the caller the createdAt of an updated row, which the input does not hold.
  auto stored = get_saved_recipe(id);
  if (!stored) return Error{stored.error()};
  // For get_saved_recipe a missing row is a normal answer; right after a write it is an error.
  if (!*stored) return err("Failed to load saved recipe after write");
  return std::move(**stored);
}

Result<std::optional<SavedRecipe>> get_saved_recipe(const std::string& id) {
  auto db = open_recipes();
  if (!db) return Error{db.error()};
  auto stmt = db->prepare(
      "SELECT id, name, description, rowsJson, createdAt, updatedAt FROM saved_recipes WHERE id = ?1 LIMIT 1");
  if (!stmt) return Error{stmt.error()};
  stmt->bind(1, std::string_view(id));
  auto row = stmt->step();
  if (!row) return Error{row.error()};
  if (!*row) return std::optional<SavedRecipe>();
  SavedRecipe r;
  const std::pair<std::string*, const char*> texts[] = {
      {&r.id, "id"}, {&r.name, "name"}, {&r.rows_json, "rowsJson"},
      {&r.created_at, "createdAt"}, {&r.updated_at, "updatedAt"}};
  // Column numbers for the entries of texts, pair by pair: k = 2 reads column 3 into rows_json.
  // Column 2 is skipped because the description may be missing and is read with the tolerant
  // reader below.
  const int columns[] = {0, 1, 3, 4, 5};
  for (int k = 0; k < 5; ++k) {
    auto value = text_column(*stmt, columns[k], texts[k].second);
    if (!value) return Error{value.error()};
    *texts[k].first = std::move(*value);
  }
  r.description = description_column(*stmt, 2);
  return std::optional<SavedRecipe>(std::move(r));
}

// Sorting compares updatedAt as text, which matches time order as long as the stamps share one
// format. A single row whose id, name or updatedAt is not text fails the whole list, while an odd
// description just reads as none.
Result<std::vector<SavedRecipeSummary>> list_saved_recipes() {
  auto db = open_recipes();
  if (!db) return Error{db.error()};
  auto stmt = db->prepare("SELECT id, name, description, updatedAt FROM saved_recipes ORDER BY updatedAt DESC");
  if (!stmt) return Error{stmt.error()};
  std::vector<SavedRecipeSummary> list;
  while (true) {
    auto row = stmt->step();
    if (!row) return Error{row.error()};
    if (!*row) return list;
    SavedRecipeSummary s;
    auto id = text_column(*stmt, 0, "id");
    if (!id) return Error{id.error()};
    auto name = text_column(*stmt, 1, "name");
    if (!name) return Error{name.error()};
    auto updated = text_column(*stmt, 3, "updatedAt");
    if (!updated) return Error{updated.error()};
    list.push_back({std::move(*id), std::move(*name), description_column(*stmt, 2), std::move(*updated)});
  }
}

// Deleting an id that is not there succeeds, since a DELETE that matches no row is no error.
Result<void> delete_saved_recipe(const std::string& id) {
  auto db = open_recipes();
  if (!db) return Error{db.error()};
  auto stmt = db->prepare("DELETE FROM saved_recipes WHERE id = ?1");
  if (!stmt) return Error{stmt.error()};
  stmt->bind(1, std::string_view(id));
  return stmt->run();
}

}  // namespace kiv
