#include "sync/package_import.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "store/audio_chunks.h"
#include "store/transcript.h"
#include "sync/package_format.h"
#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/package_test_support.h"
#include "testing/fixtures/resident_memory.h"
#include "testing/fixtures/small_disk.h"
#include "testing/fixtures/special_files.h"
#include "testing/fixtures/zip_builder.h"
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

  // A package whose audio entries the test lays out itself (sizes and data
  // may lie), with a manifest naming `assets` and the document; written at
  // `path`, or under the home by name.
  std::string crafted(const fs::path& path, const std::vector<testing::BuiltEntry>& audio,
                      const std::vector<KivPackageAsset>& assets, const json& document,
                      std::optional<std::string> primary = std::nullopt) {
    KivPackageManifest manifest;
    manifest.created_at = "2026-01-02T03:04:05+00:00";
    manifest.primary_audio_original_path = std::move(primary);
    manifest.assets = assets;
    std::vector<testing::BuiltEntry> entries = audio;
    entries.push_back({.name = "manifest.json", .content = manifest_json_text(manifest)});
    entries.push_back({.name = "transcript.json", .content = document.dump(2)});
    const fs::path at = path.is_absolute() ? path : home.root() / path;
    put_file(at, testing::build_zip(entries));
    return at.string();
  }

  // The names in a folder, hidden ones too.
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      names.insert(fs::relative(entry.path(), folder).string());
    return names;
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
           {"unicode-blank", "\u3000\u00a0", std::nullopt, folder("unicode-blank") + "/side.wav"},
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

TEST_F(PackageImport, AFolderNamedInAnotherEncodingIsNamedInTheErrorWithoutFailingIt) {
  const fs::path latin1 = home.root() / "Proc\xE8s";
  fs::create_directory(latin1);
  auto kiv = package("Proc\xE8s/linked.kiv", {{"/orig/a.mp3", "a.mp3", "payload"}}, json::object());
  fs::create_directory_symlink(home.root(), latin1 / ".linked_kiv_assets");
  auto id = open_transcript_from_kiv_package(services, kiv);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "Failed to create assets folder: \"" + home.root().string() +
                            "/Proc\uFFFDs/.linked_kiv_assets\" is not a folder of its own");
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

TEST_F(PackageImport, PackagesThatWouldExhaustTheDiskAreRefusedAndLeaveNoFile) {
  using testing::BuiltEntry;
  const std::string zeros(16u << 20, '\0');
  const std::string main_wav = file_bytes(wav);
  struct Case {
    std::string name;
    std::vector<BuiltEntry> audio;
    std::vector<KivPackageAsset> assets;
    std::string error;
  };
  const BuiltEntry main_entry{.name = "audio/000_main.wav", .content = main_wav};
  const KivPackageAsset main_asset{"/orig/main.wav", "audio/000_main.wav", "main.wav"};
  const std::string longer = "Failed to read package asset: invalid Zip archive: Entry data is longer than its declared size";
  std::vector<Case> cases = {
      {"declared-past-the-cap",
       {main_entry, {.name = "audio/001_a.mp3", .content = zeros, .method = testing::kBzip2,
                     .size = (uint64_t(65) << 30), .zip64_extra = true}},
       {main_asset, {"/orig/a.mp3", "audio/001_a.mp3", "a.mp3"}},
       "Refused .kiv package: its audio declares " + std::to_string((uint64_t(65) << 30) + main_wav.size()) +
           " bytes, more than the 64 GiB a package may hold"},
      {"summed-past-the-cap",
       {main_entry,
        {.name = "audio/001_a.mp3", .content = zeros, .method = testing::kZstd, .size = (uint64_t(40) << 30),
         .zip64_extra = true},
        {.name = "audio/002_b.mp3", .content = zeros, .method = testing::kZstd, .size = (uint64_t(40) << 30),
         .zip64_extra = true}},
       {main_asset, {"/orig/a.mp3", "audio/001_a.mp3", "a.mp3"}, {"/orig/b.mp3", "audio/002_b.mp3", "b.mp3"}},
       "Refused .kiv package: its audio declares " + std::to_string((uint64_t(80) << 30) + main_wav.size()) +
           " bytes, more than the 64 GiB a package may hold"},
      {"one-entry-for-many-assets",
       {main_entry, {.name = "audio/001_a.mp3", .content = zeros}},
       {main_asset, {"/orig/a.mp3", "audio/001_a.mp3", "a.mp3"}, {"/orig/b.mp3", "audio/001_a.mp3", "b.mp3"},
        {"/orig/c.mp3", "audio/001_a.mp3", "c.mp3"}},
       "Refused package asset \"b.mp3\": its entry \"audio/001_a.mp3\" belongs to an earlier asset"},
  };
  // Headers that declare a megabyte over data that inflates to sixteen.
  for (const auto& [method, label] : std::vector<std::pair<uint16_t, std::string>>{
           {testing::kDeflate, "deflate"}, {testing::kBzip2, "bzip2"}, {testing::kZstd, "zstd"}})
    cases.push_back({"lying-" + label,
                     {main_entry, {.name = "audio/001_a.mp3", .content = zeros, .method = method, .size = 1u << 20}},
                     {main_asset, {"/orig/a.mp3", "audio/001_a.mp3", "a.mp3"}},
                     longer});
  cases.push_back({"shorter-than-declared",
                   {main_entry, {.name = "audio/001_a.mp3", .content = zeros, .method = testing::kZstd,
                                 .size = uint64_t(32) << 20}},
                   {main_asset, {"/orig/a.mp3", "audio/001_a.mp3", "a.mp3"}},
                   "Failed to read package asset: invalid Zip archive: Entry data is shorter than its declared size"});

  for (const auto& c : cases) {
    auto kiv = crafted(c.name + ".kiv", c.audio, c.assets, {{"audioPath", "/orig/main.wav"}}, "/orig/main.wav");
    auto id = open_transcript_from_kiv_package(services, kiv);
    ASSERT_FALSE(id) << c.name;
    EXPECT_EQ(id.error(), c.error) << c.name;
    const fs::path folder = home.root() / ("." + c.name + "_kiv_assets");
    EXPECT_EQ(names_in(folder), std::set<std::string>{}) << c.name << ": nothing written stays";
  }
  EXPECT_TRUE(get_all_transcripts().value().empty());
}

