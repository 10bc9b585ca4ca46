// User settings and the sync API key through the commands the page calls,
// on a real database file and the real Secret Service (the private keyring
// of `make test`); the fake store only where a test needs the store to fail.

#include "store/user_settings.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <regex>
#include <sstream>

#include "core/json_reader.h"
#include "store/orbet_key.h"
#include "store/transcripts_table.h"
#include "testing/fixtures/fake_secret_store.h"
#include "testing/fixtures/small_disk.h"
#include "testing/fixtures/store_fixture.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

using ::testing::UnitTest;
using Names = std::vector<std::string>;
using Op = testing::FakeSecretStore::Op;

// The first 16 names come from the CREATE statement; the last six, from orbetApiKey on, are
// appended by ALTER TABLE in the order of the additions.
const Names kCreatedColumns = {
    "id", "userId", "email", "replicateToken", "hfToken", "defaultPromptId", "debugConsole",
    "exportTemplate", "exportTemplateWord", "exportBlankLineBetweenParagraphs", "splitTrmChannels",
    "enableChunking", "prioritizeFirst20m", "segmentSeconds", "createdAt", "updatedAt",
    "orbetApiKey", "orbetBaseUrl", "defaultRecipeId", "enableSummariesGlossary",
    "guessSpeakerNames", "regexRecipesJson"};

// Every key at a value other than its default, in record order.
const char* kFullRecord = R"({"email":"ann@example.com","replicateToken":"r8_token","hfToken":"hf_token",)"
                          R"("defaultPromptId":"prompt-1","debugConsole":true,"exportTemplate":"{speakerName}: {text}",)"
                          R"("exportTemplateWord":"{text}","exportBlankLineBetweenParagraphs":true,)"
                          R"("splitTrmChannels":true,"enableChunking":true,"prioritizeFirst20m":true,)"
                          R"("segmentSeconds":900,"defaultRecipeId":"saved:abc","enableSummariesGlossary":true,)"
                          R"("guessSpeakerNames":true,"regexRecipesJson":"[]"})";

// The record as a row inserted with only the sync columns reads back.
const char* kDefaultsRecord = R"({"email":null,"replicateToken":null,"hfToken":null,)"
                              R"("defaultPromptId":null,"debugConsole":false,"exportTemplate":null,)"
                              R"("exportTemplateWord":null,"exportBlankLineBetweenParagraphs":false,)"
                              R"("splitTrmChannels":false,"enableChunking":true,"prioritizeFirst20m":true,)"
                              R"("segmentSeconds":null,"defaultRecipeId":null,"enableSummariesGlossary":false,)"
                              R"("guessSpeakerNames":false,"regexRecipesJson":null})";

// Gives a Value because it keeps the keys in the order of the text. The tests compare dumps, so a
// type that sorts its keys would not match the record order.
Value record(const char* text) { return Value::parse(text); }

// Runs the real command handlers against a database in a temporary home. Calls go through a
// Dispatcher and wait for the answer, while raw(), exec() and column() open connections of their
// own, so a test can arrange or inspect the stored row without passing through the code it tests.
class UserSettingsTest : public ::testing::Test {
 protected:
  // The members are complete before this body runs, so the commands can be bound to the system
  // store at once; a test that needs failures calls use(fake) later.
  UserSettingsTest() { use(*secrets_); }
  // The keyring outlives the test, so its items are removed here. The body runs while secrets_
  // still exists, and a removal that fails counts as a test failure.
  ~UserSettingsTest() override { EXPECT_TRUE(secrets_->remove_all().ok()); }

  // Routes the commands to another secret store (the fake, to make it fail).
  void use(SecretStore& secrets) {
    // The binder fills this table, so all binding has to be done before the table is moved into
    // the Dispatcher. The handlers keep a reference to the store, which therefore has to outlive
    // the Dispatcher.
    auto table = command_table();
    CommandBinder binder(table);
    bind_user_settings_commands(binder, secrets);
    dispatcher_ = std::make_unique<Dispatcher>(std::move(table), workers_);
  }

  // Turns the callback style of dispatch into a plain call: the callback fulfils the promise and
  // the caller waits on its future.
  CommandResult call(const std::string& name, json payload = json::object()) {
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    EXPECT_TRUE(dispatcher_->dispatch(name, std::move(payload),
                                      [&](CommandResult r) { answer.set_value(std::move(r)); }));
    // The callback holds `answer` by reference, so the function may not return before the answer
    // has arrived.
    return settled.get();
  }
  // Wraps the record in the one argument the command takes, named "settings".
  CommandResult update(const json& settings) {
    return call("update_user_settings", {{"settings", settings}});
  }
  // The call with its arguments read from JSON text as the shell reads them.
  CommandResult call_text(const std::string& name, std::string_view arguments) {
    // A parsed JSON object holds each key once, so a repetition shows only in the repeated_keys
    // that read_json reports beside the value. Both are handed on in the Payload, without which
    // the duplicate check would have nothing to find.
    auto read = read_json(arguments);
    if (!read) return Error{read.error()};
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    EXPECT_TRUE(dispatcher_->dispatch(name, Payload(std::move(read->value), std::move(read->repeated_keys)),
                                      [&](CommandResult r) { answer.set_value(std::move(r)); }));
    return settled.get();
  }
  // The record as the page gets it, as text so that key order counts.
  std::string read() {
    // An error becomes text as well, so a failed read shows its cause in the comparison that
    // expected a record.
    auto got = call("get_user_settings");
    return got.ok() ? got->dump() : "error: " + got.error();
  }

