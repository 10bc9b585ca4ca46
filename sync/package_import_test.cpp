#include "sync/package_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "store/audio_chunks.h"
#include "store/transcript.h"
#include "sync/package_format.h"
#include "sync/package_test_support.h"
#include "testing/ffmpeg_fixture.h"
#include "testing/resident_memory.h"
#include "waveform/peaks_table.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A second of tone at `path`, its folder made first.
fs::path sine_in(const fs::path& path) {
  fs::create_directories(path.parent_path());
  return testing::make_sine(path, 1);
}
using testing::file_bytes;
using testing::put_file;
using testing::write_zip;

TEST(PackageExtractionFolder, IsTheHiddenStemFolderBesideThePackage) {
  struct Case {
    std::string package;
    std::string folder;  // or the error
  };
  for (const auto& c : std::vector<Case>{
           {"/data/hearing.kiv", "/data/.hearing_kiv_assets"},
           {"/data/archive.tar.kiv", "/data/.archive.tar_kiv_assets"},
           {"/data/.kiv", "/data/..kiv_kiv_assets"},
           {"/data/noext", "/data/.noext_kiv_assets"},
           {"hearing.kiv", ".hearing_kiv_assets"},
           {"/data/\xFF.kiv", "/data/.import_kiv_assets"},
           {"/", "Invalid .kiv path"},
           {"", "Invalid .kiv path"},
       }) {
    auto folder = package_extraction_folder(c.package);
    EXPECT_EQ(folder ? folder->string() : folder.error(), c.folder) << c.package;
  }
}

struct Asset {
  std::string original;
  std::string file_name;
  std::string bytes;
  std::string entry = "";  // default: the export's entry name
};

class PackageImport : public testing::PackageHome {
 protected:
  // A package at `name` under the home holding `assets` and `document`.
  std::string package(const std::string& name, const std::vector<Asset>& assets, const json& document,
                      std::optional<std::string> primary = std::nullopt) {
    KivPackageManifest manifest;
    manifest.created_at = "2026-01-02T03:04:05+00:00";
    manifest.primary_audio_original_path = std::move(primary);
    std::vector<std::pair<std::string, std::string>> entries;
    for (size_t i = 0; i < assets.size(); ++i) {
      const auto entry = assets[i].entry.empty() ? package_audio_entry_name(i, assets[i].file_name) : assets[i].entry;
      manifest.assets.push_back({assets[i].original, entry, assets[i].file_name});
      if (entry.find('\0') == std::string::npos) entries.emplace_back(entry, assets[i].bytes);
    }
    entries.emplace_back("manifest.json", manifest_json_text(manifest));
    entries.emplace_back("transcript.json", document.dump(2));
    const auto path = (home.root() / name).string();
    write_zip(path, entries);
    return path;
  }

  Transcript row(const std::string& id) {
    auto found = get_transcript(id);
    EXPECT_TRUE(found && *found);
    return found && *found ? **found : Transcript{};
  }

  std::string wav = sine_in(home.root() / "src" / "hearing.wav").string();
};

TEST_F(PackageImport, APackageWithoutAudioFailsAndLeavesItsEmptyFolder) {
  auto kiv = package("empty.kiv", {}, json::object());
  auto id = open_transcript_from_kiv_package(services, kiv);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "No extracted audio found in package");
  EXPECT_TRUE(fs::is_directory(home.root() / ".empty_kiv_assets"));
  EXPECT_TRUE(fs::is_empty(home.root() / ".empty_kiv_assets"));
}

TEST_F(PackageImport, TheAudioIsThePrimaryAssetElseTheDocumentsPathElseAnAsset) {
  const auto bytes = file_bytes(wav);
  struct Case {
    std::string name;
    std::string audio_path;
    std::optional<std::string> primary;
    std::string expected;  // the new transcript's source path
  };
  const auto folder = [&](const std::string& stem) { return (home.root() / ("." + stem + "_kiv_assets")).string(); };
  for (const auto& c : std::vector<Case>{
           {"primary", "/elsewhere/other.wav", "/orig/main.wav", folder("primary") + "/main.wav"},
           {"blank", "  ", std::nullopt, folder("blank") + "/side.wav"},
           {"shared", "/shared/storage/main.wav", "/not/in/package.wav", "/shared/storage/main.wav"},
       }) {
    auto kiv = package(c.name + ".kiv", {{"/orig/side.wav", "side.wav", bytes}, {"/orig/main.wav", "main.wav", bytes}},
                       {{"audioPath", c.audio_path}}, c.primary);
    auto id = open_transcript_from_kiv_package(services, kiv);
    ASSERT_TRUE(id) << c.name << ": " << id.error();
    auto t = row(*id);
    EXPECT_EQ(t.source_file_path.value_or(""), c.expected) << c.name;
    EXPECT_EQ(t.filename, fs::path(c.expected).filename().string()) << c.name;
  }
}

