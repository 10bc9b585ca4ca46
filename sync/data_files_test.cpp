#include "sync/data_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <vector>

#include "core/files.h"
#include "sync/package_format.h"
#include "testing/fixtures/small_disk.h"
#include "testing/fixtures/special_files.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs a data-file command that must answer at once. A wait of its own keeps
// a command stuck on a FIFO, or reading a device that never ends, from
// holding the test run: it fails the test and ends the run instead.
template <typename Call>
auto answer_of(const char* what, Call call) {
  auto running = std::async(std::launch::async, std::move(call));
  if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << what << " still runs";
    std::abort();
  }
  return running.get();
}

// The names in a folder, to see that nothing is left beside a data file.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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

// What cannot be a data file is refused at once: a FIFO would hold the read
// for ever, a device never ends, and a file beyond a package document's size
// is no document.
TEST_F(DataFiles, AReadRefusesWhatIsNoDataFileAtOnce) {
  const fs::path data = home.root() / "hearing.kiv.json";
  const fs::path older = home.root() / "hearing.kiv";
  const std::string failed = "Failed to read kiv data file: ";
  const std::string fallback = "Failed to read fallback kiv data file: ";
  // Sparse files: the limit is on the length, whatever the disk holds.
  const auto sized = [](const fs::path& path, uint64_t size) {
    write(path, "");
    fs::resize_file(path, size);
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string answer;  // the text read, or the error
  };
  std::unique_ptr<testing::Fifo> fifo;
  const std::vector<Case> cases = {
      {"a FIFO", [&] { fifo = std::make_unique<testing::Fifo>(data); },
       failed + "\"" + data.string() + "\" is a FIFO, not a regular file"},
      {"a link to an endless device", [&] { fs::create_symlink(testing::kEndlessDevice, data); },
       failed + "\"" + data.string() + "\" is a character device, not a regular file"},
      {"a file past the limit", [&] { sized(data, kMaxTranscriptDocumentBytes + 1); },
       failed + "\"" + data.string() + "\" is larger than 128 MiB"},
      {"an older FIFO", [&] { fifo = std::make_unique<testing::Fifo>(older); },
       fallback + "\"" + older.string() + "\" is a FIFO, not a regular file"},
      {"an older file past the limit", [&] { sized(older, kMaxTranscriptDocumentBytes + 1); },
       fallback + "\"" + older.string() + "\" is larger than 128 MiB"},
      {"a link to a data file elsewhere",
       [&] {
         fs::create_directory(home.root() / "kept");
         write(home.root() / "kept" / "doc.json", "{\"version\":2}");
         fs::create_symlink(home.root() / "kept" / "doc.json", data);
       },
       "{\"version\":2}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    auto read = answer_of(c.what, [&] { return read_kiv_data_file(audio.string()); });
    EXPECT_EQ(read ? read->value_or("(none)") : read.error(), c.answer);
    fifo.reset();
    for (const fs::path& path : {data, older}) fs::remove(path);
  }
}

// A save goes through a temporary beside the file: what was there is
// replaced whole or stays as it was, and nothing is left behind.
TEST_F(DataFiles, ASaveReplacesTheFileWholeAndRefusesWhatIsNoDataFile) {
  const fs::path data = home.root() / "hearing.kiv.json";
  const std::string failed = "Failed to write kiv data file: ";

  write(data, "{\"version\":1}");
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(write_kiv_data_file(audio.string(), "{\"version\":2}").value(), data.string());
  EXPECT_EQ(slurp(data), "{\"version\":2}");
  EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "the replaced file keeps its permission bits";
  EXPECT_EQ(names_in(home.root()), (std::vector<std::string>{"hearing.kiv.json"}));
  fs::remove(data);

  // A link there keeps naming the file, which gets the new text.
  fs::create_directory(home.root() / "kept");
  write(home.root() / "kept" / "doc.json", "{}");
  fs::create_symlink(home.root() / "kept" / "doc.json", data);
  ASSERT_TRUE(write_kiv_data_file(audio.string(), "{\"linked\":true}").ok());
  EXPECT_TRUE(fs::is_symlink(data));
  EXPECT_EQ(slurp(home.root() / "kept" / "doc.json"), "{\"linked\":true}");
  EXPECT_EQ(names_in(home.root() / "kept"), (std::vector<std::string>{"doc.json"}));
  fs::remove(data);

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
    fs::file_type left;  // what is still at the path afterwards
  };
  const std::vector<Case> cases = {
      // Nobody reads this FIFO: opening it to write would wait for ever.
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0); },
       failed + "\"" + data.string() + "\" is a FIFO, not a regular file", fs::file_type::fifo},
      {"a link to an endless device", [&] { fs::create_symlink(testing::kEndlessDevice, data); },
       failed + "\"" + data.string() + "\" is a character device, not a regular file", fs::file_type::symlink},
      {"a folder", [&] { fs::create_directory(data); }, failed + "Is a directory (os error 21)",
       fs::file_type::directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    auto written = answer_of(c.what, [&] { return write_kiv_data_file(audio.string(), "{}"); });
    EXPECT_EQ(written ? "(written)" : written.error(), c.error);
    EXPECT_EQ(fs::symlink_status(data).type(), c.left);
    fs::remove(data);
    EXPECT_EQ(names_in(home.root()), (std::vector<std::string>{"kept"}));
  }
}

// On a disk too full for the new text the previous file stays whole, and
// the error gives the advice the other commands give for a full disk.
TEST_F(DataFiles, ASaveOntoAFullDiskKeepsThePreviousFileAndSaysSo) {
  testing::SmallDisk disk(home.root() / "disk", 1);
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  const fs::path audio_on_disk = home.root() / "disk" / "hearing.trm";
  const fs::path data = home.root() / "disk" / "hearing.kiv.json";
  const auto document = [](size_t words) {
    std::string text = "{\"version\":2,\"words\":[";
    for (size_t i = 0; i < words; ++i)
      text += std::string(i ? "," : "") + "{\"start\":" + std::to_string(i) + ",\"word\":\"word\"}";
    return text + "]}";
  };
  const std::string before = document(8000);
  ASSERT_TRUE(write_kiv_data_file(audio_on_disk.string(), before).ok());
  disk.fill(64 * 1024);
  const std::string after = document(16000);
  ASSERT_GT(after.size(), disk.free_bytes());
  auto written = write_kiv_data_file(audio_on_disk.string(), after);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Failed to write kiv data file: " + std::string(kDiskFullAdvice));
  EXPECT_EQ(slurp(data), before);
  for (const auto& name : names_in(home.root() / "disk"))
    EXPECT_TRUE(name == "hearing.kiv.json" || name.starts_with("filler")) << name;
}

}  // namespace
}  // namespace kiv
