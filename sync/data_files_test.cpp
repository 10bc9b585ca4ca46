#include "sync/data_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(DataFilePaths, SitBesideTheAudioUnderItsStem) {
  struct Case {
    std::string audio;
    std::string data;    // or the error
    std::string legacy;  // or the error
  };
  for (const auto& c : std::vector<Case>{
           {"/rec/hearing.trm", "/rec/hearing.kiv.json", "/rec/hearing.kiv"},
           {"/rec/a.b.mp3", "/rec/a.b.kiv.json", "/rec/a.b.kiv"},
           {"/rec/hearing", "/rec/hearing.kiv.json", "/rec/hearing.kiv"},
           {"/rec/.hidden", "/rec/.hidden.kiv.json", "/rec/.hidden.kiv"},
           {"hearing.wav", "hearing.kiv.json", "hearing.kiv"},
           {"/", "Invalid audio path", "Invalid audio path"},
           {"", "Invalid audio path", "Invalid audio path"},
           {"/rec/..", "Invalid audio path", "Invalid audio path"},
           {"/rec/\xFF.mp3", "Invalid audio path", "Invalid audio path"},
       }) {
    auto data = get_kiv_data_path_for_audio(c.audio);
    auto legacy = get_legacy_kiv_package_path_for_audio(c.audio);
    EXPECT_EQ(data ? *data : data.error(), c.data) << c.audio;
    EXPECT_EQ(legacy ? *legacy : legacy.error(), c.legacy) << c.audio;
  }
}

class DataFiles : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path audio = home.root() / "hearing.trm";
};

TEST_F(DataFiles, ReadsTheDataFileThenTheOlderNameThenNothing) {
  EXPECT_EQ(read_kiv_data_file(audio).value(), std::nullopt);
  write(home.root() / "hearing.kiv", "{\"version\":1}");
  EXPECT_EQ(read_kiv_data_file(audio).value(), "{\"version\":1}");
  write(home.root() / "hearing.kiv.json", "{\"version\":2}");
  EXPECT_EQ(read_kiv_data_file(audio).value(), "{\"version\":2}");
}

TEST_F(DataFiles, AFileThatIsNoTextFailsWithoutFallingBack) {
  // A package archive under the older name is binary, not a document.
  write(home.root() / "hearing.kiv", std::string("PK\x03\x04\xFF\xFE", 6));
  auto read = read_kiv_data_file(audio);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Failed to read fallback kiv data file: stream did not contain valid UTF-8");

  // A data file that exists but cannot be read does not fall back.
  fs::create_directory(home.root() / "hearing.kiv.json");
  write(home.root() / "hearing.kiv", "{}");
  read = read_kiv_data_file(audio);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Failed to read kiv data file: Is a directory (os error 21)");
}

TEST_F(DataFiles, WritesTheTextUnchangedAndSaysWhere) {
  EXPECT_EQ(write_kiv_data_file(audio, "not even JSON").value(), (home.root() / "hearing.kiv.json").string());
  EXPECT_EQ(read_kiv_data_file(audio).value(), "not even JSON");
  auto failed = write_kiv_data_file((home.root() / "missing" / "a.mp3").string(), "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to write kiv data file: No such file or directory (os error 2)");
}

TEST_F(DataFiles, TheProbeTakesTheFirstAudioWithARegularFileBesideIt) {
  const auto a = (home.root() / "a.mp3").string();
  const auto b = (home.root() / "b.wav").string();
  const auto c = (home.root() / "c.trm").string();
  EXPECT_EQ(probe_adjacent_kiv_data({a, b, c}), std::nullopt);
  fs::create_directory(home.root() / "a.kiv.json");  // a folder is no data file
  write(home.root() / "c.kiv.json", "{}");
  EXPECT_EQ(probe_adjacent_kiv_data({a, b, c}), c);
  write(home.root() / "b.kiv", "{}");
  EXPECT_EQ(probe_adjacent_kiv_data({"/", a, b, c}), b);
  EXPECT_EQ(probe_adjacent_kiv_data({}), std::nullopt);
}

}  // namespace
}  // namespace kiv
