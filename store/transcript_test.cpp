/*
 * Tests the transcripts table and the commands that read and delete its rows, on database files in
 * temporary homes. Rows are mostly written with plain SQL over short-lived connections, then read
 * through get_transcript, get_all_transcripts and get_all_transcripts_json, whose results must
 * agree with each other. The JSON listing is kept in a static cache that outlives a single test,
 * so several tests check when its text is shared and when a write must make it be read again. The
 * last fixture goes through the command layer instead of calling the functions directly.
 */
#include "store/transcript.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>

#include "core/json_text.h"
#include "store/transcripts_table.h"
#include "testing/fixtures/store_fixture.h"
#include "testing/fixtures/temp_home.h"

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's variable, which posix_spawnp below passes on to the child.
extern char** environ;

namespace kiv {
namespace {

using Names = std::vector<std::string>;

// Column names in the order of a fresh table. The first 22, up to compare_text, also serve as the
// old table in the upgrade test, so moving a name across that boundary changes what that test
// builds.
const Names kFirst35 = {
    "id", "filename", "status", "created_at", "completed_at", "error_message", "replicate_id",
    "duration", "full_text", "raw_json", "rendered_text", "formatted_text", "llm_text",
    "llm_scrubbed", "file_url", "conv_started_at", "llm_started_at", "case_metadata",
    "word_count_initial", "word_count_final", "match_percent", "compare_text", "step_results",
    "audio_analysis", "channel_files", "channel_config", "activity_analysis", "paragraphs_json",
    "case_title", "scheduled_start_at", "reviewer_status", "progress_percent", "notes_json",
    "selection_history_json", "checkpoints_json"};
// The 15 columns that follow in a fresh table, 50 in total. The record has 49 keys because
// adhoc_steps is not among its fields. The order differs too: source_file_path is near the end
// here, but sourceFilePath comes right after fileUrl in the record. Reading therefore selects
// columns by name and does not rely on the table's order.
const Names kAddedOnly = {
    "adhoc_steps", "source_file_path", "channel_peaks_json", "chunk_progress",
    "channel_volume_data", "overtalk_regions", "usage_events", "total_ai_cost_usd",
    "total_input_tokens", "total_output_tokens", "last_ai_usage_at", "timing_events_json",
    "total_asr_cost_usd", "total_llm_cost_usd", "cost_by_stage_json"};

Names concat(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class TranscriptStore : public ::testing::Test {
 protected:
  // A new connection to the same file at each call, opened without making the table, so a test can
  // set up an older or broken layout first.
  Db raw() { return Db::open(database_path().value()).value(); }
  // raw() unwraps the path without checking it, so a missing path is reported here, before a test
  // body runs.
  void SetUp() override { ASSERT_TRUE(database_path().ok()); }

  // Runs on a connection of its own that is gone when the helper returns. To the listing cache
  // this is a write by another connection, which is what moves its data_version. A failed
  // assertion here ends the helper only; the calling test carries on.
  void exec(const std::string& sql) {
    auto db = raw();
    auto done = db.exec(sql.c_str());
    ASSERT_TRUE(done.ok()) << done.error();
  }
  // Sets just the four columns that have no value otherwise needed by a readable record; the rest
  // keep their defaults. Both arguments are pasted into the SQL, so they must not contain a single
  // quote.
  void insert(const std::string& id, const std::string& created_at) {
    auto db = raw();
    ASSERT_TRUE(ensure_transcripts_table(db).ok());
    exec("INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES ('" + id +
         "', 'a.mp3', 'AUDIO_ONLY', '" + created_at + "')");
  }

  testing::TempHome home;
};

TEST_F(TranscriptStore, AFreshTableHasTheFiftyColumnsInOrder) {
  auto db = raw();
  ASSERT_TRUE(ensure_transcripts_table(db).ok());
  EXPECT_EQ(table_columns(db, "simple_transcripts").value(), concat(kFirst35, kAddedOnly));
  ASSERT_TRUE(ensure_transcripts_table(db).ok()) << "a current table is left alone";
  EXPECT_EQ(table_columns(db, "simple_transcripts").value().size(), 50u);
}

// Upgrading must append the missing columns in the order of transcript_column_additions and keep
// the existing row.
TEST_F(TranscriptStore, AnOldTwentyTwoColumnTableGetsTheAdditionsInTheirOrder) {
  std::string create = "CREATE TABLE simple_transcripts (";
  // Gives "id TEXT PRIMARY KEY, filename TEXT, status TEXT" and so on, up to compare_text, the
  // column at index 21.
  for (size_t i = 0; i < 22; ++i) create += (i ? ", " : "") + kFirst35[i] + (i == 0 ? " TEXT PRIMARY KEY" : " TEXT");
  exec(create + ")");
  exec("INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES ('old', 'o.mp3', 'COMPLETED', '2024')");
  auto db = raw();
  ASSERT_TRUE(ensure_transcripts_table(db).ok());
  Names expected(kFirst35.begin(), kFirst35.begin() + 22);
  for (const auto& addition : transcript_column_additions()) expected.push_back(addition.name);
  EXPECT_EQ(table_columns(db, "simple_transcripts").value(), expected);
  // The reading statement names 49 columns and would not compile if one were still missing, so
  // this also shows that the upgraded table is complete enough to read.
  EXPECT_EQ(get_transcript("old").value()->status, "COMPLETED");
}

// SQLite ignores letter case in column names, while the check for missing columns does not.
// Step_Results therefore counts as missing, and adding step_results is refused as a duplicate. The
// error must reach the caller, and the listing must fail as well, since it prepares the table the
// same way.
TEST_F(TranscriptStore, AColumnInAnotherLetterCaseBlocksTheTableUntilRepaired) {
  exec("CREATE TABLE simple_transcripts (id TEXT PRIMARY KEY, filename TEXT NOT NULL, status TEXT NOT NULL, created_at TEXT NOT NULL, Step_Results TEXT)");
  auto db = raw();
  auto ready = ensure_transcripts_table(db);
  ASSERT_FALSE(ready.ok());
  EXPECT_NE(ready.error().find("duplicate column name"), std::string::npos) << ready.error();
  EXPECT_EQ(table_columns(db, "simple_transcripts").value().size(), 5u) << "later columns not added";
  EXPECT_FALSE(get_all_transcripts().ok());
}

TEST_F(TranscriptStore, AColumnAddedMeanwhileByAnotherConnectionIsNoFailure) {
  // The list of columns is read once; the second addition of "extra" finds
  // it already there, as a racing connection would have left it.
  exec("CREATE TABLE t (id TEXT)");
  auto db = raw();
  // "after" comes behind the repeated name to show that the pass goes on past the duplicate
  // instead of stopping there.
  std::vector<ColumnAddition> twice = {{"extra", "TEXT"}, {"extra", "TEXT"}, {"after", "TEXT"}};
  auto ready = ensure_table(db, "CREATE TABLE IF NOT EXISTS t (id TEXT)", "t", twice);
  ASSERT_TRUE(ready.ok()) << ready.error();
  EXPECT_EQ(table_columns(db, "t").value(), (Names{"id", "extra", "after"}));
}

TEST_F(TranscriptStore, RecordsCarryAllFortyNineKeysInOrderWithNulls) {
  insert("t1", "2025-01-01");
  auto record = to_json(*get_transcript("t1").value());
  Names keys;
  // The record is an ordered_json, which iterates in insertion order; a plain nlohmann::json would
  // sort the keys and hide a wrong layout.
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Names{
      "id", "filename", "status", "createdAt", "completedAt", "errorMessage", "replicateId",
      "duration", "fullText", "rawJson", "renderedText", "formattedText", "llmText", "llmScrubbed",
      "fileUrl", "sourceFilePath", "convStartedAt", "llmStartedAt", "caseMetadata",
      "wordCountInitial", "wordCountFinal", "matchPercent", "compareText", "stepResults",
      "audioAnalysis", "channelFiles", "channelConfig", "activityAnalysis", "paragraphsJson",
      "caseTitle", "scheduledStartAt", "reviewerStatus", "progressPercent", "notesJson",
      "selectionHistoryJson", "checkpointsJson", "channelPeaksJson", "chunkProgress",
      "channelVolumeData", "overtalkRegions", "usageEvents", "totalAiCostUsd", "totalInputTokens",
      "totalOutputTokens", "lastAiUsageAt", "timingEventsJson", "totalAsrCostUsd",
      "totalLlmCostUsd", "costByStageJson"}));
  int nulls = 0;
  for (const auto& value : record) nulls += value.is_null();
  // 49 keys less the four that insert() sets: id, filename, status and created_at. A table default
  // that filled another of the record's columns would lower this count.
  EXPECT_EQ(nulls, 45);
  EXPECT_EQ(record["status"], "AUDIO_ONLY");
}

// Each case stores one value by SQL and reads it three ways: as a single record, in the list of
// records and in the listing's text. All three must accept it with the same result or reject it
// with the same error.
TEST_F(TranscriptStore, ValuesMapByTheirColumnKindOrFailNamingTheColumn) {
  struct Case {
    const char* what;
    const char* assignment;
    const char* key;       // the key to check when the mapping succeeds
    const char* expected;  // its JSON text, or nullptr when the mapping must fail
    // Text the error must contain, here the column's name; left empty by the cases that succeed.
    const char* failure_names = "";
  };
  // The assignments go through SQLite's column affinity before they are read. The number 7 given
  // to file_url is stored as the text "7", whereas 1.5 can't become an integer without loss, so it
  // stays a real and the count is refused. The 32-bit limits are tried at the edge: 2147483647 is
  // read, 2147483648 fails.
  const std::vector<Case> cases = {
      {"largest 32-bit count", "word_count_final = 2147483647", "wordCountFinal", "2147483647"},
      {"smallest 32-bit count", "total_input_tokens = -2147483648", "totalInputTokens", "-2147483648"},
      {"count past 32 bits", "word_count_final = 2147483648", "", nullptr, "word_count_final"},
      {"count stored as real", "total_output_tokens = 1.5", "", nullptr, "total_output_tokens"},
      {"integer in a float column", "duration = 12", "duration", "12.0"},
      {"real review progress", "progress_percent = 42.5", "progressPercent", "42.5"},
      {"text in a float column", "total_ai_cost_usd = 'cheap'", "", nullptr, "total_ai_cost_usd"},
      {"a number given to a text column is stored as text", "file_url = 7", "fileUrl", "\"7\""},
      {"blob in a text column", "case_metadata = x'00ff'", "", nullptr, "case_metadata"},
      {"invalid UTF-8 text", "full_text = CAST(x'ff' AS TEXT)", "", nullptr, "full_text"},
      {"JSON text stays a string", "channel_files = '{\"allMixPath\":\"/m.mp3\"}'", "channelFiles",
       "\"{\\\"allMixPath\\\":\\\"/m.mp3\\\"}\""},
      {"quotes, backslashes and control characters", "full_text = 'a\"b\\c' || char(10) || char(1)",
       "fullText", "\"a\\\"b\\\\c\\n\\u0001\""},
      {"text beyond ASCII", "case_title = 'Saal 3 – Müller 😀'", "caseTitle", "\"Saal 3 – Müller 😀\""},
      {"a large float", "total_ai_cost_usd = 1e21", "totalAiCostUsd", "1e+21"},
      {"a small negative float", "total_llm_cost_usd = -0.00012", "totalLlmCostUsd", "-0.00012"},
  };
  for (const auto& c : cases) {
    insert("row", "2025");
    exec(std::string("UPDATE simple_transcripts SET ") + c.assignment + " WHERE id = 'row'");
    auto one = get_transcript("row");
    auto all = get_all_transcripts();
    auto text = get_all_transcripts_json();
    if (c.expected) {
      ASSERT_TRUE(one.ok()) << c.what << ": " << one.error();
      EXPECT_EQ(to_json(**one)[c.key].dump(), c.expected) << c.what;
      ASSERT_TRUE(all.ok()) << c.what;
      ASSERT_TRUE(text.ok()) << c.what << ": " << text.error();
      // The listing's text is written straight from the row by append_row_json, without a record.
      // Comparing it with the serialised to_json result keeps the two writers equal in key order,
      // escaping and number format.
      EXPECT_EQ(**text, to_json_text(Value::array({to_json(**one)}))) << c.what << ": the listing's text";
    } else {
      ASSERT_FALSE(one.ok()) << c.what;
      EXPECT_NE(one.error().find(c.failure_names), std::string::npos) << c.what << ": " << one.error();
      ASSERT_FALSE(all.ok()) << c.what << ": one bad row fails the whole listing";
      EXPECT_EQ(all.error(), one.error());
      ASSERT_FALSE(text.ok()) << c.what << ": one bad row fails the listing's text";
      // Equal down to the index in the message, because both statements select the same columns in
      // the same order and use the same read functions.
      EXPECT_EQ(text.error(), one.error());
    }
    // Frees the identifier "row" for the next case and keeps a bad value from failing the listings
    // that follow.
    exec("DELETE FROM simple_transcripts");
  }
}

TEST_F(TranscriptStore, ListsNewestFirstAndFindsOnlyExactIdentifiers) {
  // Works on a database without the table, because listing makes it first.
  EXPECT_TRUE(get_all_transcripts().value().empty());
  insert("a", "2025-01-01 10:00:00");
  // Inserted out of order, so that neither insertion order (a, c, B) nor its reverse gives the
  // expected c, B, a. The times are compared as text, which matches their order in time because
  // they share one fixed-width format.
  insert("c", "2025-03-01 10:00:00");
  insert("B", "2025-02-01 10:00:00");
  Names order;
  for (const auto& t : get_all_transcripts().value()) order.push_back(t.id);
  EXPECT_EQ(order, (Names{"c", "B", "a"}));
  Names text_order;
  for (const auto& record : nlohmann::json::parse(*get_all_transcripts_json().value()))
    text_order.push_back(record["id"]);
  EXPECT_EQ(text_order, order);
  // "B" exists and "b" does not: the lookup must respect letter case.
  EXPECT_FALSE(get_transcript("b").value().has_value());
  EXPECT_EQ(get_transcript("B").value()->created_at, "2025-02-01 10:00:00");
}

// The second delete matches no row, which SQLite treats as success. The audio_chunks row carries
// the same identifier and must survive, since the delete names one table only.
TEST_F(TranscriptStore, DeletingTwiceSucceedsAndLeavesOtherTablesAlone) {
  insert("gone", "2025");
  exec("CREATE TABLE audio_chunks (transcriptId TEXT)");
  exec("INSERT INTO audio_chunks VALUES ('gone')");
  ASSERT_TRUE(delete_transcript("gone").ok());
  ASSERT_TRUE(delete_transcript("gone").ok());
  EXPECT_FALSE(get_transcript("gone").value().has_value());
  auto db = raw();
  auto count = db.prepare("SELECT COUNT(*) FROM audio_chunks WHERE transcriptId = 'gone'");
  // COUNT gives a row even when nothing matches, so this step only checks that the query ran; the
  // number is checked below.
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->column_int(0), 1);
}

