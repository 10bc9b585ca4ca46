/*
 * Exercises the transcript updates against a real SQLite database in a temporary home. Most tests
 * send a JSON payload through the Dispatcher, wait for the answer, then read the column back over
 * a separate connection, so they see what was stored and not only what was reported. The fixture
 * seeds one row, t1, which the tests change and inspect. Refusals are checked for their message
 * and, in several tests, for leaving the earlier value in place. The duration tests and the last
 * test call the native functions directly.
 */
#include "store/transcript_updates.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <limits>

#include "core/command_table.h"
#include "store/commands.h"
#include "store/transcript.h"
#include "store/transcripts_table.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

// The update commands through the same table and dispatcher the page uses.
class TranscriptUpdates : public ::testing::Test {
 protected:
  // The binder fills `table`, so the commands must be bound before the table is moved into the
  // dispatcher. The inserted row leaves completed_at and the review columns unset, which the tests
  // on completion time and partial updates start from.
  void SetUp() override {
    auto table = command_table();
    CommandBinder binder(table);
    bind_store_commands(binder);
    dispatcher = std::make_unique<Dispatcher>(std::move(table), workers);
    auto db = Db::open(database_path().value()).value();
    ASSERT_TRUE(ensure_transcripts_table(db).ok());
    ASSERT_TRUE(db.exec("INSERT INTO simple_transcripts (id, filename, status, created_at) "
                        "VALUES ('t1', 'a.mp3', 'AUDIO_ONLY', '2025-01-01')").ok());
  }

  // Turns the callback style of the dispatcher into a plain return value. The callback captures
  // `answer` by reference, and waiting on the future keeps that promise alive until the result has
  // been set.
  CommandResult call(const std::string& name, json payload) {
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    EXPECT_TRUE(dispatcher->dispatch(name, std::move(payload),
                                     [&](CommandResult r) { answer.set_value(std::move(r)); }));
    return settled.get();
  }

  // The stored value of one column of t1 as JSON (null, number or text).
  json column(const std::string& name) {
    // A fresh connection for each read, so the value comes from the database and not from state
    // held by the code under test.
    auto db = Db::open(database_path().value()).value();
    auto stmt = db.prepare("SELECT " + name + " FROM simple_transcripts WHERE id = 't1'").value();
    // The row must exist: stepping to it is what makes the column type and value below readable.
    EXPECT_TRUE(stmt.step().value());
    switch (stmt.column_type(0)) {
      case SQLITE_NULL: return nullptr;
      case SQLITE_INTEGER: return stmt.column_int(0);
      case SQLITE_FLOAT: return stmt.column_double(0);
      default: return std::string(stmt.column_text(0));
    }
  }

  // Makes every later open of the database fail.
  void break_database() {
    // `column` opens the database too, so a test that calls this can look only at the returned
    // errors afterwards.
    for (const char* marker : {"package.json", "pnpm-workspace.yaml"})
      std::ofstream(home.root() / marker) << "{}";
  }

