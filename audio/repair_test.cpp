/*
 * Checks the repair decision against a table of records, a real rebuild through ffmpeg, and the
 * folder listing. The decision tests use one-byte files, since that code looks at existence and
 * not at content, while the rebuild test makes a real four-channel recording. Rows are inserted
 * straight into the database, so a test can store values such as broken JSON or paths with stray
 * blanks.
 */
#include "audio/repair.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/pending_paths.h"
#include "store/transcripts_table.h"
#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class Repair : public ::testing::Test {
 protected:
  // The table must exist before insert is used. An ASSERT that fails in SetUp also keeps gtest
  // from running the test body.
  void SetUp() override {
    setenv("TMPDIR", (home.root() / "tmp").c_str(), 1);
    fs::create_directories(home.root() / "tmp");
    auto db = Db::open(database_path().value()).value();
    ASSERT_TRUE(ensure_transcripts_table(db).ok());
  }
  // The columns follow the placeholders: ?1 is the id, ?2 the source path, ?3 the file URL and ?4
  // the channel JSON.
  void insert(const std::string& id, const std::string& source, const std::optional<std::string>& file_url,
              const std::optional<std::string>& channel_files) {
    auto db = Db::open(database_path().value()).value();
    auto stmt = db.prepare("INSERT INTO simple_transcripts (id, filename, status, created_at, source_file_path, "
                           "file_url, channel_files) VALUES (?1, 'x', 'COMPLETED', '2025', ?2, ?3, ?4)").value();
    stmt.bind(1, std::string_view(id));
    stmt.bind(2, std::string_view(source));
    stmt.bind(3, file_url);
    stmt.bind(4, channel_files);
    ASSERT_TRUE(stmt.run().ok());
  }
  std::string file(const std::string& name) {
    std::ofstream(home.root() / name) << "x";
    return (home.root() / name).string();
  }
  testing::TempHome home;
  // Declared before services, because members are built in this order and services is given this
  // object.
  PendingOpenKivPaths pending;
  AppServices services{pending, nullptr};
};

TEST_F(Repair, DecidesFromTheRecordAndTheDisk) {
  const std::string trm = file("h.TRM"), mix = file("mix.mp3"), ch = file("ch1.mp3");
  // The outer list holds pairs that start with a string, so the JSON library makes it an object,
  // while {ch} becomes an array of one path.
  const json good = {{"allMixPath", mix}, {"channelPaths", {ch}}};
  struct Case { const char* what; std::string source; std::optional<std::string> url; std::optional<std::string> files; bool needs; };
  // Keep "all present" first: the ids are numbered from t0 in this order, and the check after the
  // loop relies on t0 needing no repair.
  const std::vector<Case> cases = {
      {"all present", "  " + trm + " ", mix, good.dump(), false},
      {"not a recording", file("h.mp3"), std::nullopt, std::nullopt, false},
      {"recording gone", (home.root() / "gone.trm").string(), std::nullopt, std::nullopt, false},
      {"no file url", trm, std::nullopt, good.dump(), true},
      {"file url with blanks passes trimmed", trm, " " + mix + " ", good.dump(), false},
      {"channel files not JSON", trm, mix, "{oops", true},
      {"mix path with a trailing blank", trm, mix, json{{"allMixPath", mix + " "}, {"channelPaths", {ch}}}.dump(), true},
      {"no channels", trm, mix, json{{"allMixPath", mix}, {"channelPaths", json::array()}}.dump(), true},
      {"a number among channels", trm, mix, json{{"allMixPath", mix}, {"channelPaths", {ch, 7}}}.dump(), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "t" + std::to_string(n++);
    insert(id, c.source, c.url, c.files);
    // The label names the failing row, as the loop goes on after a mismatch.
    EXPECT_EQ(trm_playback_needs_regen(*get_transcript(id).value()), c.needs) << c.what;
  }
  // Returns before any split, so the one-byte files are not given to ffmpeg.
  auto present = ensure_trm_playback_assets(services, "t0");
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(present->dump(), R"({"message":"TRM playback paths are present or this session is not TRM-based.","repaired":false})");
  EXPECT_EQ(ensure_trm_playback_assets(services, "nobody").error(), "Transcript not found");
}

TEST_F(Repair, RebuildsMissingFilesFromTheRecording) {
  // One sine tone is copied four times and joined into a 4.0 layout. The format has to be given as
  // wav, because ffmpeg cannot tell it from the ".trm" ending.
  auto trm = testing::make_audio(
      {"-f", "lavfi", "-i", "sine=frequency=300:duration=1", "-filter_complex",
       "[0]asplit=4[a][b][c][d];[a][b][c][d]join=inputs=4:channel_layout=4.0[m]", "-map", "[m]", "-c:a", "pcm_s16le",
       "-f", "wav", (home.root() / "court.trm").string()});
  // With no file URL stored, the decision is already made at that check.
  insert("t1", trm.string(), std::nullopt, std::nullopt);
  int mix_jobs = 0;
  // Replaces the hook with a counter, so the test sees how many times mix peaks are asked for.
  services.spawn_mix_peaks = [&](const std::string&, const std::string&) { ++mix_jobs; };
  auto repaired = ensure_trm_playback_assets(services, "t1");
  ASSERT_TRUE(repaired.ok()) << repaired.error();
  EXPECT_EQ((*repaired)["repaired"], true);
  EXPECT_EQ((*repaired)["message"], "Rebuilt TRM channel split under Application Support (trm_split/).");
  EXPECT_EQ(mix_jobs, 2) << "the split stores once and the repair once more";
  // Reads the record afresh, which shows that the stored paths point at files on disk.
  EXPECT_FALSE(trm_playback_needs_regen(*get_transcript("t1").value()));
}

TEST_F(Repair, ListsTheRecordingsOfAFolder) {
  // A folder with the right ending, which the listing must skip.
  fs::create_directories(home.root() / "rec" / "d.trm");
  // Two of these count as recordings. "c.trm.bak" has the extension "bak", and ".trm" is a dot
  // file with no extension at all.
  for (const char* name : {"b.TRM", "A.trm", "c.trm.bak", ".trm", "notes.txt"}) std::ofstream(home.root() / "rec" / name) << "x";
  auto list = list_trm_files_in_directory((home.root() / "rec").string());
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, (std::vector<std::string>{(home.root() / "rec" / "A.trm").string(),
                                              (home.root() / "rec" / "b.TRM").string()}));
  // A plain file and a path that does not exist give the same error.
  EXPECT_EQ(list_trm_files_in_directory((home.root() / "rec" / "notes.txt").string()).error(), "Path is not a directory");
  EXPECT_EQ(list_trm_files_in_directory((home.root() / "nope").string()).error(), "Path is not a directory");
}

}  // namespace
}  // namespace kiv
