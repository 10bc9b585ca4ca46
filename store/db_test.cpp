/*
 * Checks where the database file ends up and how a connection is set up, by building small folder
 * trees in a temporary home and calling database_path and open_db on them. The result depends on
 * the process's working directory and environment, so tests change those before the call.
 */
#include "store/db.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders too, so a marker can be placed at any depth in one call.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "{}";
}

void make_root(const fs::path& dir, bool with_prisma = true) {
  touch(dir / "package.json");
  touch(dir / "pnpm-workspace.yaml");
  if (with_prisma) fs::create_directories(dir / "prisma");
}

class DatabaseLocation : public ::testing::Test {
 protected:
  testing::TempHome home;
};

TEST_F(DatabaseLocation, TheWorkingDirectoryItselfCanBeTheProjectRoot) {
  make_root(home.root());
  EXPECT_EQ(database_path().value(), home.root() / "prisma" / "kiv.db");
  // database_path only names the file; it is open_db that creates it.
  ASSERT_TRUE(open_db().ok());
  EXPECT_TRUE(fs::exists(home.root() / "prisma" / "kiv.db"));
}

TEST_F(DatabaseLocation, TheNearestAncestorWithBothMarkersWins) {
  make_root(home.root());               // a farther root
  make_root(home.root() / "app");       // the nearest one
  // The search starts in "src", passes "web" for its missing workspace file, and stops at "app"
  // before it reaches the outer root.
  touch(home.root() / "app" / "web" / "package.json");  // only one marker: passed over
  fs::create_directories(home.root() / "app" / "web" / "src");
  fs::current_path(home.root() / "app" / "web" / "src");
  EXPECT_EQ(database_path().value(), home.root() / "app" / "prisma" / "kiv.db");
}

TEST_F(DatabaseLocation, MarkersMayBeFoldersOrLinksButNotDanglingLinks) {
  fs::create_directories(home.root() / "a" / "package.json");
  touch(home.root() / "target.yaml");
  fs::create_symlink(home.root() / "target.yaml", home.root() / "a" / "pnpm-workspace.yaml");
  fs::create_directories(home.root() / "a" / "b");
  touch(home.root() / "a" / "b" / "package.json");
  // Folder "b" has a real package.json, but its link leads nowhere, so the search moves up to "a",
  // where a folder and a working link both count.
  fs::create_symlink(home.root() / "missing.yaml", home.root() / "a" / "b" / "pnpm-workspace.yaml");
  fs::current_path(home.root() / "a" / "b");
  EXPECT_EQ(database_path().value(), home.root() / "a" / "prisma" / "kiv.db");
}

TEST_F(DatabaseLocation, WithoutAProjectFolderTheDataFolderHoldsTheDatabase) {
  // The data folder must be absent at first, so that the check after open_db shows it was made on
  // demand.
  ASSERT_FALSE(fs::exists(home.data_db().parent_path()));
  EXPECT_EQ(database_path().value(), home.data_db());
  ASSERT_TRUE(open_db().ok());
  EXPECT_TRUE(fs::exists(home.data_db()));
}

TEST_F(DatabaseLocation, WithoutAHomeFolderNothingIsMadeInTheWorkingDirectory) {
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  auto db = open_db();
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "No HOME env");
  EXPECT_TRUE(fs::is_empty(home.root())) << "no kiv.db or data folder under the working directory";
}

// SQLite creates a missing file but not a missing folder, and the error joins its message to the
// path.
TEST_F(DatabaseLocation, AProjectRootWithoutPrismaFailsWithSqlitesOwnText) {
  make_root(home.root(), /*with_prisma=*/false);
  auto db = open_db();
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "unable to open database file: " + (home.root() / "prisma" / "kiv.db").string());
  EXPECT_FALSE(fs::exists(home.root() / "prisma"));
}

TEST_F(DatabaseLocation, AnUnreadableWorkingDirectoryIsReported) {
  fs::create_directories(home.root() / "gone");
  fs::current_path(home.root() / "gone");
  // The process still stands in the removed folder, so asking for its path fails.
  fs::remove(home.root() / "gone");
  auto db = open_db();
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "Invalid path: current directory");
}

TEST_F(DatabaseLocation, ConnectionsRunWithForeignKeysOff) {
  auto db = open_db();
  ASSERT_TRUE(db.ok());
  auto stmt = db->prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(stmt.ok());
  // A column can be read only after step has reported a row.
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_int(0), 0);
}

}  // namespace
}  // namespace kiv