  Db raw() { return Db::open(database_path().value()).value(); }
  // Makes sure of the table first, so a test can insert a row before any command has run and can
  // name columns that only the additions bring. An ASSERT that fails here leaves this helper, not
  // the test that called it.
  void exec(const std::string& sql) {
    auto db = raw();
    ASSERT_TRUE(ensure_user_settings_table(db).ok());
    auto done = db.exec(sql.c_str());
    ASSERT_TRUE(done.ok()) << done.error();
  }
  // The value as stored, past every fallback of the reader; SQL NULL compares equal to nullptr.
  // The name is pasted into the statement, so it must be a plain column name.
  json column(const std::string& name) {
    auto db = raw();
    return testing::query_value(db, "SELECT " + name + " FROM user_settings WHERE userId = 'local_user'");
  }
  // Counts the rows of every user, so a stray one shows too. When the statement cannot be
  // prepared, as with no table, the answer is -1, which no real count can equal.
  int64_t rows() {
    auto db = raw();
    auto stmt = db.prepare("SELECT COUNT(*) FROM user_settings");
    return stmt && stmt->step().value() ? stmt->column_int(0) : -1;
  }
  // Looks into the system store even after use(fake); tests on the fake inspect fake.items
  // instead.
  std::optional<std::string> item(std::string_view field) { return secrets_->get(field).value(); }

  // Declared first, so the temporary home is in place before the other members are built and goes
  // away after them.
  testing::TempHome home;
  // An account of the test's own on the shared keyring, so that parallel
  // tests keep apart.
  std::unique_ptr<SecretStore> secrets_ = make_system_secret_store(
      {std::string("test-") + UnitTest::GetInstance()->current_test_info()->name() + "-" +
       std::to_string(getpid())});
  // Takes no part until a test passes it to use(). It stands before dispatcher_, so it outlives
  // the handlers that refer to it.
  testing::FakeSecretStore fake;

 private:
  // Has to stay above dispatcher_, which is built on this pool and must be destroyed before it.
  boost::asio::thread_pool workers_{1};
  std::unique_ptr<Dispatcher> dispatcher_;
};

// A read creates the table but never a row; only an update inserts one.
TEST_F(UserSettingsTest, AFreshDatabaseReadsNullAndGetsTheTwentyTwoColumns) {
  // This read has to come first, since it is what creates the table; raw() merely opens the file.
  EXPECT_EQ(read(), "null");
  auto db = raw();
  EXPECT_EQ(table_columns(db, "user_settings").value(), kCreatedColumns);
  EXPECT_EQ(rows(), 0);
}

// Starts from 9 of the 22 columns. Of the 16 additions, segmentSeconds, createdAt and updatedAt
// are there already, so 13 are appended.
TEST_F(UserSettingsTest, AnOlderTableGetsItsMissingColumnsAppendedInOrderWithDefaults) {
  {
    // The block closes this connection before the command opens its own.
    auto db = raw();
    ASSERT_TRUE(db.exec("CREATE TABLE user_settings (id TEXT PRIMARY KEY, userId TEXT UNIQUE, email TEXT, "
                        "replicateToken TEXT, hfToken TEXT, defaultPromptId TEXT, segmentSeconds INTEGER, "
                        "createdAt TEXT, updatedAt TEXT);"
                        "INSERT INTO user_settings (id, userId) VALUES ('old', 'local_user')")
                    .ok());
  }
  // The old row takes the defaults named in each ALTER. Without DEFAULT 0 debugConsole would be
  // NULL, which its rule refuses, and the whole read would fail. enableChunking reads true from
  // DEFAULT 1.
  ASSERT_EQ(read(), R"({"email":null,"replicateToken":null,"hfToken":null,"defaultPromptId":null,)"
                    R"("debugConsole":false,"exportTemplate":null,"exportTemplateWord":null,)"
                    R"("exportBlankLineBetweenParagraphs":false,"splitTrmChannels":false,)"
                    R"("enableChunking":true,"prioritizeFirst20m":true,"segmentSeconds":null,)"
                    R"("defaultRecipeId":null,"enableSummariesGlossary":false,"guessSpeakerNames":false,)"
                    R"("regexRecipesJson":null})");
  auto db = raw();
  // The order differs from that of a new table because additions go to the end. Reads are not
  // affected, as the SELECT names its columns.
  EXPECT_EQ(table_columns(db, "user_settings").value(),
            (Names{"id", "userId", "email", "replicateToken", "hfToken", "defaultPromptId",
                   "segmentSeconds", "createdAt", "updatedAt", "debugConsole", "exportTemplate",
                   "exportTemplateWord", "exportBlankLineBetweenParagraphs", "splitTrmChannels",
                   "enableChunking", "prioritizeFirst20m", "orbetApiKey", "orbetBaseUrl",
                   "defaultRecipeId", "enableSummariesGlossary", "guessSpeakerNames", "regexRecipesJson"}));
}