// The query plan of a listing on a table made before the index existed, as
// SQLite reports it.
TEST_F(TranscriptStore, TheListingWalksAnIndexOnTheCreationTimeInsteadOfSorting) {
  insert("old", "2024");
  // Matches the index by the column in its definition instead of by its name, so a second index on
  // created_at under another name would be counted too. The index SQLite makes for a primary key
  // has no SQL text and does not match.
  const std::string index_count =
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'simple_transcripts' "
      "AND sql LIKE '%(created_at)%'";
  auto count_indexes = [&] {
    auto db = raw();
    auto stmt = db.prepare(index_count);
    return stmt->step().value() ? stmt->column_int(0) : -1;
  };
  ASSERT_EQ(count_indexes(), 0) << "a database from before the index";
  auto listed = get_all_transcripts_json();
  ASSERT_TRUE(listed.ok()) << listed.error();
  auto db = raw();
  std::string plan;
  // Stands in for the listing's statement: same table and same order. It includes raw_json, which
  // the index does not hold, so the plan has to fetch rows through the index. Column 3 of the
  // output is the readable description of each step.
  auto explain = db.prepare("EXPLAIN QUERY PLAN SELECT id, filename, raw_json FROM simple_transcripts "
                            "ORDER BY created_at DESC");
  ASSERT_TRUE(explain.ok()) << explain.error();
  while (explain->step().value()) plan += std::string(explain->column_text(3)) + "\n";
  // SQLite reports a separate sort as "USE TEMP B-TREE FOR ORDER BY", so the absence of those
  // words means the index supplies the order.
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  EXPECT_NE(plan.find("idx_simple_transcripts_created_at"), std::string::npos) << plan;
  ASSERT_TRUE(get_all_transcripts_json().ok());
  EXPECT_EQ(count_indexes(), 1) << "made once";
}

