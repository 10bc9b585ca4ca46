// The pure rules of the sync batch: identifiers, statuses and white space.

#include "sync/sync_json.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// The prefix is only pasted in front of the number, so one text gives the same digits under "sf"
// and "ck". The pinned number exceeds 9223372036854775807, so the hash has to be printed as an
// unsigned 64-bit value.
TEST(StableSyncId, SourceFileAndChecksumCarryTheSameHash) {
  EXPECT_EQ(stable_sync_id("sf", "abc"), "sf_17224545590736200989");
  EXPECT_EQ(stable_sync_id("ck", "abc"), "ck_17224545590736200989");
  EXPECT_NE(stable_sync_id("sf", "abd"), stable_sync_id("sf", "abc"));
  EXPECT_EQ(stable_sync_id("sf", "tx:t1"), stable_sync_id("sf", "tx:t1")) << "stable across calls";
}

// Nothing is trimmed before the comparison, so one space on either side turns COMPLETED into
// PROCESSING. Two stored names change beyond their case: "transcribed" becomes HUMAN_EDITING and
// "error" becomes FAILED.
TEST(SyncStatus, StoredStatusesAsTheServiceKnowsThem) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"COMPLETED", "COMPLETED"},     {"completed", "COMPLETED"},         {" COMPLETED", "PROCESSING"},
      {"COMPLETED ", "PROCESSING"},   {"EDIT_COMPLETED", "EDIT_COMPLETED"}, {"human_editing", "HUMAN_EDITING"},
      {"transcribed", "HUMAN_EDITING"}, {"error", "FAILED"},              {"Failed", "FAILED"},
      {"CANCELLED", "CANCELLED"},     {"pending", "PENDING"},             {"", "PROCESSING"},
      {"AUDIO_ONLY", "PROCESSING"},   {"PROCESSING", "PROCESSING"},       {"save-transcript", "PROCESSING"},
      // Only ASCII letters change case: a dotless capital I stays itself.
      {"\xC4\xB0" "CANCELLED", "PROCESSING"},
  };
  for (const auto& [stored, sent] : cases) EXPECT_EQ(sync_status(stored), sent) << "'" << stored << "'";
}

// The third case has a no-break space before the x and an ideographic space after it, which a
// byte-wise ASCII check would leave in place. A lone UTF-8 lead byte must come back unchanged.
TEST(SyncText, WhiteSpaceIsTrimmedByUnicodeRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  prompt-7 ", "prompt-7"}, {"\t\n", ""}, {"\xC2\xA0x\xE3\x80\x80", "x"}, {"a b", "a b"}, {"", ""},
      {"\xC3", "\xC3"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << "'" << text << "'";
}

// "ID" and "costusd" are dropped although SQLite itself ignores case in column names. The name
// holding a quote is dropped too, so it never reaches the SQL text.
TEST(UsageColumns, OnlyExactNamesAreKeptAndQuoted) {
  const auto kept = known_usage_columns_of({"note", "ID", "id", "createdAt", "costusd", "costUsd", "kind\" --"});
  EXPECT_EQ(kept, (std::vector<std::string>{"id", "createdAt", "costUsd"}));
  EXPECT_EQ(usage_rows_query(kept),
            "SELECT \"id\", \"createdAt\", \"costUsd\" FROM ai_usage_events ORDER BY datetime(createdAt) DESC");
  EXPECT_EQ(known_usage_event_columns().size(), 26u);
}

}  // namespace
}  // namespace kiv