TEST_F(UserSettingsTest, AnUpdateWritesEveryFieldAndAReadGivesItBackInKeyOrder) {
  // No row exists yet, so this update takes the INSERT path; the later ones find the row and take
  // the UPDATE path.
  ASSERT_TRUE(update({{"email", "ann@example.com"}}).ok());
  EXPECT_EQ(read(), R"({"email":"ann@example.com","replicateToken":null,"hfToken":null,)"
                    R"("defaultPromptId":null,"debugConsole":false,"exportTemplate":null,)"
                    R"("exportTemplateWord":null,"exportBlankLineBetweenParagraphs":false,)"
                    R"("splitTrmChannels":false,"enableChunking":false,"prioritizeFirst20m":false,)"
                    R"("segmentSeconds":null,"defaultRecipeId":null,"enableSummariesGlossary":false,)"
                    R"("guessSpeakerNames":false,"regexRecipesJson":null})")
      << "a missing key is stored as null or false, whatever the column default";
  // The form of a version 4 UUID: the third group starts with 4, the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(column("id").get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The format SQLite's CURRENT_TIMESTAMP writes, with a space and no zone.
  EXPECT_TRUE(std::regex_match(column("createdAt").get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

  const Value full = record(kFullRecord);
  ASSERT_TRUE(update(json::parse(kFullRecord)).ok());
  EXPECT_EQ(read(), full.dump()) << "the second write updates the same row";
  EXPECT_EQ(rows(), 1);

  // The page's read, merge, write: only its own key changes.
  Value merged = full;
  // Changing the Value, not a json copy, keeps the key in its place, so the dump below can be
  // compared as text.
  merged["defaultRecipeId"] = "standard-transcription";
  ASSERT_TRUE(update(json::parse(merged.dump())).ok());
  EXPECT_EQ(read(), merged.dump());

  // The array form: values in key order, the missing tail at its defaults.
  ASSERT_TRUE(update(json::array({"bob@example.com", nullptr, "hf", nullptr, true})).ok());
  // Five values fill email to debugConsole and the other 11 keys fall to null or false.
  // enableChunking was true in the row before and is false now: an update replaces the record, it
  // does not merge. The null in second place also removes the replicateToken item stored earlier.
  EXPECT_EQ(read(), R"({"email":"bob@example.com","replicateToken":null,"hfToken":"hf",)"
                    R"("defaultPromptId":null,"debugConsole":true,"exportTemplate":null,)"
                    R"("exportTemplateWord":null,"exportBlankLineBetweenParagraphs":false,)"
                    R"("splitTrmChannels":false,"enableChunking":false,"prioritizeFirst20m":false,)"
                    R"("segmentSeconds":null,"defaultRecipeId":null,"enableSummariesGlossary":false,)"
                    R"("guessSpeakerNames":false,"regexRecipesJson":null})");
}

// The record is converted as a whole before the database or the secret store is opened, so one bad
// value leaves everything as it was.
TEST_F(UserSettingsTest, TheReaderTakesOnlyValuesOfTheRightTypeAndRefusesBeforeTheStoreIsTouched) {
  ASSERT_TRUE(update({{"email", "kept@example.com"}, {"segmentSeconds", 120}}).ok());
  const std::string before = read();
  // The reader gives only the cause; the argument and command names are put before it on the way
  // to the caller.
  const std::string prefix = "invalid args `settings` for command `update_user_settings`: ";
  // Each entry breaks one rule. 9223372036854775808 is one more than an int64_t holds, and only
  // the separate check on unsigned numbers stops it. In the array "yes" sits at index 4, the place
  // of debugConsole, and 17 values are one more than the 16 keys.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"segmentSeconds", 90.5}}, "invalid type: floating point `90.5`, expected i64"},
      {{{"segmentSeconds", 9223372036854775808ull}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {{{"segmentSeconds", "600"}}, "invalid type: string \"600\", expected i64"},
      {{{"debugConsole", nullptr}}, "invalid type: null, expected a boolean"},
      {{{"enableChunking", 1}}, "invalid type: integer `1`, expected a boolean"},
      {{{"email", 5}}, "invalid type: integer `5`, expected a string"},
      {{{"replicateToken", json::array()}}, "invalid type: sequence, expected a string"},
      {json::array({nullptr, nullptr, nullptr, nullptr, "yes"}), "invalid type: string \"yes\", expected a boolean"},
      {json(std::vector<json>(17, nullptr)), "invalid length 17, expected fewer elements in array"},
      {"settings", "invalid type: string \"settings\", expected struct UserSettings"},
  };
  for (const auto& [settings, cause] : refused) {
    auto result = update(settings);
    ASSERT_FALSE(result.ok()) << settings.dump();
    EXPECT_EQ(result.error(), prefix + cause) << settings.dump();
  }
  // Ten refusals later the record still reads the same, tokens included.
  EXPECT_EQ(read(), before);

  // The reader checks the type and not the range: zero and negative numbers are stored as given, 0
  // stays distinct from null, and the largest int64_t is still accepted.
  const std::vector<std::pair<json, json>> accepted = {
      {{{"segmentSeconds", 0}}, 0},
      {{{"segmentSeconds", -5}}, -5},
      {{{"segmentSeconds", 9223372036854775807ll}}, 9223372036854775807ll},
      {{{"segmentSeconds", nullptr}}, nullptr},
  };
  for (const auto& [settings, stored] : accepted) {
    ASSERT_TRUE(update(settings).ok()) << settings.dump();
    // Looks at the column itself, since the reader would turn a value of a wrong type into 600 and
    // hide it.
    EXPECT_EQ(column("segmentSeconds"), stored) << settings.dump();
  }
  ASSERT_TRUE(update({{"Email", "x"}, {"unknown", {1, 2}}, {"email", "y"}}).ok());
  EXPECT_EQ(column("email"), "y") << "keys match with case; others are ignored";
}

TEST_F(UserSettingsTest, ARecordKeyGivenTwiceInTheCallsTextIsRefused) {
  ASSERT_TRUE(update({{"email", "before@example.com"}}).ok());
  // In the third text both keys repeat, and the error names segmentSeconds because its second
  // appearance comes before that of email. The record's own key order, where email is first, does
  // not decide.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"settings":{"email":"a","email":"b"}})", "duplicate field `email`"},
      {R"({"settings":{"debugConsole":true,"email":null,"debugConsole":false}})", "duplicate field `debugConsole`"},
      {R"({"settings":{"segmentSeconds":60,"email":"a","segmentSeconds":null,"email":"b"}})",
       "duplicate field `segmentSeconds`"},
  };
  for (const auto& [text, error] : cases) {
    auto result = call_text("update_user_settings", text);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error(), "invalid args `settings` for command `update_user_settings`: " + error);
  }
  // No refused call reached the row.
  EXPECT_EQ(column("email"), "before@example.com");
  // Other keys may repeat, at the record's level or inside the record.
  ASSERT_TRUE(call_text("update_user_settings",
                        R"({"settings":{"other":1,"other":2,"email":"a","x":{"email":1,"email":2}},"y":1,"y":2})")
                  .ok());
  // The inner "x" object repeats email too, but only a repetition directly in the record counts,
  // so the outer "a" is stored.
  EXPECT_EQ(column("email"), "a");
}

TEST_F(UserSettingsTest, ADeeplyNestedRecordIsReadWithoutCopyingIt) {
  // Built by the library's parser, which keeps its own stack; a copy of it
  // would recurse 200,000 calls deep.
  const size_t depth = 200000;
  // Email becomes an array nested 200,000 levels deep, valid JSON of a type the field refuses.
  json payload = json::parse(R"({"settings":{"email":)" + std::string(depth, '[') + std::string(depth, ']') + "}}");
  // The payload is moved for the reason above; passing it as an lvalue would make the copy that
  // the test rules out.
  auto result = call("update_user_settings", std::move(payload));
  ASSERT_FALSE(result.ok());
  // The message names only the outermost type, so building it needs no walk into the nesting.
  EXPECT_EQ(result.error(),
            "invalid args `settings` for command `update_user_settings`: invalid type: sequence, expected a string");
  // The refusal left no row behind.
  EXPECT_EQ(read(), "null");
}

// Works on the reader alone, so it needs no fixture, database or secret store.
TEST(UserSettingsText, ARecordKeyGivenTwiceIsRefused) {
  // An empty second text means the record is accepted. Of the repeated paths only those of one key
  // are kept, and "other" is no record key, so the third text passes. The array has no keys to
  // repeat and leaves 13 values out.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"email":"a","email":"b"})", "duplicate field `email`"},
      {R"({"debugConsole":true,"email":null,"debugConsole":false})", "duplicate field `debugConsole`"},
      {R"({"other":1,"other":2,"email":"a"})", ""},
      {R"(["a",null,null])", ""},
      {R"({"email":"a","debugConsole":null})", "invalid type: null, expected a boolean"},
  };
  for (const auto& [text, error] : cases) {
    auto settings = read_user_settings_text(text);
    EXPECT_EQ(settings.ok() ? "" : settings.error(), error) << text;
    if (settings.ok()) {
      // Both accepted texts carry this email, which shows the record was read and not just let
      // through.
      EXPECT_EQ(settings->email, "a") << text;
    }
  }
}

