/*
 * Checks the timing events, the usage ledger and the trace files, mostly by running commands
 * through the fixture's call() and then reading back the row or the file they wrote. SetUp makes
 * the transcripts table, inserts the single row t1 and sends log output to a string buffer, so a
 * test can look at the database and the log side by side. Queries without a WHERE clause rely on
 * t1 being the one row. The home folder test and the DebugCost test call their functions directly
 * instead.
 */
#include "store/ledgers.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

#include "store/transcripts_table.h"
#include "testing/fixtures/store_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Ledgers : public testing::StoreFixture {
 protected:
  void SetUp() override {
    auto db = raw();
    ASSERT_TRUE(ensure_transcripts_table(db).ok());
    exec("INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES ('t1', 'a.mp3', 'COMPLETED', '2025')");
    // Native log lines go to a buffer so the tests can read them.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
    auto logger = std::make_shared<spdlog::logger>("test", sink);
    // Message text alone, without time or level, so a test can match a whole log line up to its
    // newline.
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
  }
  // The sink writes into the member log, so the default logger must let go of it before the
  // fixture is destroyed; the replacement has no sink.
  void TearDown() override { spdlog::set_default_logger(std::make_shared<spdlog::logger>("off")); }

  json timing() { return query("SELECT timing_events_json FROM simple_transcripts WHERE id = 't1'"); }

  std::ostringstream log;
};

TEST_F(Ledgers, TimingEventsAreAppendedAsACompactListWithSortedKeys) {
  // stored is the column before the call, with nullptr for SQL NULL. NULL, blanks, a non-list and
  // broken JSON count as an empty list, so the event becomes its first element. In the last case
  // keys are sorted inside nested objects too, and of the repeated b the later value 3 stays.
  struct Case { const char* stored; const char* event; const char* expected; };
  const std::vector<Case> cases = {
      {nullptr, R"({"kind":"step","value":1})", R"([{"kind":"step","value":1}])"},
      {"   ", R"({"value":1,"kind":"step"})", R"([{"kind":"step","value":1}])"},
      {R"({"not":"a list"})", "42", "[42]"},
      {"broken [", "null", "[null]"},
      {R"([{"a":1}])", R"( {"z":{"y":2,"x":[{"d":1,"c":2}]},"b":1,"b":3} )",
       R"([{"a":1},{"b":3,"z":{"x":[{"c":2,"d":1}],"y":2}}])"},
  };
  for (const auto& c : cases) {
    if (c.stored) {
      auto db = raw();
      auto stmt = db.prepare("UPDATE simple_transcripts SET timing_events_json = ?1 WHERE id = 't1'").value();
      stmt.bind(1, std::string_view(c.stored));
      ASSERT_TRUE(stmt.run().ok());
    } else {
      exec("UPDATE simple_transcripts SET timing_events_json = NULL");
    }
    ASSERT_TRUE(call("append_transcript_timing_event", json{{"id", "t1"}, {"eventJson", c.event}}).ok()) << c.event;
    EXPECT_EQ(timing(), c.expected) << c.event;
  }
}