TEST_F(PackageImport, TheDeclaredAudioMustFitTheDiskWithRoomToSpare) {
  testing::SmallDisk disk(home.root() / "disk", 64);
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  const KivPackageAsset main_asset{"/orig/main.wav", "audio/000_main.wav", "main.wav"};
  const testing::BuiltEntry main_entry{.name = "audio/000_main.wav", .content = file_bytes(wav)};
  struct Case {
    std::string name;
    uint64_t zeros;       // bytes of the chunk file the package carries
    uint64_t leave_free;  // the disk is filled up to this first (0: not filled)
    bool imported;
  };
  for (const auto& c : std::vector<Case>{
           {"larger-than-the-disk", uint64_t(80) << 20, 0, false},
           {"fits", uint64_t(8) << 20, 0, true},
           {"fits-but-not-its-reserve", uint64_t(8) << 20, uint64_t(20) << 20, false},
       }) {
    if (c.leave_free) disk.fill(c.leave_free);
    const fs::path kiv = home.root() / "disk" / (c.name + ".kiv");
    crafted(kiv, {main_entry, {.name = "audio/001_chunk.mp3", .content = std::string(c.zeros, '\0')}},
            {main_asset, {"/orig/chunk.mp3", "audio/001_chunk.mp3", "chunk.mp3"}}, {{"audioPath", "/orig/main.wav"}},
            "/orig/main.wav");
    auto id = open_transcript_from_kiv_package(services, kiv.string());
    const fs::path folder = home.root() / "disk" / ("." + c.name + "_kiv_assets");
    if (c.imported) {
      ASSERT_TRUE(id) << c.name << ": " << id.error();
      EXPECT_EQ(fs::file_size(folder / "chunk.mp3"), c.zeros) << c.name;
      continue;
    }
    ASSERT_FALSE(id) << c.name;
    const std::string start = "Not enough disk space to extract the package into \"" + folder.string() +
                              "\": its audio needs " + std::to_string((c.zeros + main_entry.content.size() + (1u << 20) - 1) >> 20) +
                              " MiB and 32 MiB must stay free, but ";
    EXPECT_EQ(id.error().substr(0, start.size()), start) << c.name;
    EXPECT_TRUE(id.error().ends_with(" MiB are free")) << id.error();
    EXPECT_EQ(names_in(folder), std::set<std::string>{}) << c.name;
  }
}

TEST_F(PackageImport, DocumentsWithMoreWordsThanADayOfSpeechAreRefused) {
  // Forty million empty words: 120 MB of text in a package of some 120 KB,
  // and gigabytes once read whole.
  constexpr uint64_t kWords = 40'000'000;
  std::string document;
  document.reserve(3 * kWords + 16);
  document += "{\"words\": [{}";
  for (uint64_t i = 1; i < kWords; ++i) document += ",{}";
  document += "]}";
  KivPackageManifest manifest;
  manifest.created_at = "2026-01-02T03:04:05+00:00";
  manifest.assets.push_back({"/orig/hearing.wav", "audio/000_hearing.wav", "hearing.wav"});
  const auto kiv = home.root() / "wordy.kiv";
  write_zip(kiv, {{"audio/000_hearing.wav", file_bytes(wav)},
                  {"manifest.json", manifest_json_text(manifest)},
                  {"transcript.json", document}});
  document = {};
  std::optional<Result<std::string>> id;
  auto growth = testing::peak_resident_growth_kb([&] { id = open_transcript_from_kiv_package(services, kiv.string()); });
  ASSERT_FALSE(*id);
  const std::string start = "Invalid transcript.json: more than " + std::to_string(kMaxTranscriptWords) + " words";
  EXPECT_EQ(id->error().substr(0, start.size()), start) << id->error();
  EXPECT_TRUE(get_all_transcripts().value().empty());
  EXPECT_FALSE(fs::exists(home.root() / ".wordy_kiv_assets"));
  // The text itself, and the words up to the cap.
  if (growth) {
    EXPECT_LT(*growth, 512 * 1024) << "the import read the words past the cap";
  }
}