// Covers both sides of the column rules: some columns replace an unusual value with a fallback,
// while email, defaultPromptId, debugConsole and a token taken from its column fail the whole
// read.
TEST_F(UserSettingsTest, OddColumnValuesReadByTheirFallbackOrFailTheRead) {
  {
    // Columns without a declared type keep every value as written, as a
    // table made by other hands can.
    auto db = raw();
    // With the usual declared types SQLite would convert on writing: '1' in an INTEGER column
    // becomes 1, and 5 in a TEXT column becomes '5'. The cases below would then never meet the
    // wrong type.
    ASSERT_TRUE(db.exec("CREATE TABLE user_settings (id TEXT PRIMARY KEY, userId TEXT UNIQUE, email, "
                        "replicateToken, hfToken, defaultPromptId, debugConsole, exportTemplate, "
                        "exportTemplateWord, exportBlankLineBetweenParagraphs, splitTrmChannels, "
                        "enableChunking, prioritizeFirst20m, segmentSeconds, createdAt, updatedAt, "
                        "defaultRecipeId, enableSummariesGlossary, guessSpeakerNames, regexRecipesJson)")
                    .ok());
  }
  // debugConsole has no default in this table, and leaving it NULL would make every read below
  // fail.
  exec("INSERT INTO user_settings (id, userId, debugConsole) VALUES ('x', 'local_user', 0)");
  // Each entry gives column, SQL literal, key and expected value. 1.5 is a REAL, so segmentSeconds
  // reads as 600, while NULL stays null. X'41' is a blob, not text, and gives null. '1' is text,
  // so guessSpeakerNames falls back to false, whereas the integers 2 and -1 count as true.
  const std::vector<std::tuple<std::string, std::string, std::string, Value>> fallbacks = {
      {"segmentSeconds", "'abc'", "segmentSeconds", 600},
      {"segmentSeconds", "1.5", "segmentSeconds", 600},
      {"segmentSeconds", "NULL", "segmentSeconds", nullptr},
      {"segmentSeconds", "0", "segmentSeconds", 0},
      {"exportTemplate", "5", "exportTemplate", nullptr},
      {"exportTemplateWord", "X'41'", "exportTemplateWord", nullptr},
      {"defaultRecipeId", "'saved:1'", "defaultRecipeId", "saved:1"},
      {"enableChunking", "NULL", "enableChunking", true},
      {"prioritizeFirst20m", "'no'", "prioritizeFirst20m", true},
      {"enableChunking", "0", "enableChunking", false},
      {"splitTrmChannels", "NULL", "splitTrmChannels", false},
      {"exportBlankLineBetweenParagraphs", "2", "exportBlankLineBetweenParagraphs", true},
      {"guessSpeakerNames", "'1'", "guessSpeakerNames", false},
      {"debugConsole", "-1", "debugConsole", true},
  };
  for (const auto& [col, sql, key, expected] : fallbacks) {
    // Earlier values stay in the row from round to round; that does no harm, as none of them fails
    // the read.
    exec("UPDATE user_settings SET " + col + " = " + sql);
    auto got = call("get_user_settings");
    ASSERT_TRUE(got.ok()) << col << " = " << sql << ": " << got.error();
    EXPECT_EQ((*got)[key], expected) << col << " = " << sql;
  }

  // The index is the column's place in the SELECT, not in the table: email is 0, hfToken 2,
  // defaultPromptId 3 and debugConsole 4. The hfToken case works only because the store has no
  // such item; with one, the column's type would not be checked.
  const std::vector<std::tuple<std::string, std::string, std::string>> failures = {
      {"debugConsole", "NULL", "Invalid column type Null at index: 4, name: debugConsole"},
      {"debugConsole", "'1'", "Invalid column type Text at index: 4, name: debugConsole"},
      {"email", "5", "Invalid column type Integer at index: 0, name: email"},
      {"defaultPromptId", "1.5", "Invalid column type Real at index: 3, name: defaultPromptId"},
      {"email", "X'00'", "Invalid column type Blob at index: 0, name: email"},
      {"hfToken", "7", "Invalid column type Integer at index: 2, name: hfToken"},
  };
  for (const auto& [col, sql, error] : failures) {
    // The read stops at the first bad column, so the one from the previous round has to be reset.
    // An email still holding 5 would fail at index 0 before defaultPromptId at index 3 was looked
    // at.
    exec("UPDATE user_settings SET debugConsole = 0, email = NULL, defaultPromptId = NULL, hfToken = NULL");
    exec("UPDATE user_settings SET " + col + " = " + sql);
    auto got = call("get_user_settings");
    ASSERT_FALSE(got.ok()) << col << " = " << sql;
    EXPECT_EQ(got.error(), error);
  }
}

