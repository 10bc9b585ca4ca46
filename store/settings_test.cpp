#include "store/settings.h"

#include "testing/store_fixture.h"

namespace kiv {
namespace {

class SettingsStore : public testing::StoreFixture {};

TEST_F(SettingsStore, SavesReadsAndKeepsOneRowPerExactKey) {
  EXPECT_TRUE(call("get_setting", json{{"key", "orbet.initialSyncAt"}}).value().is_null());
  EXPECT_EQ(query("SELECT COUNT(*) FROM settings"), 0) << "the read leaves an empty table";

  ASSERT_TRUE(call("save_setting", json{{"key", "orbet.initialSyncAt"}, {"value", "2026-01-01T00:00:00.000Z"}}).ok());
  exec("UPDATE settings SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
  ASSERT_TRUE(call("save_setting", json{{"key", "orbet.initialSyncAt"}, {"value", "2026-02-02T00:00:00.000Z"}}).ok());
  EXPECT_EQ(call("get_setting", json{{"key", "orbet.initialSyncAt"}}).value(), "2026-02-02T00:00:00.000Z");
  EXPECT_EQ(query("SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(query("SELECT created_at FROM settings"), "2020-01-01 00:00:00");
  EXPECT_NE(query("SELECT updated_at FROM settings"), "2020-01-01 00:00:00");

  ASSERT_TRUE(call("save_setting", json{{"key", "Orbet.InitialSyncAt"}, {"value", ""}}).ok());
  EXPECT_EQ(call("get_setting", json{{"key", "Orbet.InitialSyncAt"}}).value(), "") << "empty, not null";
  EXPECT_EQ(query("SELECT COUNT(*) FROM settings"), 2);
}

TEST_F(SettingsStore, RefusesNullValuesAndValuesNotWrittenAsText) {
  EXPECT_FALSE(call("save_setting", json{{"key", "k"}, {"value", nullptr}}).ok());
  ASSERT_TRUE(call("get_setting", json{{"key", "k"}}).ok());
  exec("INSERT INTO settings (key, value) VALUES ('n', x'05'), ('z', NULL)");
  EXPECT_FALSE(call("get_setting", json{{"key", "n"}}).ok());
  EXPECT_FALSE(call("get_setting", json{{"key", "z"}}).ok());
}

}  // namespace
}  // namespace kiv