TEST_F(PackageImport, FourChunksOfOneNameGetFilesOfTheirOwn) {
  std::vector<Asset> assets = {{"/orig/hearing.wav", "hearing.wav", file_bytes(wav)}};
  json chunks = json::array();
  for (int ch = 0; ch < 4; ++ch) {
    const std::string original = "/orig/ch" + std::to_string(ch) + "/chunk_000.mp3";
    assets.push_back({original, "chunk_000.mp3", "chunk of channel " + std::to_string(ch)});
    chunks.push_back({{"channelIndex", ch}, {"chunkIndex", 0}, {"filePath", original}, {"globalStartSec", 0},
                      {"globalEndSec", 1}, {"durationSec", 1}, {"sourceFile", "/orig/hearing.wav"}});
  }
  json channel_files = {{"allMixPath", "/orig/mix.mp3"},
                        {"channelPaths", {"/orig/ch0/chunk_000.mp3", "/orig/not-carried.mp3", 7}}};
  auto kiv = package("four.kiv", assets,
                     {{"audioPath", "/orig/hearing.wav"}, {"audioChunks", chunks}, {"channelFiles", channel_files}},
                     "/orig/hearing.wav");
  auto id = open_transcript_from_kiv_package(services, kiv);
  ASSERT_TRUE(id) << id.error();

  const fs::path folder = home.root() / ".four_kiv_assets";
  auto rows = get_audio_chunks(*id);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 4u);
  std::set<std::string> files;
  for (const auto& chunk : *rows) {
    EXPECT_EQ(fs::path(chunk.file_path).parent_path(), folder);
    EXPECT_EQ(file_bytes(chunk.file_path), "chunk of channel " + std::to_string(chunk.channel_index));
    EXPECT_EQ(chunk.source_file.value_or(""), (folder / "hearing.wav").string());
    files.insert(chunk.file_path);
  }
  EXPECT_EQ(files, (std::set<std::string>{(folder / "chunk_000.mp3").string(), (folder / "chunk_000 (2).mp3").string(),
                                          (folder / "chunk_000 (3).mp3").string(),
                                          (folder / "chunk_000 (4).mp3").string()}));
  // Carried channel paths point at the extracted files; the rest stays.
  EXPECT_EQ(json::parse(row(*id).channel_files.value()),
            json({{"allMixPath", "/orig/mix.mp3"},
                  {"channelPaths", {(folder / "chunk_000.mp3").string(), "/orig/not-carried.mp3", 7}}}));
}

TEST_F(PackageImport, ASplitHearingNamesItsCarriedMixAndChannelsByTheirExtractedFiles) {
  json channel_files = {{"allMixPath", "/orig/split/mix.mp3"},
                        {"channelCount", 2},
                        {"channelPaths", {"/orig/split/ch0.mp3", "/orig/split/ch1.mp3"}}};
  auto kiv = package("split.kiv",
                     {{"/orig/hearing.trm", "hearing.trm", "four channels"},
                      {"/orig/split/mix.mp3", "mix.mp3", "the mix"},
                      {"/orig/split/ch0.mp3", "ch0.mp3", "channel 0"},
                      {"/orig/split/ch1.mp3", "ch1.mp3", "channel 1"}},
                     {{"audioPath", "/orig/hearing.trm"}, {"channelFiles", channel_files}}, "/orig/hearing.trm");
  // No split of the stand-in recording may replace the channel files meanwhile.
  auto jobs = std::exchange(services.jobs, nullptr);
  auto id = open_transcript_from_kiv_package(services, kiv);
  services.jobs = jobs;
  ASSERT_TRUE(id) << id.error();

  const fs::path folder = home.root() / ".split_kiv_assets";
  const auto t = row(*id);
  const json files = json::parse(t.channel_files.value());
  EXPECT_EQ(files, json({{"allMixPath", (folder / "mix.mp3").string()},
                         {"channelCount", 2},
                         {"channelPaths", {(folder / "ch0.mp3").string(), (folder / "ch1.mp3").string()}}}));
  EXPECT_EQ(file_bytes(files["allMixPath"].get<std::string>()), "the mix");
  for (const auto& path : {t.file_url.value_or(""), t.source_file_path.value_or("")})
    EXPECT_EQ(path, (folder / "hearing.trm").string());
}