TEST_F(UserSettingsTest, TokensLiveInTheSecretStoreAndComeBackExactly) {
  Value settings = record(kFullRecord);
  // The pairs run in order on the same store, so a null after a text also checks that the earlier
  // item is removed.
  const std::vector<std::pair<json, json>> tokens = {
      {"r8_secret", "hf_secret"}, {"", ""}, {nullptr, "only-hf"}, {nullptr, nullptr}};
  for (const auto& [replicate, hf] : tokens) {
    settings["replicateToken"] = replicate;
    settings["hfToken"] = hf;
    ASSERT_TRUE(update(json::parse(settings.dump())).ok());
    EXPECT_EQ(read(), settings.dump()) << "an empty token stays empty, only an absent one is null";
    // The token columns are bound as NULL on each write, whatever the record holds.
    EXPECT_EQ(column("replicateToken"), nullptr);
    EXPECT_EQ(column("hfToken"), nullptr);
    // The item is present exactly when the record gave a text.
    EXPECT_EQ(item(kReplicateTokenField),
              replicate.is_null() ? std::nullopt : std::optional(replicate.get<std::string>()));
    EXPECT_EQ(item(kHfTokenField), hf.is_null() ? std::nullopt : std::optional(hf.get<std::string>()));
  }
}

TEST_F(UserSettingsTest, ATokenLeftInItsColumnIsMovedIntoTheSecretStoreOnRead) {
  // The old updatedAt is a marker: any statement that touched it would leave the current time
  // instead.
  exec("INSERT INTO user_settings (id, userId, replicateToken, hfToken, updatedAt) "
       "VALUES ('x', 'local_user', 'legacy-r8', '', '2001-01-01 00:00:00')");
  // The first pass finds the tokens in their columns and moves them; the second has only the items
  // to answer from.
  for (int pass = 0; pass < 2; ++pass) {
    auto got = call("get_user_settings");
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ((*got)["replicateToken"], "legacy-r8") << "pass " << pass;
    EXPECT_EQ((*got)["hfToken"], "") << "pass " << pass;
    EXPECT_EQ(column("replicateToken"), nullptr);
    EXPECT_EQ(column("hfToken"), nullptr);
    EXPECT_EQ(item(kReplicateTokenField), "legacy-r8");
    EXPECT_EQ(item(kHfTokenField), "");
  }
  EXPECT_EQ(column("updatedAt"), "2001-01-01 00:00:00") << "moving a token is no user update";

  // A stale column beside an item: the item wins and the column is emptied.
  exec("UPDATE user_settings SET replicateToken = 'stale'");
  // With an item present the column's text is not even read. It is noted only as something to
  // clear, so "stale" can never overwrite the item.
  EXPECT_EQ(record(read().c_str())["replicateToken"], "legacy-r8");
  EXPECT_EQ(column("replicateToken"), nullptr);
}