  testing::TempHome home;
  boost::asio::thread_pool workers{2};
  // Declared last so that it is destroyed first, before the worker threads it uses and the
  // temporary home.
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(TranscriptUpdates, EachSingleColumnCommandWritesItsColumnAndIgnoresUnknownIds) {
  for (const ColumnUpdate& update : column_updates()) {
    // The command's own name is inside the text, so a write that landed in another command's
    // column would show up as a mismatch. The outer spaces would be lost if the JSON were parsed
    // and written out again.
    const std::string text = R"( {"written by":")" + std::string(update.command) + R"("} )";
    auto result = call(update.command, json{{"id", "t1"}, {update.key, text}});
    ASSERT_TRUE(result.ok()) << update.command << ": " << result.error();
    EXPECT_TRUE(result.value().is_null());
    EXPECT_EQ(column(update.column), text) << "stored unchanged, spaces and all: " << update.command;

    // "[]" passes the checks of every row in the table, so success here shows that the unknown id
    // is no error, and the next check shows that t1 was not touched.
    auto elsewhere = call(update.command, json{{"id", "nobody"}, {update.key, "[]"}});
    EXPECT_TRUE(elsewhere.ok()) << update.command;
    EXPECT_EQ(column(update.column), text) << update.command;
  }
  // The status column holds whatever text was sent, and reading the whole record still works with
  // such a value.
  auto record = get_transcript("t1").value();
  EXPECT_EQ(record->status, R"( {"written by":"update_transcript_status"} )");
}

TEST_F(TranscriptUpdates, JsonColumnsRefuseBadTextBeforeTheDatabaseIsOpened) {
  break_database();
  for (const ColumnUpdate& update : column_updates()) {
    // "{" is unfinished JSON but only one level deep. Columns with a prefix refuse it by
    // themselves, while the others let it through and fail on opening the database. The two kinds
    // of message therefore show which check came first.
    auto result = call(update.command, json{{"id", "t1"}, {update.key, "{"}});
    ASSERT_FALSE(result.ok()) << update.command;
    if (update.invalid_prefix) {
      EXPECT_TRUE(result.error().starts_with(update.invalid_prefix)) << result.error();
      EXPECT_GT(result.error().size(), std::string(update.invalid_prefix).size()) << "names the fault";
    } else {
      EXPECT_TRUE(result.error().starts_with("unable to open database file")) << result.error();
    }
  }
}

TEST_F(TranscriptUpdates, ValidationAcceptsAnySingleJsonValue) {
  // Covers bare values and surrounding whitespace on the valid side, and empty text, a bare word,
  // two values in a row and a missing member value on the other.
  struct Case { const char* text; bool valid; };
  for (auto [text, valid] : {Case{"null", true}, Case{"  [1, 2]\n", true}, Case{"\"s\"", true},
                             Case{"", false}, Case{"abc", false}, Case{"[1] [2]", false},
                             Case{"{\"a\":}", false}}) {
    auto result = call("update_transcript_overtalk_regions", json{{"id", "t1"}, {"overtalkRegions", text}});
    EXPECT_EQ(result.ok(), valid) << text;
    if (valid) {
      // The text null is stored as a four-character string, not as SQL NULL, so `column` gives
      // back text.
      EXPECT_EQ(column("overtalk_regions"), text) << "stored as text, even null";
    }
  }
  // chunk_progress is limited in nesting only, so text that is not JSON is accepted.
  EXPECT_TRUE(call("update_transcript_chunk_progress", json{{"id", "t1"}, {"chunkProgress", "abc"}}).ok());
  EXPECT_EQ(column("chunk_progress"), "abc");
}

TEST_F(TranscriptUpdates, EveryJsonFaultReadsAsTheMembersOwnMessageWithoutTheLibrarysTag) {
  struct Member {
    std::string command;
    std::string key;
    std::string column;
    std::string prefix;  // empty for the timing events: the reader's words alone
  };
  // Gathers the members that are checked as full JSON, with the prefix each one puts before the
  // reader's words.
  std::vector<Member> members;
  for (const ColumnUpdate& update : column_updates())
    if (update.invalid_prefix) members.push_back({update.command, update.key, update.column, update.invalid_prefix});
  members.push_back({"update_transcript_review_metadata", "notesJson", "notes_json", "Invalid notes_json: "});
  members.push_back({"update_transcript_review_metadata", "selectionHistoryJson", "selection_history_json",
                     "Invalid selection_history_json: "});
  members.push_back({"update_transcript_review_metadata", "checkpointsJson", "checkpoints_json",
                     "Invalid checkpoints_json: "});
  members.push_back({"update_transcript_data", "rawJson", "raw_json", "Invalid raw_json: "});
  members.push_back({"append_transcript_timing_event", "eventJson", "timing_events_json", ""});
  // Seven from the column table, three review fields, raw_json and the timing event. Adding a JSON
  // column to the table changes this count, so the test has to be updated with it.
  ASSERT_EQ(members.size(), 12u);

  // Far beyond the limit of 512, so a reader that recursed to the end could run out of stack. The
  // fault is expected at column 513, the first bracket too many.
  const size_t deep = 200000;
  // Columns count from 1 and point at where reading stopped. The text {"a": [1, has nine
  // characters, so its missing rest is reported at column 10. In the surrogate case column 9 is
  // the closing quote, found where a second escape was needed; in the UTF-8 case it is the "("
  // that cannot continue the byte c3.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"[1e400]", "number overflow parsing '1e400'"},
      {"{\"a\": [1,", "parse error at line 1, column 10: syntax error while parsing value - unexpected end of "
                     "input; expected '[', '{', or a literal"},
      {std::string(deep, '[') + std::string(deep, ']'), "JSON nesting deeper than 512 levels at line 1, column 513"},
      {"[\"\\ud800\"]", "parse error at line 1, column 9: syntax error while parsing value - invalid string: "
                         "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
      {"{\"w\":\"w\xc3(rd\"}", "parse error at line 1, column 9: syntax error while parsing value - invalid string: "
                              "ill-formed UTF-8 byte; last read: '\"w\xc3('"},
  };
  for (const auto& member : members) {
    // Read once before the faults, so each refusal is compared with the value from before any of
    // them.
    const json before = column(member.column);
    for (const auto& [text, fault] : faults) {
      // fullText is there for update_transcript_data, which takes it beside rawJson; the other
      // commands receive it as an extra key.
      json payload = {{"id", "t1"}, {"fullText", "words"}, {member.key, text}};
      auto result = call(member.command, payload);
      ASSERT_FALSE(result.ok()) << member.command << " accepted " << text.substr(0, 20);
      // Compares the whole message, so an extra tag in front of the reader's words would fail
      // here.
      EXPECT_EQ(result.error(), member.prefix + fault) << member.command;
      EXPECT_EQ(column(member.column), before) << member.command;
    }
  }
}

TEST_F(TranscriptUpdates, AnErrorSetsTheStatusAndKeepsAnEarlierCompletionTime) {
  ASSERT_TRUE(call("update_transcript_error", json{{"id", "t1"}, {"errorMessage", "Upload failed: 500"}}).ok());
  EXPECT_EQ(column("status"), "ERROR");
  EXPECT_EQ(column("error_message"), "Upload failed: 500");
  const json stamped = column("completed_at");
  ASSERT_TRUE(stamped.is_string());
  // Nineteen characters is the length of CURRENT_TIMESTAMP text, as in "2025-01-01 00:00:00".
  EXPECT_EQ(stamped.get<std::string>().size(), 19u) << "the database's own time text: " << stamped;

  // Replaces the first stamp with one from the other clock format. The second error then finds
  // completed_at set and must leave exactly that text.
  ASSERT_TRUE(call("update_transcript_data", json{{"id", "t1"}, {"fullText", "a"}, {"rawJson", "[]"}}).ok());
  const json completed = column("completed_at");
  ASSERT_TRUE(call("update_transcript_error", json{{"id", "t1"}, {"errorMessage", "again"}}).ok());
  EXPECT_EQ(column("completed_at"), completed);
}

TEST_F(TranscriptUpdates, WordCountsAreIntegersThatTheRecordCanReadBack) {
  // A negative count is accepted, since the only rule is the 32-bit range.
  ASSERT_TRUE(call("update_transcript_word_counts", json{{"id", "t1"}, {"initial", 120}, {"finalCount", -3}}).ok());
  EXPECT_EQ(column("word_count_initial"), 120);
  EXPECT_EQ(column("word_count_final"), -3);

  // A fractional count is refused, not rounded.
  EXPECT_FALSE(call("update_transcript_word_counts", json{{"id", "t1"}, {"initial", 12.5}, {"finalCount", 1}}).ok());
  // 2147483648 is one above the 32-bit maximum but fits the 64-bit parameter, so it reaches the
  // range check. The initial count is valid here, and the call must still fail as a whole.
  auto too_big = call("update_transcript_word_counts",
                      json{{"id", "t1"}, {"initial", 1}, {"finalCount", 2147483648LL}});
  ASSERT_FALSE(too_big.ok());
  EXPECT_NE(too_big.error().find("2147483648"), std::string::npos) << too_big.error();
  EXPECT_EQ(column("word_count_final"), -3) << "nothing written";
  EXPECT_TRUE(get_all_transcripts().ok()) << "the listing keeps working";
}

TEST_F(TranscriptUpdates, ADurationIsStoredOnlyWhenItIsAMeasuredLength) {
  ASSERT_TRUE(update_transcript_duration("t1", 125.6).ok());
  EXPECT_EQ(column("duration"), 125.6);
  EXPECT_EQ(get_transcript("t1").value()->duration, 125.6);

  struct Case {
    const char* name;
    double seconds;
  };
  // Zero and -4 fail the comparison with 0, while NaN and infinity fail only the finite test, so
  // both halves of the condition are covered.
  for (const auto& c : std::vector<Case>{{"zero", 0},
                                         {"negative", -4},
                                         {"not a number", std::numeric_limits<double>::quiet_NaN()},
                                         {"infinite", std::numeric_limits<double>::infinity()}}) {
    auto refused = update_transcript_duration("t1", c.seconds);
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_TRUE(refused.error().starts_with("Invalid duration ")) << c.name << ": " << refused.error();
    EXPECT_EQ(column("duration"), 125.6) << c.name << ": nothing written";
  }
  // The length is valid and no row has this id, so the update matches nothing and still succeeds.
  EXPECT_TRUE(update_transcript_duration("no-such-id", 3).ok());
}

TEST_F(TranscriptUpdates, ReviewMetadataSetsPresentKeysAndClearsNullOnes) {
  ASSERT_TRUE(call("update_transcript_review_metadata",
                   json{{"id", "t1"}, {"caseTitle", "State v. Doe"}, {"scheduledStartAt", "09:30"},
                        {"reviewerStatus", "in review"}, {"progressPercent", 40},
                        {"notesJson", "{}"}, {"selectionHistoryJson", "[]"}, {"checkpointsJson", "[1]"}})
                  .ok());
  // Only one key is given, so the SQL names only that column and the title from the first call
  // stays.
  ASSERT_TRUE(call("update_transcript_review_metadata", json{{"id", "t1"}, {"checkpointsJson", "[2]"}}).ok());
  EXPECT_EQ(column("checkpoints_json"), "[2]");
  EXPECT_EQ(column("case_title"), "State v. Doe");

  // A key given as null differs from a missing key: it counts as present and clears its column,
  // leaving the others alone.
  ASSERT_TRUE(call("update_transcript_review_metadata", json{{"id", "t1"}, {"caseTitle", nullptr}}).ok());
  EXPECT_EQ(column("case_title"), nullptr);
  EXPECT_EQ(column("reviewer_status"), "in review");
  // JSON numbers compare by value, so this holds whether SQLite hands back 40 as an integer or as
  // a floating-point number.
  EXPECT_EQ(column("progress_percent"), 40.0);

  // With the id alone there is nothing to set, and the update returns success without running any
  // SQL.
  ASSERT_TRUE(call("update_transcript_review_metadata", json{{"id", "t1"}}).ok());
  EXPECT_EQ(column("scheduled_start_at"), "09:30");

  // Both texts are unfinished JSON, and the message names notes_json because it is checked first.
  auto both_bad = call("update_transcript_review_metadata",
                       json{{"id", "t1"}, {"notesJson", "{"}, {"selectionHistoryJson", "["}});
  ASSERT_FALSE(both_bad.ok());
  EXPECT_TRUE(both_bad.error().starts_with("Invalid notes_json: ")) << both_bad.error();
  EXPECT_FALSE(call("update_transcript_review_metadata", json{{"id", "t1"}, {"progressPercent", "40"}}).ok());
}

TEST_F(TranscriptUpdates, DataStoresTheTranscriptionAndStampsCompletion) {
  ASSERT_TRUE(call("update_transcript_data", json{{"id", "t1"}, {"fullText", "hello there"},
                                                   {"rawJson", R"([{"word":"hello"}])"}}).ok());
  // No rendered text was sent, so the full text is stored in its place.
  EXPECT_EQ(column("rendered_text"), "hello there");
  EXPECT_EQ(column("raw_json"), R"([{"word":"hello"}])");
  const std::string first = column("completed_at");
  // The offset suffix tells this stamp apart from the one the database writes for an error.
  EXPECT_TRUE(first.ends_with("+00:00")) << first;

  ASSERT_TRUE(call("update_transcript_data", json{{"id", "t1"}, {"fullText", "b"}, {"rawJson", "[]"},
                                                   {"renderedText", "B."}}).ok());
  EXPECT_EQ(column("rendered_text"), "B.");
  // The stamps share a format that runs from year down to the smaller units, so comparing them as
  // text orders them in time. Equality is allowed because both calls may get the same stamp.
  EXPECT_GE(column("completed_at").get<std::string>(), first);

  auto bad = call("update_transcript_data", json{{"id", "t1"}, {"fullText", "x"}, {"rawJson", "["}});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Invalid raw_json: ")) << bad.error();
  // raw_json is checked before anything is written, so the new full text "x" must not have
  // replaced "b".
  EXPECT_EQ(column("full_text"), "b");
}

// Uses no fixture, so nothing has created the table in this home. The JSON is valid and the
// database opens, which leaves the missing table as the reported error; creating it on demand
// would make the call succeed.
TEST(TranscriptData, WritesWithoutCreatingTheTable) {
  testing::TempHome home;
  auto result = update_transcript_data("t1", "a", "[]", std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no such table: simple_transcripts");
}

}  // namespace
}  // namespace kiv