TEST_F(PackageImport, TheSendersLengthIsKeptWhenItIsAMeasuredOne) {
  struct Case {
    const char* name;
    json duration;  // null: the document has none
    json stored;
  };
  // The probe of the extracted copy is held back, so only the package speaks.
  auto jobs = std::exchange(services.jobs, nullptr);
  for (const auto& c : std::vector<Case>{{"a length", 42.5, 42.5},
                                         {"none", nullptr, nullptr},
                                         {"zero", 0, nullptr},
                                         {"negative", -3, nullptr}}) {
    json document = {{"audioPath", "/orig/hearing.wav"}};
    if (!c.duration.is_null()) document["duration"] = c.duration;
    auto kiv = package("length.kiv", {{"/orig/hearing.wav", "hearing.wav", file_bytes(wav)}}, document,
                       "/orig/hearing.wav");
    auto id = open_transcript_from_kiv_package(services, kiv);
    ASSERT_TRUE(id) << c.name << ": " << id.error();
    const auto duration = row(*id).duration;
    EXPECT_EQ(duration ? json(*duration) : json(nullptr), c.stored) << c.name;
  }
  services.jobs = jobs;
}

TEST_F(PackageImport, NamesThatDifferOnlyInCaseGetFilesOfTheirOwn) {
  // On a case-blind disk the second would overwrite the first.
  auto kiv = package("cased.kiv",
                     {{"/orig/hearing.wav", "hearing.wav", file_bytes(wav)},
                      {"/orig/a/Judge.mp3", "Judge.mp3", "the judge's channel"},
                      {"/orig/b/judge.MP3", "judge.MP3", "the clerk's channel"}},
                     {{"audioPath", "/orig/hearing.wav"},
                      {"channelFiles", {{"channelPaths", {"/orig/a/Judge.mp3", "/orig/b/judge.MP3"}}}}},
                     "/orig/hearing.wav");
  auto id = open_transcript_from_kiv_package(services, kiv);
  ASSERT_TRUE(id) << id.error();
  const auto paths = json::parse(row(*id).channel_files.value())["channelPaths"].get<std::vector<std::string>>();
  ASSERT_EQ(paths.size(), 2u);
  const fs::path folder = home.root() / ".cased_kiv_assets";
  EXPECT_EQ(paths[0], (folder / "Judge.mp3").string());
  EXPECT_EQ(paths[1], (folder / "judge (2).MP3").string());
  EXPECT_EQ(file_bytes(paths[0]), "the judge's channel");
  EXPECT_EQ(file_bytes(paths[1]), "the clerk's channel");
}

TEST_F(PackageImport, UnsafeNamesAreRefusedAndNothingIsWrittenOutsideTheFolder) {
  struct Case {
    std::string file_name;
    std::string entry;
  };
  const auto outside = home.root() / "x.mp3";
  for (const auto& c : std::vector<Case>{
           {"../x.mp3", ""},
           {"sub/../../x.mp3", ""},
           {(home.root() / "x.mp3").string(), ""},
           {"", ""},
           {std::string("x.mp3\0.wav", 10), ""},
           {"x.mp3", std::string("audio/000_x.mp3\0", 16)},
       }) {
    auto kiv = package("unsafe.kiv", {{"/orig/x.mp3", c.file_name, "payload", c.entry}}, json::object());
    auto id = open_transcript_from_kiv_package(services, kiv);
    ASSERT_FALSE(id) << json(c.file_name).dump();
    EXPECT_EQ(id.error(), "Refused package asset " + json(c.file_name).dump() +
                              ": its file name must be a relative path inside the assets folder");
    EXPECT_FALSE(fs::exists(outside)) << json(c.file_name).dump();
  }
  EXPECT_TRUE(fs::is_empty(home.root() / ".unsafe_kiv_assets"));
}