TEST_F(UserSettingsTest, AFailingSecretStoreFailsTheCommandAndLosesNoToken) {
  exec("INSERT INTO user_settings (id, userId, email, replicateToken, debugConsole) "
       "VALUES ('x', 'local_user', 'old@example.com', 'only-in-column', 0)");
  // From here the commands see a store without items, so the token exists only in its column.
  use(fake);

  fake.fail(Op::Set, "store refused the write");
  fake.fail(Op::Remove, "store refused the removal");
  // The two rounds reach the two ways of writing: a new text goes to set, a null beside an
  // existing item goes to remove.
  for (const json& token : {json("new-token"), json(nullptr)}) {
    // A null token fails only when there is an item to remove.
    if (token.is_null()) fake.items["replicateToken"] = "in-store";
    auto result = update({{"email", "new@example.com"}, {"replicateToken", token}});
    // The planted item must go, or the reads below would find it and never try to move the
    // column's token.
    fake.items.erase("replicateToken");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), token.is_null() ? "store refused the removal" : "store refused the write");
    // The secret store is written before the row, so its failure ends the command while the only
    // copy of the token is still in the column.
    EXPECT_EQ(column("replicateToken"), "only-in-column");
    EXPECT_EQ(column("email"), "old@example.com") << "the row stays as it was";
  }

  // The read itself could answer, but it must first move the token; when that fails it reports the
  // error and leaves the column filled.
  auto moving = call("get_user_settings");
  ASSERT_FALSE(moving.ok()) << "the legacy token cannot be moved";
  EXPECT_EQ(moving.error(), "store refused the write");
  EXPECT_EQ(column("replicateToken"), "only-in-column");

  fake.succeed(Op::Set);
  // A store that cannot be read is an error and not the same as a missing item, so the read does
  // not fall back on the column.
  fake.fail(Op::Get, "store unreadable");
  auto unreadable = call("get_user_settings");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "store unreadable");

  fake.succeed(Op::Get);
  // With the store working again the same read finishes the move: the item is written first, then
  // the column is emptied.
  EXPECT_EQ(record(read().c_str())["replicateToken"], "only-in-column");
  EXPECT_EQ(fake.items.at("replicateToken"), "only-in-column");
  EXPECT_EQ(column("replicateToken"), nullptr);
}

// A desktop without a keyring: settings without tokens, or with the tokens
// the store already holds, save without a write to the store.
TEST_F(UserSettingsTest, SettingsWithNullOrUnchangedTokensSaveWithoutWritingTheSecretStore) {
  use(fake);
  // Even looking up an item fails, as it would with no keyring service at all.
  for (Op op : {Op::Get, Op::Set, Op::Remove, Op::RemoveAll}) fake.fail(op, "no keyring here");
  // A failed lookup is forgiven only for a null token, since there is nothing to store. column()
  // checks the outcome because get_user_settings would fail on the same lookup.
  ASSERT_TRUE(update({{"email", "a@example.com"}, {"replicateToken", nullptr}, {"hfToken", nullptr}}).ok());
  EXPECT_EQ(column("email"), "a@example.com");
  auto token = update({{"email", "b@example.com"}, {"replicateToken", "r8"}});
  ASSERT_FALSE(token.ok()) << "a token to store needs the store";
  EXPECT_EQ(token.error(), "no keyring here");
  // The row kept its former email, as the token is handled before the row is written.
  EXPECT_EQ(column("email"), "a@example.com");

  // Lookups work again but set and remove still fail, so the update below can succeed only if
  // equal tokens cause no write.
  fake.succeed(Op::Get);
  fake.items = {{"replicateToken", "r8"}, {"hfToken", "hf"}};
  ASSERT_TRUE(update({{"email", "c@example.com"}, {"replicateToken", "r8"}, {"hfToken", "hf"}}).ok());
  EXPECT_EQ(column("email"), "c@example.com");
  EXPECT_EQ(fake.items.at("replicateToken"), "r8");
}

