/*
 * Checks where the data folder is placed and how transcript folders are made, on the real file
 * system but under a temporary HOME. The environment belongs to the whole process, so SetUp saves
 * both variables before changing them, and TearDown restores them before it removes the folder.
 * Most expected paths start from data(), the default place below HOME on systems other than macOS.
 */
#include "core/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <set>
#include <thread>

namespace kiv {
namespace {

namespace fs = std::filesystem;

// A temporary folder as HOME, with XDG_DATA_HOME unset; both are put back.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      const char* value = std::getenv(name);
      // The value is copied because the pointer from getenv may not survive the setenv calls that
      // follow.
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    char pattern[] = "/tmp/kiv-folders-XXXXXX";
    home = mkdtemp(pattern);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved)
      if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
    fs::remove_all(home);
  }

  // Every path under `root`, relative to it.
  static std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      found.insert(fs::relative(entry.path(), root).string());
    return found;
  }

  fs::path data() const { return home / ".local" / "share" / "Kivaro"; }

  fs::path home;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(FoldersTest, TheDataFolderFollowsXdgDataHomeOrHome) {
  EXPECT_EQ(*kiv_app_data_dir(), data());
  setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
  EXPECT_EQ(*kiv_app_data_dir(), home / "xdg" / "Kivaro");
  setenv("XDG_DATA_HOME", "relative/xdg", 1);
  EXPECT_EQ(*kiv_app_data_dir(), data()) << "a relative XDG_DATA_HOME is ignored";
  EXPECT_FALSE(fs::exists(data())) << "finding the folder does not make it";
}

TEST_F(FoldersTest, WithoutAUsableHomeBothFailWithNoHomeEnv) {
  // The cast lets both entries deduce as const char*; a bare nullptr has a type of its own. The
  // byte 0xFF never occurs in UTF-8.
  for (const char* value : {static_cast<const char*>(nullptr), "/tmp/\xFF"}) {
    if (value) setenv("HOME", value, 1); else unsetenv("HOME");
    EXPECT_EQ(kiv_app_data_dir().error(), "No HOME env");
    EXPECT_EQ(get_transcript_dir("t1").error(), "No HOME env");
  }
}

TEST_F(FoldersTest, MakesTheTranscriptTreeOnceAndFindsItInPlaceAfterwards) {
  auto dir = get_transcript_dir("5b3c2a9e-0000-4000-8000-000000000001");
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, data() / "5b3c2a9e-0000-4000-8000-000000000001");
  const std::set<std::string> expected = {"converted", "channels", "chunks", "snippets", "data", "steps"};
  EXPECT_EQ(tree(*dir), expected);

  // A file inside the tree shows that the second call only fills in what is missing and does not
  // rebuild the folders.
  std::ofstream(*dir / "converted" / "a.mp3") << "audio";
  auto again = get_transcript_dir("5b3c2a9e-0000-4000-8000-000000000001");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *dir);
  std::set<std::string> with_file = expected;
  with_file.insert("converted/a.mp3");
  EXPECT_EQ(tree(*dir), with_file);
}

TEST_F(FoldersTest, ManyCallsAtOnceForOneTranscriptAllSucceed) {
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the vector has its full size before any thread
  // starts, so no lock is needed; the slots are read after the joins.
  std::vector<std::optional<std::string>> errors(8);
  for (std::size_t i = 0; i < errors.size(); ++i)
    threads.emplace_back([&, i] {
      auto dir = get_transcript_dir("shared");
      if (!dir) errors[i] = dir.error();
    });
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_FALSE(e) << *e;
  EXPECT_EQ(tree(data() / "shared").size(), 6u);
}

TEST_F(FoldersTest, RefusesIdsThatAreNotOneFolderNameAndWritesNothing) {
  // is_empty below fails on a missing folder, so the data folder is made first.
  fs::create_directories(data());
  // The NUL case gives its length, since a plain literal would stop at "a", which is an accepted
  // id.
  for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                               std::string("/abs"), std::string("a/b"), std::string("a\\b"),
                               std::string("a\0b", 3), std::string("x/..")}) {
    auto dir = get_transcript_dir(id);
    ASSERT_FALSE(dir.ok()) << id;
    EXPECT_NE(dir.error().find("Invalid transcript id"), std::string::npos) << dir.error();
  }
  EXPECT_TRUE(fs::is_empty(data()));
  // This is where "../x" would have landed, one level above the data folder.
  EXPECT_FALSE(fs::exists(data().parent_path() / "x"));
  EXPECT_FALSE(fs::exists("/abs"));

  // Dots are refused only as the whole names "." and ".."; three dots or a leading dot make an
  // ordinary folder name.
  for (const char* id : {"sample-transcript", "...", ".hidden", "name with spaces"})
    EXPECT_TRUE(get_transcript_dir(id).ok()) << id;
}

TEST_F(FoldersTest, ReportsTheFolderItCouldNotMakeWithTheSystemsReason) {
  fs::create_directories(data());
  std::ofstream(data() / "blocked") << "a file where the transcript folder goes";
  EXPECT_EQ(get_transcript_dir("blocked").error(),
            "Failed to create transcript dir: Not a directory (os error 20)");

  fs::create_directories(data() / "partial");
  // chunks is third in kTranscriptSubfolders, so converted and channels exist when it fails and
  // snippets has not been tried.
  std::ofstream(data() / "partial" / "chunks") << "a file where a sub-folder goes";
  EXPECT_EQ(get_transcript_dir("partial").error(), "Failed to create chunks: Not a directory (os error 20)");
  EXPECT_TRUE(fs::is_directory(data() / "partial" / "converted")) << "earlier folders stay";
  EXPECT_TRUE(fs::is_directory(data() / "partial" / "channels"));
  EXPECT_FALSE(fs::exists(data() / "partial" / "snippets")) << "it stops at the first failure";
}

}  // namespace
}  // namespace kiv
