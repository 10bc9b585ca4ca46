/*
 * Runs the recipe commands against the fixture's database and compares what they return, in what
 * order, and with which error text. The save() helper wraps a record as the input argument, and
 * listed_names() shows the table through the list command, so an empty list after a refused save
 * proves that nothing was written. Raw SQL comes in only where a test needs rows or a table shape
 * that the commands themselves would not produce.
 */
#include "store/saved_recipes.h"

#include <set>

#include "testing/fixtures/store_fixture.h"

namespace kiv {
namespace {

class SavedRecipes : public testing::StoreFixture {
 protected:
  // A refused save marks the test as failed but does not stop it; the caller then gets a null
  // value.
  json save(json input) {
    auto saved = call("save_saved_recipe", json{{"input", std::move(input)}});
    EXPECT_TRUE(saved.ok()) << saved.error();
    return saved.ok() ? json(saved.value()) : json();
  }
  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    for (const auto& s : json(call("list_saved_recipes").value())) names.push_back(s["name"]);
    return names;
  }
};

TEST_F(SavedRecipes, NewRecipesGetAFreshIdentifierUnlessOneIsGiven) {
  // Missing, null and empty are the three ways to ask for a new identifier.
  const json fresh[] = {json{{"name", "Mine"}, {"rowsJson", "[]"}},
                        json{{"id", nullptr}, {"name", "Mine"}, {"rowsJson", "[]"}},
                        json{{"id", ""}, {"name", "Mine"}, {"rowsJson", "[]"}}};
  std::set<std::string> ids;
  for (const json& input : fresh) {
    json saved = save(input);
    // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters together.
    EXPECT_EQ(saved["id"].get<std::string>().size(), 36u) << input;
    ids.insert(saved["id"]);
    EXPECT_EQ(saved["createdAt"], saved["updatedAt"]);
  }
  EXPECT_EQ(ids.size(), 3u);
  // The name may be empty and rowsJson need not be JSON; both come back exactly as given.
  json named = save({{"id", "court-standard"}, {"name", ""}, {"rowsJson", "not json at all"}});
  EXPECT_EQ(named["id"], "court-standard");
  EXPECT_EQ(named["name"], "");
  EXPECT_EQ(named["rowsJson"], "not json at all");
  // The record stays a Value here because the test looks at the key order, which is the order
  // to_json sets and not an alphabetical one.
  Value record = call("get_saved_recipe", json{{"id", "court-standard"}}).value();
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "rowsJson", "createdAt", "updatedAt"}));
}

TEST_F(SavedRecipes, SavingAgainReplacesContentKeepsCreationAndReorders) {
  json a = save({{"id", "a"}, {"name", "A"}, {"description", "first"}, {"rowsJson", "[1]"}});
  save({{"id", "b"}, {"name", "B"}, {"rowsJson", "[2]"}});
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"B", "A"}));
  // The values stand in field order: id, name, description, rowsJson.
  json again = save(json::array({"a", "A2", nullptr, "[3]"}));  // the array form
  EXPECT_EQ(again["createdAt"], a["createdAt"]);
  EXPECT_GE(again["updatedAt"].get<std::string>(), a["updatedAt"].get<std::string>());
  EXPECT_TRUE(again["description"].is_null()) << "omitting the description clears it";
  EXPECT_EQ(again["rowsJson"], "[3]");
  // The second save gave A a newer updatedAt, so it moves ahead of B.
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"A2", "B"}));
}

TEST_F(SavedRecipes, RefusesBadInputBeforeWritingAnything) {
  // error is the part after the common prefix that names the argument and the command.
  struct Case { json input; const char* error; };
  const std::vector<Case> cases = {
      {json{{"rowsJson", "[]"}}, "missing field `name`"},
      {json{{"name", "x"}}, "missing field `rowsJson`"},
      {json{{"name", 3}, {"rowsJson", "[]"}}, "invalid type: integer `3`, expected a string"},
      {json::array({"a", "b", nullptr}), "invalid length 3, expected struct SaveSavedRecipeInput with 4 elements"},
      {json("recipe"), "invalid type: string \"recipe\", expected struct SaveSavedRecipeInput"},
  };
  for (const auto& c : cases) {
    auto result = call("save_saved_recipe", json{{"input", c.input}});
    ASSERT_FALSE(result.ok()) << c.input;
    EXPECT_EQ(result.error(), std::string("invalid args `input` for command `save_saved_recipe`: ") + c.error);
  }
  EXPECT_TRUE(listed_names().empty());
}

TEST_F(SavedRecipes, AFieldGivenTwiceInTheCallsTextIsRefused) {
  // The calls are given as text because a parsed object holds a key once. In the second case the
  // repeated id is reported although name is missing too. In the third, rowsJson repeats before
  // description does in the text, and it is the one named, although description is the earlier
  // field.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"input":{"name":"a","rowsJson":"[]","name":"b"}})", "duplicate field `name`"},
      {R"({"input":{"id":null,"id":"x","rowsJson":"[]"}})", "duplicate field `id`"},
      {R"({"input":{"description":"d","rowsJson":"[]","rowsJson":"[1]","description":"e","name":"a"}})",
       "duplicate field `rowsJson`"},
  };
  for (const auto& [text, error] : cases) {
    auto result = call_text("save_saved_recipe", text);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error(), std::string("invalid args `input` for command `save_saved_recipe`: ") + error);
  }
  EXPECT_TRUE(listed_names().empty());
  // Keys outside the record may repeat, and so may the record's keys in
  // values nested inside it.
  auto saved = call_text("save_saved_recipe",
                         R"({"input":{"x":1,"x":2,"name":"a","rowsJson":"[]","more":{"name":1,"name":2}}})");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(listed_names(), std::vector<std::string>{"a"});
}

TEST_F(SavedRecipes, MissingRecipesAreNullAndOddRowsReadAsThePageExpects) {
  EXPECT_TRUE(call("get_saved_recipe", json{{"id", "nope"}}).value().is_null());
  EXPECT_TRUE(call("delete_saved_recipe", json{{"id", "nope"}}).ok());
  save({{"id", "x"}, {"name", "X"}, {"rowsJson", "[]"}});
  // A blob keeps its type in a TEXT column, whereas a number would be turned into text.
  exec("UPDATE saved_recipes SET description = x'2a' WHERE id = 'x'");  // not text
  EXPECT_TRUE(json(call("get_saved_recipe", json{{"id", "x"}}).value())["description"].is_null());
  exec("CREATE TABLE t AS SELECT * FROM saved_recipes");  // a row with a NULL name
  exec("DROP TABLE saved_recipes");
  // The rebuilt table allows NULL names, and the commands' CREATE TABLE IF NOT EXISTS leaves it in
  // place.
  exec("CREATE TABLE saved_recipes (id TEXT PRIMARY KEY, name TEXT, description TEXT, rowsJson TEXT, createdAt TEXT, updatedAt TEXT)");
  exec("INSERT INTO saved_recipes SELECT * FROM t");
  exec("INSERT INTO saved_recipes VALUES ('y', NULL, NULL, '[]', '2020', '2020')");
  // The NULL name of y fails the whole list. Deleting reads no columns, so y can still be removed,
  // and after that the list works again.
  EXPECT_FALSE(call("list_saved_recipes").ok());
  ASSERT_TRUE(call("delete_saved_recipe", json{{"id", "y"}}).ok());
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"X"}));
}

}  // namespace
}  // namespace kiv