TEST_F(UserSettingsTest, ARowInsertedForTheSyncKeyReadsItsDefaultsAndKeepsItsColumnsOnUpdate) {
  // Leaves the 16 record fields to the table's defaults, as a row made only for the sync columns
  // would.
  exec("INSERT INTO user_settings (id, userId, orbetApiKey, orbetBaseUrl, createdAt, updatedAt) "
       "VALUES ('sync-row', 'local_user', NULL, 'https://orbet.test', '2001-01-01 00:00:00', "
       "'2001-01-01 00:00:00')");
  // Here enableChunking and prioritizeFirst20m are true, from the column defaults; an update that
  // leaves them out writes false.
  EXPECT_EQ(read(), record(kDefaultsRecord).dump());
  // The row is found by its userId. A second INSERT would break the UNIQUE rule on that column.
  ASSERT_TRUE(update(json::parse(kFullRecord)).ok()) << "an UPDATE, not an INSERT that meets the row";
  EXPECT_EQ(read(), record(kFullRecord).dump());
  // The UPDATE names neither id, orbetBaseUrl nor createdAt, so these keep their values, and of
  // the two times only updatedAt moves on.
  EXPECT_EQ(column("id"), "sync-row");
  EXPECT_EQ(column("orbetBaseUrl"), "https://orbet.test");
  EXPECT_EQ(column("createdAt"), "2001-01-01 00:00:00");
  EXPECT_NE(column("updatedAt"), "2001-01-01 00:00:00");
}

TEST_F(UserSettingsTest, TheSyncKeyIsStoredReadAndClearedWithoutCreatingARow) {
  EXPECT_EQ(call("orbet_get_api_key")->dump(), "null");
  ASSERT_EQ(call("orbet_store_api_key", {{"key", "key-1"}})->dump(), "null");
  EXPECT_EQ(rows(), 0) << "storing the key creates no row";
  EXPECT_EQ(call("orbet_get_api_key")->dump(), R"("key-1")");
  ASSERT_EQ(call("orbet_clear_api_key")->dump(), "null");
  EXPECT_EQ(call("orbet_get_api_key")->dump(), "null");
  EXPECT_TRUE(call("orbet_clear_api_key").ok()) << "clearing an absent key is no failure";
  EXPECT_EQ(rows(), 0);

  // A leftover key in the column, with a fixed time, shows what storing a new key does to an
  // existing row.
  exec("INSERT INTO user_settings (id, userId, orbetApiKey, updatedAt) "
       "VALUES ('x', 'local_user', 'stale', '2001-01-01 00:00:00')");
  ASSERT_TRUE(call("orbet_store_api_key", {{"key", "key-2"}}).ok());
  EXPECT_EQ(column("orbetApiKey"), nullptr);
  // Storing or clearing the key counts as a change by the user and moves updatedAt, unlike the
  // silent move of a legacy token.
  EXPECT_NE(column("updatedAt"), "2001-01-01 00:00:00");
  EXPECT_EQ(item(kOrbetApiKeyField), "key-2");

  // Fills the column and sets the time back, so that the effect of clearing can be told from that
  // of storing.
  exec("UPDATE user_settings SET orbetApiKey = 'stale', updatedAt = '2001-01-01 00:00:00'");
  ASSERT_TRUE(call("orbet_clear_api_key").ok());
  EXPECT_EQ(column("orbetApiKey"), nullptr);
  EXPECT_NE(column("updatedAt"), "2001-01-01 00:00:00");
  EXPECT_EQ(item(kOrbetApiKeyField), std::nullopt);
}

TEST_F(UserSettingsTest, ASyncKeyLeftInItsColumnIsTakenOverOnce) {
  exec("INSERT INTO user_settings (id, userId, orbetApiKey) VALUES ('x', 'local_user', 'legacy-key')");
  EXPECT_EQ(call("orbet_get_api_key")->dump(), R"("legacy-key")");
  EXPECT_EQ(column("orbetApiKey"), nullptr);
  EXPECT_EQ(item(kOrbetApiKeyField), "legacy-key");
  // Calls the function directly, without the command, and gets the same key now that the column is
  // empty.
  EXPECT_EQ(read_orbet_api_key(*secrets_).value(), "legacy-key") << "the shared read finds it again";

  // The item has to go first; otherwise the null expected below would say nothing about the
  // column.
  ASSERT_TRUE(clear_orbet_api_key(*secrets_).ok());
  exec("UPDATE user_settings SET orbetApiKey = ''");
  EXPECT_EQ(call("orbet_get_api_key")->dump(), "null") << "an empty column holds no key";
  EXPECT_EQ(item(kOrbetApiKeyField), std::nullopt);
}

TEST_F(UserSettingsTest, AFailingSecretStoreFailsTheKeyCommandsAndKeepsTheColumn) {
  exec("INSERT INTO user_settings (id, userId, orbetApiKey) VALUES ('x', 'local_user', 'legacy-key')");
  use(fake);
  // The read is refused by this failure too: it has to move "legacy-key" into the store before it
  // can answer.
  fake.fail(Op::Set, "store refused the write");
  fake.fail(Op::Remove, "store refused the removal");
  const std::vector<std::pair<std::string, json>> calls = {
      {"orbet_get_api_key", json::object()},
      {"orbet_store_api_key", {{"key", "new"}}},
      {"orbet_clear_api_key", json::object()},
  };
  for (const auto& [name, args] : calls) {
    auto result = call(name, args);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), name == "orbet_clear_api_key" ? "store refused the removal"
                                                             : "store refused the write");
    // Checked in each round, because the next command needs the key still in its column.
    EXPECT_EQ(column("orbetApiKey"), "legacy-key") << name;
  }
}