TEST_F(TranscriptStore, AnUnchangedListingIsTheSameTextHandedOutAgain) {
  insert("a", "2025-01-01");
  insert("b", "2025-01-02");
  auto first = get_all_transcripts_json().value();
  auto second = get_all_transcripts_json().value();
  auto third = get_all_transcripts_json().value();
  EXPECT_EQ(*first, *second);
  // Gives up one hold on the text, so that use_count below counts second and third and nothing
  // else of this test.
  first.reset();
  EXPECT_EQ(second.get(), third.get()) << "nothing was written in between: the text is shared, not made again";

  // The commit comes from another connection, so the next call sees a different data_version and
  // reads the rows again.
  exec("UPDATE simple_transcripts SET status = 'COMPLETED' WHERE id = 'a'");
  auto changed = get_all_transcripts_json().value();
  EXPECT_NE(changed->find("COMPLETED"), std::string::npos);
  // Until the update the cache held this text as well, which made three owners. A count still at
  // three would mean that outdated listings stay in memory.
  EXPECT_EQ(third.use_count(), 2) << "the old text is let go once it is out of date (held here twice)";
}

// Writers that change the rows behind a listing that is kept; each case runs
// on a database of its own, in both journal modes the file can be in.
TEST_F(TranscriptStore, NoWriteOfAnyConnectionOrProcessLeavesTheListingStale) {
  // Runs the sqlite3 command-line program, looked up on the PATH, so the write really comes from
  // another process. The timeout lets it wait for a lock instead of failing at once.
  auto sqlite_program = [](const std::string& sql) {
    const std::string file = database_path().value().string();
    const char* argv[] = {"sqlite3", "-cmd", ".timeout 5000", file.c_str(), sql.c_str(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawnp(&pid, "sqlite3", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    // Waiting for the exit makes sure the commit is done before the listing is read; without it
    // the test could see the old rows by chance.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sql;
  };
  struct Writer {
    const char* what;
    std::function<void()> write;
    Names expected;
  };
  // The expected identifiers are newest first. The rows start as b (2025-06-01), a (2025-01-01);
  // moving a to 2026 puts it in front, so an outdated text would show as b, a. The writers with
  // 2027 and 2028 add a row that must come first or stand alone.
  const std::vector<Writer> writers = {
      {"another connection of this process",
       [this] { exec("UPDATE simple_transcripts SET created_at = '2026' WHERE id = 'a'"); },
       {"a", "b"}},
      {"another process",
       [&] { sqlite_program("UPDATE simple_transcripts SET created_at = '2026' WHERE id = 'a'"); },
       {"a", "b"}},
      {"another process adding a row",
       [&] {
         sqlite_program("INSERT INTO simple_transcripts (id, filename, status, created_at) "
                        "VALUES ('c', 'c.mp3', 'PENDING', '2027')");
       },
       {"c", "b", "a"}},
      {"a new database in the old one's place",
       [this] {
         const std::string file = database_path().value().string();
         // The cache's connection keeps the deleted file open, so its data_version would not move
         // and the new file can't take over its inode. Only the changed file identity gives the
         // replacement away. The -wal and -shm files go too, since they belong to the old
         // database; removing one that does not exist is no error.
         for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
         insert("d", "2028");
       },
       {"d"}},
  };
  for (const char* journal : {"DELETE", "WAL"}) {
    for (const auto& writer : writers) {
      const std::string label = std::string(writer.what) + ", journal mode " + journal;
      // A fresh database for this round. The cache is static and still holds the previous round's
      // listing, so it must also notice that the database has moved.
      testing::TempHome own;
      insert("a", "2025-01-01");
      insert("b", "2025-06-01");
      // WAL mode is recorded in the file, so it applies to the connections opened later, although
      // this one closes at once.
      exec(std::string("PRAGMA journal_mode = ") + journal);
      ASSERT_TRUE(get_all_transcripts_json().ok());
      auto kept = get_all_transcripts_json().value();
      // Without this check a cache that never kept anything would pass the rest of the test.
      ASSERT_EQ(kept.get(), get_all_transcripts_json().value().get()) << label << ": the listing is kept";

      writer.write();
      Names order;
      for (const auto& record : nlohmann::json::parse(*get_all_transcripts_json().value()))
        order.push_back(record["id"]);
      EXPECT_EQ(order, writer.expected) << label;
    }
  }
}

class TranscriptCommands : public testing::StoreFixture {};

TEST_F(TranscriptCommands, TheListingIsAnsweredAsTheTextOfTheRecords) {
  // Asking for an identifier that does not exist succeeds, and making the table on the way is what
  // allows the plain inserts below.
  ASSERT_TRUE(call("get_transcript", {{"id", "none"}}).ok()) << "the table is made";
  exec("INSERT INTO simple_transcripts (id, filename, status, created_at, raw_json, duration) "
       "VALUES ('t1', 'a.mp3', 'COMPLETED', '2025-01-01', '[{\"word\":\"Hi\"}]', 12)");
  exec("INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES ('t2', 'b.mp3', 'PENDING', '2025-02-01')");
  Value expected = Value::array();
  for (const auto& t : get_all_transcripts().value()) expected.push_back(to_json(t));

  // The first poll has to read the rows; later ones may hand out the kept text. The answer must be
  // the same each time.
  for (int poll = 0; poll < 3; ++poll) {
    auto answer = call("get_all_transcripts");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_NE(json_text_bytes(*answer), nullptr) << "written ahead, not built as a value";
    EXPECT_EQ(to_json_text(*answer), to_json_text(expected)) << "poll " << poll;
  }
  // Affinity does not convert a blob, so it stays a blob in the text column and the row can't be
  // mapped. The update also outdates the kept text, so the command must report the error and not
  // the last good listing.
  exec("UPDATE simple_transcripts SET filename = x'00' WHERE id = 't2'");
  auto failed = call("get_all_transcripts");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), get_transcript("t2").error());
}

}  // namespace
}  // namespace kiv