TEST_F(PackageImport, LinksAreNeverFollowed) {
  const auto elsewhere = home.root() / "elsewhere";
  fs::create_directory(elsewhere);
  auto kiv = package("linked.kiv", {{"/orig/a.mp3", "a.mp3", "payload"}}, json::object());

  // A link in place of the folder.
  fs::create_directory_symlink(elsewhere, home.root() / ".linked_kiv_assets");
  auto id = open_transcript_from_kiv_package(services, kiv);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "Failed to create assets folder: \"" + (home.root() / ".linked_kiv_assets").string() +
                            "\" is not a folder of its own");
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // A link in place of the target or of a folder on the way to it.
  fs::remove(home.root() / ".linked_kiv_assets");
  fs::create_directory(home.root() / ".linked_kiv_assets");
  put_file(elsewhere / "victim", "kept");
  fs::create_symlink(elsewhere / "victim", home.root() / ".linked_kiv_assets" / "a.mp3");
  id = open_transcript_from_kiv_package(services, kiv);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "Failed to create extracted asset: Too many levels of symbolic links (os error 40)");
  kiv = package("linked.kiv", {{"/orig/a.mp3", "sub/a.mp3", "payload"}}, json::object());
  fs::create_directory_symlink(elsewhere, home.root() / ".linked_kiv_assets" / "sub");
  id = open_transcript_from_kiv_package(services, kiv);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().rfind("Failed to prepare asset dir: ", 0), 0u) << id.error();
  EXPECT_EQ(file_bytes(elsewhere / "victim"), "kept");
  EXPECT_FALSE(fs::exists(elsewhere / "a.mp3"));
}

TEST_F(PackageImport, AbsentValuesGetTheirDefaults) {
  auto kiv = package("defaults.kiv", {{"/orig/hearing.wav", "hearing.wav", file_bytes(wav)}},
                     {{"words", {{{"word", "Good"}, {"start", 0}}, {{"start", 1}}, {{"word", "morning"}}}},
                      {"paragraphs", json::array()},
                      {"selectionHistory", json::array()},
                      {"channelPeaks", json::object()},
                      {"audioChunks", json::array()}});
  auto id = open_transcript_from_kiv_package(services, kiv);
  ASSERT_TRUE(id) << id.error();
  auto t = row(*id);
  EXPECT_EQ(t.status, "COMPLETED");
  EXPECT_EQ(t.full_text.value_or(""), "Good morning");
  EXPECT_EQ(t.rendered_text.value_or(""), "Good morning");
  EXPECT_EQ(t.raw_json.value_or(""), R"([{"start":0,"word":"Good"},{"start":1},{"word":"morning"}])");
  EXPECT_EQ(t.paragraphs_json, std::nullopt);
  EXPECT_EQ(t.case_metadata, std::nullopt);
  EXPECT_EQ(t.selection_history_json.value_or(""), "[]");
  EXPECT_EQ(t.checkpoints_json, std::nullopt);
  EXPECT_EQ(t.channel_peaks_json, std::nullopt);
  EXPECT_EQ(t.reviewer_status, std::nullopt);
}

TEST_F(PackageImport, PeaksOfTheWrongLengthFailAfterTheRowWasWritten) {
  json chunks = {{{"channelIndex", 0}, {"chunkIndex", 0}, {"filePath", "/orig/hearing.wav"}, {"globalStartSec", 0},
                  {"globalEndSec", 1}, {"durationSec", 1}, {"sourceFile", nullptr}}};
  auto kiv = package("peaks.kiv", {{"/orig/hearing.wav", "hearing.wav", file_bytes(wav)}},
                     {{"words", {{{"word", "kept"}}}},
                      {"status", "HUMAN_EDITING"},
                      {"waveformPeaks", {{"bins", 3}, {"duration", 1}, {"min", {-0.5, -0.25}}, {"max", {0.5, 0.25, 0.1}}}},
                      {"channelPeaks", {{"0", {{"bins", 1}, {"duration", 1}, {"min", {0}}, {"max", {0}}}}}},
                      {"audioChunks", chunks}});
  auto id = open_transcript_from_kiv_package(services, kiv);
  ASSERT_FALSE(id);
  auto all = get_all_transcripts();
  ASSERT_TRUE(all && all->size() == 1);
  const auto& t = all->front();
  EXPECT_EQ(t.full_text.value_or(""), "kept");
  EXPECT_EQ(t.status, "HUMAN_EDITING");
  EXPECT_EQ(t.channel_peaks_json, std::nullopt);
  EXPECT_TRUE(get_audio_chunks(t.id).value().empty());
}

TEST_F(PackageImport, AssetsPassToTheirFilesInBlocks) {
  // Varied bytes, so Deflate keeps a sizeable archive too.
  std::string bytes(48u << 20, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  auto kiv = package("large.kiv", {{"/orig/large.wav", "large.wav", bytes}}, json::object());
  std::optional<Result<std::string>> id;
  auto growth = testing::peak_resident_growth_kb([&] { id = open_transcript_from_kiv_package(services, kiv); });
  ASSERT_TRUE(*id) << id->error();
  EXPECT_TRUE(file_bytes(home.root() / ".large_kiv_assets" / "large.wav") == bytes);
  if (growth) {
    EXPECT_LT(*growth, 16 * 1024) << "the import held the asset in memory";
  }
}

}  // namespace
}  // namespace kiv