TEST_F(UserSettingsTest, RemovingTheUserSecretsTakesTokensAndSyncKey) {
  ASSERT_TRUE(update(json::parse(kFullRecord)).ok());
  ASSERT_TRUE(call("orbet_store_api_key", {{"key", "key-1"}}).ok());
  ASSERT_TRUE(remove_user_secrets(*secrets_).ok());
  // The row itself stays, so the read still gives a record, now with null tokens.
  auto got = call("get_user_settings");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)["replicateToken"], nullptr);
  EXPECT_EQ((*got)["hfToken"], nullptr);
  EXPECT_EQ(call("orbet_get_api_key")->dump(), "null");

  // The store's own error has to come back to the caller unchanged.
  fake.fail(Op::RemoveAll, "store refused");
  auto failed = remove_user_secrets(fake);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "store refused");
}

TEST_F(UserSettingsTest, NoTokenKeyOrRecordReachesTheLog) {
  std::ostringstream log;
  // Kept so that it can be put back. The capturing logger writes to the local `log`, which is gone
  // once the test ends.
  auto previous = spdlog::default_logger();
  auto capture = std::make_shared<spdlog::logger>(
      "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  // At trace level a message of any severity would be caught.
  capture->set_level(spdlog::level::trace);
  spdlog::set_default_logger(capture);

  // Secrets in their legacy columns make the two reads below go through the moving code, which has
  // a log line of its own.
  exec("INSERT INTO user_settings (id, userId, hfToken, orbetApiKey, debugConsole) "
       "VALUES ('x', 'local_user', 'legacy-hf-secret', 'legacy-key-secret', 0)");
  (void)call("get_user_settings");
  (void)call("orbet_get_api_key");
  Value settings = record(kFullRecord);
  settings["replicateToken"] = "r8-secret";
  (void)update(json::parse(settings.dump()));
  (void)update({{"segmentSeconds", 1.5}, {"replicateToken", "refused-secret"}});
  (void)call("orbet_store_api_key", {{"key", "key-secret"}});
  (void)call("get_user_settings");

  spdlog::set_default_logger(previous);
  // Covers secrets that were moved, saved and refused, and the email as a piece of the record
  // itself.
  for (const char* secret : {"legacy-hf-secret", "legacy-key-secret", "r8-secret", "refused-secret",
                             "key-secret", "ann@example.com"})
    EXPECT_EQ(log.str().find(secret), std::string::npos) << secret << " in:\n" << log.str();
}

// A full disk takes writes away, not reads: each read answers with what is
// stored, also where it would otherwise tidy up a column or create its table.
TEST_F(UserSettingsTest, ReadsOnAFullDiskAnswerWithWhatIsStored) {
  // One state of the database with the answers both reads must give, before and after the first
  // read has tidied what it can.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string settings;  // what get_user_settings answers
    Value key;             // what orbet_get_api_key answers
  };
  const std::vector<Case> cases = {
      {"a saved record", [&] { ASSERT_TRUE(update(json::parse(kFullRecord)).ok()); }, record(kFullRecord).dump(),
       nullptr},
      {"a token left in its column that the store holds already",
       [&] {
         ASSERT_TRUE(update(json::parse(kFullRecord)).ok());
         // The item saved just before holds "hf_token", so the expected record shows that the item
         // wins over 'legacy' in the column.
         exec("UPDATE user_settings SET hfToken = 'legacy', orbetApiKey = 'legacy-key'");
         ASSERT_TRUE(call("orbet_store_api_key", {{"key", "sync-key"}}).ok());
         // Storing the key emptied this column, so it is filled again to leave an item and a
         // leftover side by side.
         exec("UPDATE user_settings SET orbetApiKey = 'legacy-key'");
       },
       record(kFullRecord).dump(), "sync-key"},
      {"a sync key only in its column",
       [&] {
         // The keyring is not on the full disk, so the key can still be moved there even if its
         // column cannot be cleared.
         exec("INSERT INTO user_settings (id, userId, orbetApiKey) VALUES ('x', 'local_user', 'legacy-key')");
       },
       record(kDefaultsRecord).dump(), "legacy-key"},
      {"a database without the table",
       [&] {
         auto db = raw();
         // Gives the database file some content but no user_settings table. With the disk full
         // that table cannot be created, and the settings read has to answer null.
         ASSERT_TRUE(ensure_transcripts_table(db).ok());
       },
       "null", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new disk for each case, mounted over the data directory, so no database is carried over.
    testing::SmallDisk disk(home.root() / "data", 1);
    // Where no disk can be mounted the whole test is skipped, not just this case.
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    // The keyring is shared by the cases; a token left from the one before would answer in place
    // of the state arranged here.
    ASSERT_TRUE(secrets_->remove_all().ok());
    // Must come before the disk is filled, as it writes to the database.
    c.arrange();
    disk.fill();
    // Makes sure the disk really is full; with room left the writes would succeed and the test
    // would prove nothing.
    ASSERT_LT(disk.free_bytes(), 4096u);
    // The first read may move a token and fail to clear its column. The second starts from that
    // half-finished state and has to answer the same.
    for (int read_again = 0; read_again < 2; ++read_again) {
      EXPECT_EQ(read(), c.settings);
      auto key = call("orbet_get_api_key");
      ASSERT_TRUE(key.ok()) << key.error();
      EXPECT_EQ(*key, c.key);
    }
  }
}

}  // namespace
}  // namespace kiv
