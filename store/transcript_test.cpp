#include "store/transcript.h"

#include <gtest/gtest.h>

#include "store/transcripts_table.h"
#include "testing/temp_home.h"

namespace kiv {
namespace {

using Names = std::vector<std::string>;

const Names kFirst35 = {
    "id", "filename", "status", "created_at", "completed_at", "error_message", "replicate_id",
    "duration", "full_text", "raw_json", "rendered_text", "formatted_text", "llm_text",
    "llm_scrubbed", "file_url", "conv_started_at", "llm_started_at", "case_metadata",
    "word_count_initial", "word_count_final", "match_percent", "compare_text", "step_results",
    "audio_analysis", "channel_files", "channel_config", "activity_analysis", "paragraphs_json",
    "case_title", "scheduled_start_at", "reviewer_status", "progress_percent", "notes_json",
    "selection_history_json", "checkpoints_json"};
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
  Db raw() { return Db::open(home.data_db()).value(); }
  void SetUp() override { ASSERT_TRUE(database_path().ok()); }

  void exec(const std::string& sql) {
    auto db = raw();
    auto done = db.exec(sql.c_str());
    ASSERT_TRUE(done.ok()) << done.error();
  }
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

TEST_F(TranscriptStore, AnOldTwentyTwoColumnTableGetsTheAdditionsInTheirOrder) {
  std::string create = "CREATE TABLE simple_transcripts (";
  for (size_t i = 0; i < 22; ++i) create += (i ? ", " : "") + kFirst35[i] + (i == 0 ? " TEXT PRIMARY KEY" : " TEXT");
  exec(create + ")");
  exec("INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES ('old', 'o.mp3', 'COMPLETED', '2024')");
  auto db = raw();
  ASSERT_TRUE(ensure_transcripts_table(db).ok());
  Names expected(kFirst35.begin(), kFirst35.begin() + 22);
  for (const auto& addition : transcript_column_additions()) expected.push_back(addition.name);
  EXPECT_EQ(table_columns(db, "simple_transcripts").value(), expected);
  EXPECT_EQ(get_transcript("old").value()->status, "COMPLETED");
}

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
  std::vector<ColumnAddition> twice = {{"extra", "TEXT"}, {"extra", "TEXT"}, {"after", "TEXT"}};
  auto ready = ensure_table(db, "CREATE TABLE IF NOT EXISTS t (id TEXT)", "t", twice);
  ASSERT_TRUE(ready.ok()) << ready.error();
  EXPECT_EQ(table_columns(db, "t").value(), (Names{"id", "extra", "after"}));
}

TEST_F(TranscriptStore, RecordsCarryAllFortyNineKeysInOrderWithNulls) {
  insert("t1", "2025-01-01");
  auto record = to_json(*get_transcript("t1").value());
  Names keys;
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
  EXPECT_EQ(nulls, 45);
  EXPECT_EQ(record["status"], "AUDIO_ONLY");
}

TEST_F(TranscriptStore, ValuesMapByTheirColumnKindOrFailNamingTheColumn) {
  struct Case {
    const char* what;
    const char* assignment;
    const char* key;       // the key to check when the mapping succeeds
    const char* expected;  // its JSON text, or nullptr when the mapping must fail
    const char* failure_names = "";
  };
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
  };
  for (const auto& c : cases) {
    insert("row", "2025");
    exec(std::string("UPDATE simple_transcripts SET ") + c.assignment + " WHERE id = 'row'");
    auto one = get_transcript("row");
    auto all = get_all_transcripts();
    if (c.expected) {
      ASSERT_TRUE(one.ok()) << c.what << ": " << one.error();
      EXPECT_EQ(to_json(**one)[c.key].dump(), c.expected) << c.what;
      EXPECT_TRUE(all.ok()) << c.what;
    } else {
      ASSERT_FALSE(one.ok()) << c.what;
      EXPECT_NE(one.error().find(c.failure_names), std::string::npos) << c.what << ": " << one.error();
      ASSERT_FALSE(all.ok()) << c.what << ": one bad row fails the whole listing";
      EXPECT_EQ(all.error(), one.error());
    }
    exec("DELETE FROM simple_transcripts");
  }
}

TEST_F(TranscriptStore, ListsNewestFirstAndFindsOnlyExactIdentifiers) {
  EXPECT_TRUE(get_all_transcripts().value().empty());
  insert("a", "2025-01-01 10:00:00");
  insert("c", "2025-03-01 10:00:00");
  insert("B", "2025-02-01 10:00:00");
  Names order;
  for (const auto& t : get_all_transcripts().value()) order.push_back(t.id);
  EXPECT_EQ(order, (Names{"c", "B", "a"}));
  EXPECT_FALSE(get_transcript("b").value().has_value());
  EXPECT_EQ(get_transcript("B").value()->created_at, "2025-02-01 10:00:00");
}

TEST_F(TranscriptStore, DeletingTwiceSucceedsAndLeavesOtherTablesAlone) {
  insert("gone", "2025");
  exec("CREATE TABLE audio_chunks (transcriptId TEXT)");
  exec("INSERT INTO audio_chunks VALUES ('gone')");
  ASSERT_TRUE(delete_transcript("gone").ok());
  ASSERT_TRUE(delete_transcript("gone").ok());
  EXPECT_FALSE(get_transcript("gone").value().has_value());
  auto db = raw();
  auto count = db.prepare("SELECT COUNT(*) FROM audio_chunks WHERE transcriptId = 'gone'");
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->column_int(0), 1);
}

}  // namespace
}  // namespace kiv