TEST_F(PackageImport, ExistingFilesAreReplacedNeverWrittenThrough) {
  const std::string main_bytes = file_bytes(wav);
  const fs::path folder = home.root() / ".again_kiv_assets";

  // A hard link planted where the asset goes: its other name keeps its bytes.
  put_file(home.root() / "mine" / "notes.txt", "the user's own file");
  fs::create_directories(folder);
  fs::create_hard_link(home.root() / "mine" / "notes.txt", folder / "a.mp3");
  auto kiv = package("again.kiv", {{"/orig/main.wav", "main.wav", main_bytes}, {"/orig/a.mp3", "a.mp3", "payload one"}},
                     {{"audioPath", "/orig/main.wav"}}, "/orig/main.wav");
  auto id = open_transcript_from_kiv_package(services, kiv);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(file_bytes(home.root() / "mine" / "notes.txt"), "the user's own file");
  EXPECT_EQ(file_bytes(folder / "a.mp3"), "payload one");

  // A second import of that name breaks off midway: the file the first one
  // plays from, and a player that holds it open, keep every byte.
  const int player = ::open((folder / "main.wav").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(player, 0);
  crafted("again.kiv",
          {{.name = "audio/000_main.wav", .content = std::string(4u << 20, '\0'), .size = main_bytes.size()},
           {.name = "audio/001_a.mp3", .content = "payload two"}},
          {{"/orig/main.wav", "audio/000_main.wav", "main.wav"}, {"/orig/a.mp3", "audio/001_a.mp3", "a.mp3"}},
          {{"audioPath", "/orig/main.wav"}}, "/orig/main.wav");
  auto again = open_transcript_from_kiv_package(services, kiv);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Failed to read package asset: invalid Zip archive: Entry data is longer than its declared size");
  EXPECT_TRUE(file_bytes(folder / "main.wav") == main_bytes) << "the earlier import's file changed";
  EXPECT_EQ(file_bytes(folder / "a.mp3"), "payload one");
  std::string held(main_bytes.size() + 1, '\0');
  EXPECT_EQ(::pread(player, held.data(), held.size(), 0), static_cast<ssize_t>(main_bytes.size()));
  held.resize(main_bytes.size());
  EXPECT_TRUE(held == main_bytes);
  ::close(player);
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"a.mp3", "main.wav"}));
}

TEST_F(PackageImport, LeftoversOfAnInterruptedImportGoAtTheNextImportIntoItsFolder) {
  const fs::path folder = home.root() / ".resumed_kiv_assets";
  // What an import killed while writing leaves, and what is no leftover.
  put_file(folder / ".main.wav.extracting-Ab12Cd", "half an asset");
  put_file(folder / ".chunk.mp3.extracting-0xYz9Q", "");
  put_file(folder / "earlier.mp3", "an earlier import's asset");
  put_file(folder / ".notes.extracting-short", "not a name the import makes");
  auto kiv = package("resumed.kiv", {{"/orig/main.wav", "main.wav", file_bytes(wav)}},
                     {{"audioPath", "/orig/main.wav"}}, "/orig/main.wav");
  auto id = open_transcript_from_kiv_package(services, kiv);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"main.wav", "earlier.mp3", ".notes.extracting-short"}));
}

TEST_F(PackageImport, APackagePathThatIsNoRegularFileIsRefusedBeforeReading) {
  const fs::path fifo = home.root() / "waiting.kiv";  // no writer ever comes
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::Fifo answering(home.root() / "answering.kiv");
  struct Case {
    std::string path;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {fifo.string(), "Failed to open .kiv package: \"" + fifo.string() + "\" is a FIFO, not a regular file"},
           {answering.string(),
            "Failed to open .kiv package: \"" + answering.string() + "\" is a FIFO, not a regular file"},
           {testing::kEndlessDevice,
            std::string("Failed to open .kiv package: \"") + testing::kEndlessDevice +
                "\" is a character device, not a regular file"},
       }) {
    auto call = std::async(std::launch::async, [&] { return open_transcript_from_kiv_package(services, c.path); });
    // Only a broken refusal waits here; a writer then lets its open return.
    if (call.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << c.path << ": the call waited on the FIFO";
    }
    auto id = call.get();
    ASSERT_FALSE(id) << c.path;
    EXPECT_EQ(id.error(), c.error);
  }
}

}  // namespace
}  // namespace kiv
