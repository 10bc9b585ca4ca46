/*
 * Checks that clearing the local data removes the stored secrets and settings and leaves a new
 * database with four empty tables. It also checks the two ways a clear can stop early: a secret
 * store that fails, and a folder sitting where the database file belongs. Each test works in its
 * own temporary home.
 */
#include "store/clear.h"

#include <gtest/gtest.h>

#include "store/settings.h"
#include "store/transcripts_table.h"
#include "store/user_settings.h"
#include "testing/fixtures/fake_secret_store.h"
#include "testing/fixtures/temp_home.h"

#include <fstream>
#include <unistd.h>

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Lists table names in alphabetical order, so expected lists must be sorted too. The type filter
// leaves out indexes.
std::vector<std::string> tables() {
  auto db = Db::open(database_path().value()).value();
  auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").value();
  std::vector<std::string> names;
  while (stmt.step().value()) names.emplace_back(stmt.column_text(0));
  return names;
}

// Stands in for the creator of the waveform table, which clear_local_database takes as a callback.
Result<void> peaks_table(Db& db) {
  return db.exec("CREATE TABLE IF NOT EXISTS waveform_peaks (transcript_id TEXT PRIMARY KEY, bins INTEGER NOT NULL, "
                 "duration REAL NOT NULL, peaks_min TEXT NOT NULL, peaks_max TEXT NOT NULL, "
                 "created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP)");
}

class ClearDatabase : public ::testing::Test {
 protected:
  testing::TempHome home;
};

TEST_F(ClearDatabase, DeletesEverythingAndLeavesFourFreshTables) {
  SystemSecretStoreOptions options;
  // This test uses the system's secret store, so the process id in the account name keeps
  // concurrent runs apart.
  options.account = "clear-test-" + std::to_string(::getpid());
  auto secrets = make_system_secret_store(options);
  ASSERT_TRUE(secrets->set("replicateToken", "r8_secret").ok());
  ASSERT_TRUE(save_setting("orbet.adminModeEnabled", "1").ok());
  {
    // The inner block ends this connection's scope before the clear deletes the file beneath it.
    auto db = Db::open(database_path().value()).value();
    ASSERT_TRUE(ensure_transcripts_table(db).ok());
    ASSERT_TRUE(db.exec("INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES ('t', 'a', 'x', 'y')").ok());
  }
  // Shares the database's full name as a prefix, so deleting by pattern instead of by exact name
  // would remove it.
  const fs::path beside = database_path().value().string() + ".bak";
  std::ofstream(beside) << "kept";

  ASSERT_TRUE(clear_local_database(*secrets, peaks_table).ok());
  EXPECT_EQ(tables(), (std::vector<std::string>{"audio_chunks", "simple_transcripts", "user_settings", "waveform_peaks"}));
  EXPECT_EQ(secrets->get("replicateToken").value(), std::nullopt);
  EXPECT_TRUE(fs::exists(beside)) << "only the database and its two companions are deleted";
  EXPECT_EQ(get_setting("orbet.adminModeEnabled").value(), std::nullopt);
}

TEST_F(ClearDatabase, AFailingSecretStoreLeavesTheDatabaseAsItWas) {
  testing::FakeSecretStore failing;
  failing.items["replicateToken"] = "r8_kept";
  // Both ways of removing are made to fail, so the test does not depend on which one the clear
  // uses.
  failing.fail(testing::FakeSecretStore::Op::RemoveAll, "Secret store unavailable: test");
  failing.fail(testing::FakeSecretStore::Op::Remove, "Secret store unavailable: test");
  ASSERT_TRUE(save_setting("k", "v").ok());
  auto result = clear_local_database(failing, peaks_table);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("Secret store unavailable"), std::string::npos) << result.error();
  EXPECT_EQ(get_setting("k").value(), "v") << "nothing was deleted";
  EXPECT_EQ(failing.items.at("replicateToken"), "r8_kept");
}

// A folder where a database file should be is a failure, whether it is
// empty or not, and is never removed.
TEST_F(ClearDatabase, AFolderWithTheDatabaseNameIsRefusedAndKept) {
  // The empty folder matters because a general remove call would delete it, while unlink refuses
  // any folder.
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty folder" : "folder with a file");
    testing::FakeSecretStore fine;
    const fs::path where = database_path().value();
    // The second round starts by removing the folder the first one left behind.
    fs::remove_all(where);
    fs::create_directories(where);
    if (!empty) std::ofstream(where / "inside") << "x";
    auto blocked = clear_local_database(fine, peaks_table);
    ASSERT_FALSE(blocked.ok());
    EXPECT_TRUE(blocked.error().starts_with("Failed to delete " + where.string() + ": ")) << blocked.error();
    EXPECT_TRUE(fs::is_directory(where));
  }
}

}  // namespace
}  // namespace kiv
