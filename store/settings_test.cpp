/*
 * Tests settings through the get and save commands, with raw SQL to set up or inspect rows. The
 * first two tests cover ordinary use and values that are refused; the last fills a small disk and
 * checks that reads still answer. That last test is skipped where the disk cannot be mounted.
 */
#include "store/settings.h"

#include "store/transcripts_table.h"
#include "testing/fixtures/small_disk.h"
#include "testing/fixtures/store_fixture.h"

namespace kiv {
namespace {

class SettingsStore : public testing::StoreFixture {};

TEST_F(SettingsStore, SavesReadsAndKeepsOneRowPerExactKey) {
  EXPECT_TRUE(call("get_setting", json{{"key", "orbet.initialSyncAt"}}).value().is_null());
  EXPECT_EQ(query("SELECT COUNT(*) FROM settings"), 0) << "the read leaves an empty table";

  ASSERT_TRUE(call("save_setting", json{{"key", "orbet.initialSyncAt"}, {"value", "2026-01-01T00:00:00.000Z"}}).ok());
  // Moves the stamps into the past, because CURRENT_TIMESTAMP counts whole seconds and two quick
  // saves could otherwise carry the same time.
  exec("UPDATE settings SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
  ASSERT_TRUE(call("save_setting", json{{"key", "orbet.initialSyncAt"}, {"value", "2026-02-02T00:00:00.000Z"}}).ok());
  EXPECT_EQ(call("get_setting", json{{"key", "orbet.initialSyncAt"}}).value(), "2026-02-02T00:00:00.000Z");
  EXPECT_EQ(query("SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(query("SELECT created_at FROM settings"), "2020-01-01 00:00:00");
  EXPECT_NE(query("SELECT updated_at FROM settings"), "2020-01-01 00:00:00");

  // Differs from the first key in letter case alone; SQLite compares text exactly by default, so
  // this makes a second row.
  ASSERT_TRUE(call("save_setting", json{{"key", "Orbet.InitialSyncAt"}, {"value", ""}}).ok());
  EXPECT_EQ(call("get_setting", json{{"key", "Orbet.InitialSyncAt"}}).value(), "") << "empty, not null";
  EXPECT_EQ(query("SELECT COUNT(*) FROM settings"), 2);
}

TEST_F(SettingsStore, RefusesNullValuesAndValuesNotWrittenAsText) {
  EXPECT_FALSE(call("save_setting", json{{"key", "k"}, {"value", nullptr}}).ok());
  // This read creates the table that the insert below needs.
  ASSERT_TRUE(call("get_setting", json{{"key", "k"}}).ok());
  // x'05' is a blob; a plain 5 would be turned into the text '5' by the TEXT column and be
  // accepted.
  exec("INSERT INTO settings (key, value) VALUES ('n', x'05'), ('z', NULL)");
  EXPECT_FALSE(call("get_setting", json{{"key", "n"}}).ok());
  EXPECT_FALSE(call("get_setting", json{{"key", "z"}}).ok());
}

// A full disk takes writes away, not reads: a read answers with what is
// stored, also when its table does not exist yet and cannot be created.
TEST_F(SettingsStore, AReadOnAFullDiskAnswersWithWhatIsStored) {
  struct Case {
    const char* what;
    bool saved;  // a value was saved before the disk filled up
  };
  for (const auto& c : {Case{"a saved value", true}, Case{"a database without the table", false}}) {
    SCOPED_TRACE(c.what);
    testing::SmallDisk disk(home.root() / "data", 1);
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    if (c.saved) {
      ASSERT_TRUE(call("save_setting", json{{"key", "orbet.initialSyncAt"}, {"value", "2026-01-01"}}).ok());
    } else {
      // Creating another table gives a database that exists but has no settings table.
      auto db = raw();
      ASSERT_TRUE(ensure_transcripts_table(db).ok());
    }
    disk.fill();
    ASSERT_LT(disk.free_bytes(), 4096u);
    // The second read shows that the first one, with its failed attempt to create the table, did
    // not change the answer.
    for (int read_again = 0; read_again < 2; ++read_again) {
      auto value = call("get_setting", json{{"key", "orbet.initialSyncAt"}});
      ASSERT_TRUE(value.ok()) << value.error();
      EXPECT_EQ(*value, c.saved ? Value("2026-01-01") : Value(nullptr));
    }
  }
}

}  // namespace
}  // namespace kiv