TEST_F(Ledgers, ABadEventIsRefusedWithTheReadersWordsAlone) {
  ASSERT_TRUE(call("append_transcript_timing_event", json{{"id", "t1"}, {"eventJson", "{\"a\":1}"}}).ok());
  auto bad = call("append_transcript_timing_event", json{{"id", "t1"}, {"eventJson", "{oops"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("parse error at line 1")) << bad.error();
  EXPECT_EQ(timing(), R"([{"a":1}])");
  // An unknown id is no error: the event parses, but there is no row for it to join.
  EXPECT_TRUE(call("append_transcript_timing_event", json{{"id", "nobody"}, {"eventJson", "1"}}).ok());
}

TEST_F(Ledgers, AnEventAtTheNestingLimitStaysInTheListItJoins) {
  // 512 nested arrays are the deepest event accepted. Inside the list they make 513 levels, and
  // the second append has to read that list back, so the stored text needs room for one level more
  // than an event.
  const std::string deepest = std::string(512, '[') + std::string(512, ']');
  ASSERT_TRUE(call("append_transcript_timing_event", json{{"id", "t1"}, {"eventJson", deepest}}).ok());
  ASSERT_TRUE(call("append_transcript_timing_event", json{{"id", "t1"}, {"eventJson", "1"}}).ok());
  EXPECT_EQ(timing(), "[" + deepest + ",1]") << "the stored list is one level deeper than its events";
  // One more bracket makes 513 levels; the error points at the 513th opening bracket, hence column
  // 513.
  auto deeper = call("append_transcript_timing_event", json{{"id", "t1"}, {"eventJson", "[" + deepest + "]"}});
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error(), "JSON nesting deeper than 512 levels at line 1, column 513");
  EXPECT_EQ(timing(), "[" + deepest + ",1]");
}

TEST_F(Ledgers, TheUsageLedgerReplacesAllEightColumnsAndLogsTheCosts) {
  // totalAsrCostUsd is left out, which the log writes as None; the integer 2 is taken as a double
  // and logged as Some(2.0).
  ASSERT_TRUE(call("update_transcript_usage_ledger",
                   json{{"id", "t1"}, {"usageEvents", "[{\"é\":1}]"}, {"totalAiCostUsd", 0.5},
                        {"totalInputTokens", 100}, {"totalOutputTokens", 20}, {"lastAiUsageAt", "now"},
                        {"totalLlmCostUsd", 2}, {"costByStageJson", "{}"}})
                  .ok());
  EXPECT_EQ(query("SELECT total_input_tokens FROM simple_transcripts"), 100);
  EXPECT_EQ(query("SELECT total_llm_cost_usd FROM simple_transcripts"), 2.0);
  // The size counts bytes, not characters: the events text has 9 characters, but é takes two bytes
  // in UTF-8, which gives 10.
  EXPECT_NE(log.str().find(
            "[kiv:usage] update_transcript_usage_ledger transcript_id=t1 events_json_bytes=10 "
            "total_ai_cost_usd=Some(0.5) total_asr_cost_usd=None total_llm_cost_usd=Some(2.0)\n"),
            std::string::npos)
      << log.str();
  EXPECT_EQ(log.str().find("[{"), std::string::npos) << "the ledger itself is never logged";

  // Leaving out the seven optional fields sets their columns to NULL instead of keeping the
  // earlier values, and the events text is stored without having to be JSON.
  ASSERT_TRUE(call("update_transcript_usage_ledger", json{{"id", "t1"}, {"usageEvents", "not json"}}).ok());
  for (const char* column : {"total_ai_cost_usd", "total_input_tokens", "total_output_tokens", "last_ai_usage_at",
                             "total_asr_cost_usd", "total_llm_cost_usd", "cost_by_stage_json"})
    EXPECT_EQ(query(std::string("SELECT ") + column + " FROM simple_transcripts"), nullptr) << column;
  EXPECT_EQ(query("SELECT usage_events FROM simple_transcripts"), "not json");

  // 2147483648 is 2^31, one more than a signed 32-bit integer holds; the command refuses it
  // although the struct field is int64_t.
  EXPECT_FALSE(call("update_transcript_usage_ledger",
                    json{{"id", "t1"}, {"usageEvents", "[]"}, {"totalInputTokens", 2147483648LL}}).ok());
}

TEST_F(Ledgers, TraceLinesGoToTheSharedFileAndTheTranscriptsOwn) {
  const fs::path shared = home.root() / "data" / "Kivaro" / "logs" / "usage-trace.log";
  const fs::path own = home.root() / "data" / "Kivaro" / "t9" / "usage-trace.log";
  // A missing, null or empty transcriptId writes to the shared file alone.
  ASSERT_TRUE(call("append_usage_trace_log", json{{"line", "first"}}).ok());
  ASSERT_TRUE(call("append_usage_trace_log", json{{"line", "second"}, {"transcriptId", nullptr}}).ok());
  ASSERT_TRUE(call("append_usage_trace_log", json{{"line", "third"}, {"transcriptId", ""}}).ok());
  EXPECT_FALSE(fs::exists(own));
  ASSERT_TRUE(call("append_usage_trace_log", json{{"line", "two\nlines"}, {"transcriptId", "t9"}}).ok());

  const std::string all = read_file(shared);
  std::vector<std::string> entries;
  // Counts entries by their opening bracket, which works because none of the lines written here
  // contains one.
  for (size_t at = 0; (at = all.find('[', at)) != std::string::npos; ++at) entries.push_back(all.substr(at, all.find(']', at) - at + 1));
  EXPECT_EQ(entries.size(), 4u);
  EXPECT_NE(all.find("] first\n["), std::string::npos);
  EXPECT_TRUE(all.ends_with("] two\nlines\n"));
  const std::string mine = read_file(own);
  EXPECT_TRUE(all.ends_with(mine)) << "the same entry, same time, in both files";
  EXPECT_TRUE(mine.starts_with("[") && mine.find("+00:00] two\nlines\n") != std::string::npos) << mine;
  EXPECT_TRUE(fs::is_directory(own.parent_path() / "chunks")) << "the transcript's folder tree is made";
}

TEST_F(Ledgers, TraceLogNeedsAHomeFolder) {
  // With both variables gone there is no place to derive the data folder from, so the call has to
  // fail.
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  auto result = append_usage_trace_log("x", std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No HOME env");
}

TEST(DebugCost, WritesTheNumberLikeItsDebugForm) {
  EXPECT_EQ(debug_cost(std::nullopt), "None");
  EXPECT_EQ(debug_cost(0.5), "Some(0.5)");
  EXPECT_EQ(debug_cost(2.0), "Some(2.0)");
  EXPECT_EQ(debug_cost(0.0012), "Some(0.0012)");
}

}  // namespace
}  // namespace kiv
