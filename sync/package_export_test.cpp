/*
 * Tests the export of a stored transcript, from the proposed name and the choice of audio files to
 * the finished archive and its way back through the import. The fixture makes a real recording and
 * imports it, tests then overwrite single columns by SQL, and a fake dialog supplies the path the
 * user would pick. That answer has to be queued before the export is called, since the export
 * waits for it. Results are read from the folder listing, the archive's entries, or the record a
 * second import creates.
 */
#include "sync/package_export.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include "audio/import.h"
#include "core/zip.h"
#include "store/audio_chunks.h"
#include "store/commands.h"
#include "store/db.h"
#include "store/transcript_updates.h"
#include "sync/package_format.h"
#include "sync/package_import.h"
#include "testing/fixtures/fake_file_dialogs.h"
#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/log_capture.h"
#include "testing/fixtures/package_test_support.h"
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

TEST(PackageExportNames, TheProposedNameAndTheChosenExtension) {
  struct Case {
    std::string given;
    std::string expected;
  };
  // Only the last extension goes, so "a.b.mp3" keeps "a.b". An empty name has no stem, and the
  // byte FF makes the stem invalid UTF-8; both fall back to "transcript".
  for (const auto& c : std::vector<Case>{{"hearing.trm", "hearing.kiv"},
                                         {"a.b.mp3", "a.b.kiv"},
                                         {"Unknown", "Unknown.kiv"},
                                         {"", "transcript.kiv"},
                                         {"\xFF.wav", "transcript.kiv"}})
    EXPECT_EQ(proposed_package_name(c.given), c.expected) << c.given;
  // An extension that is already "kiv" in any letter case leaves the path untouched. Otherwise
  // just the last one is replaced: "hearing.kiv.bak" loses ".bak" and gains ".kiv", which gives
  // "hearing.kiv.kiv".
  for (const auto& c : std::vector<Case>{{"/out/hearing.kiv", "/out/hearing.kiv"},
                                         {"/out/hearing.KIV", "/out/hearing.KIV"},
                                         {"/out/notes.txt", "/out/notes.kiv"},
                                         {"/out/hearing", "/out/hearing.kiv"},
                                         {"/out/hearing.kiv.bak", "/out/hearing.kiv.kiv"}})
    EXPECT_EQ(with_package_extension(c.given), c.expected) << c.given;
}

// The recording exists before a test body starts, but `out` is only a path: a test that exports
// into it must create the folder first, because the hidden file is made there.
class PackageExport : public testing::PackageHome {
 protected:
  // A transcript whose source is `audio`, through the import.
  std::string transcript(const fs::path& audio) {
    AudioProcessingRequest request;
    request.files = {audio.string()};
    auto id = process_audio_files(services, request);
    // A failed import is recorded without stopping the test, and the empty id returned then makes
    // the later calls fail too.
    EXPECT_TRUE(id) << id.error();
    return id ? *id : "";
  }

  // Puts a column into a state the import would not produce; nullopt clears it. The column name is
  // joined into the SQL because names cannot be bound, so pass literals only. A failed ASSERT ends
  // this helper, not the test that called it.
  void set(const std::string& id, const std::string& column, const std::optional<std::string>& value) {
    auto db = open_db();
    ASSERT_TRUE(db);
    auto stmt = db->prepare("UPDATE simple_transcripts SET " + column + " = ?1 WHERE id = ?2");
    ASSERT_TRUE(stmt);
    stmt->bind(1, value);
    stmt->bind(2, std::string_view(id));
    ASSERT_TRUE(stmt->run());
  }

  fs::path out = home.root() / "out";
  fs::path audio = sine_in(home.root() / "rec" / "hearing.wav");
  testing::FakeFileDialogs dialogs;
};

// The dialog opens only once the transcript and its source path are known, and a cancel returns
// before the staging folder is opened. That is why it counts as success with an empty value.
TEST_F(PackageExport, TheDialogProposesTheNameInTheSourceFolderAndACancelWritesNothing) {
  fs::create_directory(out);
  const auto id = transcript(audio);
  dialogs.will_answer(std::nullopt);
  auto exported = export_transcript_to_kiv_package(dialogs, id);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(*exported, std::nullopt);
  auto requests = dialogs.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].dialog, "save_file");
  EXPECT_EQ(requests[0].proposed_name, "hearing.kiv");
  EXPECT_EQ(requests[0].filters, (std::vector<FileFilter>{{"KIV package", {"kiv"}}}));
  EXPECT_EQ(requests[0].start_folder, (home.root() / "rec").string());
  EXPECT_TRUE(fs::is_empty(out));
  // The iterator lists hidden files as well, so a staging file left beside the recording would
  // show up here.
  for (const auto& entry : fs::directory_iterator(home.root() / "rec"))
    EXPECT_EQ(entry.path().filename(), "hearing.wav");
}

// The assets are written in order, source first, so hearing.wav is already in the hidden archive
// when the second file fails. The rename over the chosen path comes last and is never reached.
TEST_F(PackageExport, AFailedExportKeepsTheOldPackageAndLeavesNoPartialFile) {
  fs::create_directory(out);
  const auto id = transcript(audio);
  // Reading /proc/self/mem from its start fails with an I/O error: an asset
  // that breaks off once the archive is under way.
  const auto broken = home.root() / "rec" / "broken.mp3";
  // The link's own name supplies the mp3 extension, while stat follows it to a regular file. It
  // therefore passes collect_audio_asset_paths and fails only when copy_asset reads it.
  fs::create_symlink("/proc/self/mem", broken);
  set(id, "channel_files", json({{"channelPaths", {broken.string()}}}).dump());
  put_file(out / "hearing.kiv", "the user's earlier package");

  dialogs.will_answer(std::vector<std::string>{(out / "hearing.kiv").string()});
  auto exported = export_transcript_to_kiv_package(dialogs, id);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "Failed to read asset " + broken.string() + ": Input/output error (os error 5)");
  EXPECT_EQ(file_bytes(out / "hearing.kiv"), "the user's earlier package");
  std::vector<fs::path> left;
  // Hidden names are listed too, so this also proves that the half-written archive is gone.
  for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"hearing.kiv"});
}

// Walks the candidates through every way of being dropped: repeats, missing files and blanks go
// silently, while existing files of the wrong kind are reported.
TEST_F(PackageExport, TakesRegularAudioFilesOnceAndSaysWhatItLeftOut) {
  const auto id = transcript(audio);
  // A name without a dot has no extension and so no audio type; this file exists, which puts it in
  // `left_out`.
  put_file(home.root() / "keys" / "id_ed25519", "PRIVATE KEY");
  put_file(home.root() / "A" / "a.mp3", "upper");
  // The two folders differ only in letter case. Paths are compared byte by byte, so both files
  // must be taken.
  put_file(home.root() / "a" / "a.mp3", "lower");
  // The name passes the extension rule, so only the check for a regular file keeps this folder
  // out.
  fs::create_directories(home.root() / "folder.wav");
  auto row = get_transcript(id).value().value();
  // Repeats the source path, which must not lead to a second copy. This changes the loaded row
  // alone; the database is untouched until `set` below.
  row.file_url = audio.string();
  // The mix path is no candidate, because only "channelPaths" is read. Inside the list the number
  // 3 is skipped as no string, the missing file fails stat, and the blank text is dropped before
  // stat.
  row.channel_files = json({{"allMixPath", "/mix.mp3"},
                            {"channelPaths",
                             {(home.root() / "A" / "a.mp3").string(), 3, (home.root() / "a" / "a.mp3").string(),
                              (home.root() / "keys" / "id_ed25519").string(), (home.root() / "folder.wav").string(),
                              "/missing/x.mp3", "  "}}})
                          .dump();
  std::vector<std::string> left_out;
  EXPECT_EQ(collect_audio_asset_paths(row, {}, &left_out),
            (std::vector<std::string>{audio.string(), (home.root() / "A" / "a.mp3").string(),
                                      (home.root() / "a" / "a.mp3").string()}));
  EXPECT_EQ(left_out, (std::vector<std::string>{(home.root() / "keys" / "id_ed25519").string(),
                                                (home.root() / "folder.wav").string()}));

  // The export says so in its log, and the package holds only the audio.
  set(id, "channel_files", row.channel_files);
  testing::LogCapture log;
  dialogs.will_answer(std::vector<std::string>{(home.root() / "shared").string()});
  auto exported = export_transcript_to_kiv_package(dialogs, id);
  ASSERT_TRUE(exported && *exported) << (exported ? "cancelled" : exported.error());
  EXPECT_EQ(**exported, (home.root() / "shared.kiv").string());
  // One warning for each path left out: the key file and the folder.
  EXPECT_EQ(log.starting_with("warning [kiv:package]").size(), 2u);
  auto package = ZipReader::open_file(**exported);
  ASSERT_TRUE(package);
  std::vector<std::string> names;
  for (const auto& entry : package->entries()) names.push_back(entry.name);
  // The index in front keeps files of the same name apart: both a.mp3 files fit in as 001 and 002.
  // The manifest follows the audio because it records the entry names given on the way.
  EXPECT_EQ(names, (std::vector<std::string>{"audio/000_hearing.wav", "audio/001_a.mp3", "audio/002_a.mp3",
                                             "manifest.json", "transcript.json"}));
}

// The source is chosen in the order source file, file URL, first collected asset. With the first
// two cleared, the channel path decides both the dialog's folder and the document's audio path.
TEST_F(PackageExport, AWithoutSourceTakesTheFirstChannelPath) {
  const auto id = transcript(audio);
  set(id, "source_file_path", std::nullopt);
  set(id, "file_url", std::nullopt);
  put_file(home.root() / "ch" / "ch1.mp3", "channel one");
  set(id, "channel_files", json({{"channelPaths", {(home.root() / "ch" / "ch1.mp3").string()}}}).dump());
  dialogs.will_answer(std::vector<std::string>{(home.root() / "x.kiv").string()});
  auto exported = export_transcript_to_kiv_package(dialogs, id);
  ASSERT_TRUE(exported && *exported);
  EXPECT_EQ(dialogs.requests().at(0).start_folder, (home.root() / "ch").string());
  auto package = ZipReader::open_file(**exported).value();
  auto document = decode_transcript_payload(package.read_text("transcript.json", 1 << 20).value()).value();
  EXPECT_EQ(document.audio_path, (home.root() / "ch" / "ch1.mp3").string());

  set(id, "channel_files", std::nullopt);
  // No dialog answer is queued here: with no source left the export fails before it opens the
  // dialog.
  auto none = export_transcript_to_kiv_package(dialogs, id);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No source audio path found on transcript");
}

// Fills the columns the document carries, exports, and imports the package again. The original
// files stay on disk throughout, so the checks compare paths with the assets folder; a file that
// merely opens would prove nothing.
TEST_F(PackageExport, ExportThenImportGivesTheTranscriptBack) {
  const auto id = transcript(audio);
  // Four channels' first chunks, each called chunk_000.mp3.
  std::vector<AudioChunkInsert> chunks;
  json channel_paths = json::array();
  for (int ch = 0; ch < 4; ++ch) {
    const auto file = home.root() / "rec" / ("ch" + std::to_string(ch)) / "chunk_000.mp3";
    // Each chunk has its own content, so chunks swapped among the four equal names would be
    // noticed.
    put_file(file, "chunk " + std::to_string(ch));
    // Channel `ch`, chunk 0, running from second 0 to second 1 with a length of 1, cut from the
    // recording.
    chunks.push_back({ch, 0, file.string(), 0, 1, 1, audio.string()});
    channel_paths.push_back(file.string());
  }
  ASSERT_TRUE(save_audio_chunks(id, chunks));
  const json words = {{{"word", "Good"}, {"start", 0.5}, {"end", 0.9}, {"speaker", "SPEAKER_00"}},
                      {{"word", "morning."}, {"start", 1.0}, {"end", 1.4}, {"speaker", "SPEAKER_00"}}};
  ASSERT_TRUE(update_transcript_data(id, "Good morning.", words.dump(), std::nullopt));
  set(id, "paragraphs_json", R"([{"end":1.4,"speaker":"SPEAKER_00","start":0.5}])");
  set(id, "reviewer_status", "IN_REVIEW");
  set(id, "scheduled_start_at", "2026-03-01T09:30:00+00:00");
  set(id, "selection_history_json", R"([{"at":1}])");
  set(id, "checkpoints_json", "[]");
  set(id, "case_metadata", "Judge: Hon. A. Smith");
  set(id, "status", "HUMAN_EDITING");
  set(id, "channel_files", json({{"allMixPath", audio.string()}, {"channelPaths", channel_paths}}).dump());
  // Channel peaks enter the document only as a non-empty JSON object; an empty one would be left
  // out.
  const json channel_peaks = {{"0", {{"bins", 2}, {"duration", 1}, {"max", {0.5, 0.25}}, {"min", {-0.5, -0.25}}}}};
  set(id, "channel_peaks_json", channel_peaks.dump());
  ReviewMetadata review;
  review.progress_percent = {true, 42.5};
  ASSERT_TRUE(update_transcript_review_metadata(id, review));
  ASSERT_TRUE(save_waveform_peaks(id, 3, 1, "[-0.5,-0.25,-0.125]", "[0.5,0.25,0.125]"));

  dialogs.will_answer(std::vector<std::string>{(out / "hearing.kiv").string()});
  // The dialog's answer only names the path. The folder has to exist by the time the export opens
  // it for staging.
  fs::create_directory(out);
  auto exported = export_transcript_to_kiv_package(dialogs, id);
  ASSERT_TRUE(exported && *exported) << (exported ? "cancelled" : exported.error());
  auto imported = open_transcript_from_kiv_package(services, **exported);
  ASSERT_TRUE(imported) << imported.error();

  const auto folder = out / ".hearing_kiv_assets";
  auto t = get_transcript(*imported).value().value();
  EXPECT_EQ(t.source_file_path.value_or(""), (folder / "hearing.wav").string());
  EXPECT_EQ(json::parse(t.raw_json.value()), words);
  // document_of copies no full text, so this one was rebuilt at import from what the document does
  // carry.
  EXPECT_EQ(t.full_text.value_or(""), "Good morning.");
  EXPECT_EQ(t.paragraphs_json.value_or(""), R"([{"end":1.4,"speaker":"SPEAKER_00","start":0.5}])");
  EXPECT_EQ(t.status, "HUMAN_EDITING");
  EXPECT_EQ(t.reviewer_status.value_or(""), "IN_REVIEW");
  EXPECT_EQ(t.progress_percent.value_or(0), 42.5);
  EXPECT_EQ(t.scheduled_start_at.value_or(""), "2026-03-01T09:30:00+00:00");
  EXPECT_EQ(t.selection_history_json.value_or(""), R"([{"at":1}])");
  EXPECT_EQ(t.checkpoints_json.value_or(""), "[]");
  EXPECT_EQ(t.case_metadata, std::nullopt);  // labelled lines are no JSON
  EXPECT_EQ(json::parse(t.channel_peaks_json.value()), channel_peaks);
  auto files = json::parse(t.channel_files.value());
  // The mix travelled in the package: the record names the copy that plays here.
  EXPECT_EQ(files["allMixPath"], (folder / "hearing.wav").string());
  auto rows = get_audio_chunks(*imported).value();
  ASSERT_EQ(rows.size(), 4u);
  for (size_t ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(fs::path(rows[ch].file_path).parent_path(), folder);
    EXPECT_EQ(file_bytes(rows[ch].file_path), "chunk " + std::to_string(ch));
    // The paths in the channel list and those in the chunk rows must be rewritten alike, or the
    // two would point at different files for one channel.
    EXPECT_EQ(files["channelPaths"][ch], rows[ch].file_path);
    EXPECT_EQ(rows[ch].source_file.value_or(""), (folder / "hearing.wav").string());
  }
  EXPECT_EQ(file_bytes(folder / "hearing.wav"), file_bytes(audio));
  auto peaks = get_waveform_peaks(*imported).value();
  ASSERT_TRUE(peaks);
  EXPECT_EQ(peaks->bins, 3);
  // These values are exact binary fractions, so comparing floats for equality holds after the trip
  // through text.
  EXPECT_EQ(peaks->max, (std::vector<float>{0.5f, 0.25f, 0.125f}));
}

// A rename onto a folder would fail only after all the audio had been copied. The export therefore
// looks at the target with lstat first and reports EISDIR, error 21, before it creates its hidden
// file.
TEST_F(PackageExport, AFolderAtTheChosenPathFailsBeforeTheArchiveIsWritten) {
  fs::create_directories(out / "hearing.kiv");
  const auto id = transcript(audio);
  dialogs.will_answer(std::vector<std::string>{(out / "hearing.kiv").string()});
  auto exported = export_transcript_to_kiv_package(dialogs, id);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "Failed to create package: Is a directory (os error 21)");
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"hearing.kiv"});
  EXPECT_TRUE(fs::is_empty(out / "hearing.kiv"));
}

// A leftover goes only if its name, type, owner, age, lock and first bytes all fit. The export
// under test cleans the folder before it creates its own hidden file.
TEST_F(PackageExport, LeftoversOfKilledExportsGoAtTheNextExportToTheirFolder) {
  fs::create_directory(out);
  const auto id = transcript(audio);
  // What a writer killed midway leaves: the start of a ZIP archive.
  const std::string partial = std::string("PK\x03\x04", 4) + "half a package";
  using std::chrono::minutes;
  struct Planted {
    std::string name;
    std::string bytes;
    minutes age;
    bool locked;  // held by a writer that is still running
    bool removed;
  };
  // Each row to be kept breaks one condition: too young (0 of 10 minutes), locked, not a ZIP start
  // although "backup" has six letters, seven letters at the end, a target that is no package, and
  // no leading dot. The capital KIV row goes because the target's case is ignored.
  const std::vector<Planted> planted = {
      {".hearing.kiv.Ab3xYz", partial, minutes(60), false, true},
      {".other.KIV.q1W2e3", "", minutes(60), false, true},  // killed right after it was made
      {".fresh.kiv.Zz9Yy8", partial, minutes(0), false, false},
      {".busy.kiv.Hh7Gg6", partial, minutes(60), true, false},
      {".notes.kiv.backup", "the user's notes", minutes(60), false, false},
      {".hearing.kiv.Ab3xYz7", partial, minutes(60), false, false},
      {".hearing.mp3.Ab3xYz", partial, minutes(60), false, false},
      {"hearing.kiv.Ab3xYz", partial, minutes(60), false, false},
  };
  std::vector<int> locks;
  // The new package and the link are not among the planted files, so they are named here.
  std::set<std::string> expected = {"hearing.kiv", ".link.kiv.Ab3xYz"};
  for (const auto& p : planted) {
    put_file(out / p.name, p.bytes);
    // Set after the bytes are written, since writing would bring the time back to now. Sixty
    // minutes lies well past the ten-minute limit.
    fs::last_write_time(out / p.name, fs::file_time_type::clock::now() - p.age);
    if (p.locked) {
      // A flock belongs to the open file, not to the process, so this descriptor blocks the
      // export's own attempt although both run here. It has to stay open until the export is done.
      locks.push_back(::open((out / p.name).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
    }
    if (!p.removed) expected.insert(p.name);
  }
  // A link is never taken for a leftover, nor followed.
  put_file(home.root() / "elsewhere.kiv", partial);
  // The cleaning looks at the link itself, which is not a regular file, so it goes no further with
  // it.
  fs::create_symlink(home.root() / "elsewhere.kiv", out / ".link.kiv.Ab3xYz");

  dialogs.will_answer(std::vector<std::string>{(out / "hearing.kiv").string()});
  auto exported = export_transcript_to_kiv_package(dialogs, id);
  ASSERT_TRUE(exported && *exported) << (exported ? "cancelled" : exported.error());
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(out)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(file_bytes(home.root() / "elsewhere.kiv"), partial);
  for (int fd : locks) ::close(fd);
}

// The columns stored as JSON text without a check of their own still keep to
// the nesting every reader of them accepts: a deeper text is refused with the
// words the entry points use, nothing of it is stored, and the export of the
// transcript afterwards runs on what is there.
TEST_F(PackageExport, DeeplyNestedColumnTextIsRefusedAndTheExportStillRuns) {
  const auto id = transcript(audio);
  // The import's own jobs write the analysis too: they end first.
  const auto running = [&] {
    for (const auto& job : services.jobs->list_for_transcript(id))
      if (!is_finished(job.status)) return true;
    return false;
  };
  // Polls every 10 ms for up to about 60 s, then goes on either way, so a stuck job cannot hang
  // the test.
  for (int waited = 0; running() && waited < 60000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  boost::asio::thread_pool workers{1};
  auto table = command_table();
  CommandBinder binder(table);
  // Commands must be bound before the table is moved into the dispatcher on the next line.
  bind_store_commands(binder);
  const Dispatcher dispatcher(std::move(table), workers);
  // Turns the callback into a plain return value. Blocking on the future also keeps `answer` alive
  // until the callback has set it.
  const auto call = [&](const std::string& name, json payload) {
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    EXPECT_TRUE(dispatcher.dispatch(name, Payload(std::move(payload)),
                                    [&](CommandResult r) { answer.set_value(std::move(r)); }));
    return settled.get();
  };
  // Gives `depth` opening and as many closing brackets: nested(3) is "[[[]]]", six characters.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    const char* command;
    const char* key;
    const char* column;
  };
  // Of these five columns document_of reads only step_results and channel_files, which is why the
  // last checks name just those two.
  const Case cases[] = {
      {"update_transcript_step_results", "stepResults", "step_results"},
      {"update_transcript_channel_files", "channelFiles", "channel_files"},
      {"update_transcript_audio_analysis", "audioAnalysis", "audio_analysis"},
      {"update_transcript_chunk_progress", "chunkProgress", "chunk_progress"},
      {"update_transcript_usage_ledger", "usageEvents", "usage_events"},
  };
  // Reads the length straight from the table, past the commands. A column never written has a NULL
  // length, which SQLite gives as 0.
  const auto stored = [&](const char* column) {
    auto db = open_db();
    auto stmt = db->prepare(std::string("SELECT length(") + column + ") FROM simple_transcripts WHERE id = ?1");
    stmt->bind(1, std::string_view(id));
    EXPECT_TRUE(stmt->step().value());
    return stmt->column_int(0);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The first depth is one past the limit; the second is deep enough that a reader recursing
    // once per level would be in trouble.
    for (size_t depth : {size_t(513), size_t(150000)}) {
      auto refused = call(c.command, {{"id", id}, {c.key, nested(depth)}});
      // Both depths give the same message, because the check stops at the 513th opening bracket,
      // which stands in column 513.
      EXPECT_EQ(refused.ok() ? "(stored)" : refused.error(), "JSON nesting deeper than 512 levels at line 1, column 513")
          << depth;
      // The refused texts are 1026 and 300000 characters long, so a length below 513 shows that
      // neither was stored, while leaving room for what the import wrote.
      EXPECT_LT(stored(c.column), 513);
    }
    // Exactly 512 levels is still accepted, and its 512 opening and 512 closing brackets make the
    // 1024 characters expected below.
    auto kept = call(c.command, {{"id", id}, {c.key, nested(512)}});
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(stored(c.column), 1024);
    // Text that is no JSON at all is still stored as it comes.
    ASSERT_TRUE(call(c.command, {{"id", id}, {c.key, "not JSON"}}).ok());
    EXPECT_EQ(stored(c.column), 8);
  }
  fs::create_directory(out);
  dialogs.will_answer(std::vector<std::string>{(out / "hearing.kiv").string()});
  // The columns now hold "not JSON", which the export treats as absent; the source path comes from
  // its own column, so the package is still written.
  auto exported = export_transcript_to_kiv_package(dialogs, id);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_TRUE(fs::is_regular_file(out / "hearing.kiv"));

  // Text stored that deep before the check existed counts as unreadable.
  for (const auto& c : cases) set(id, c.column, nested(150000));
  dialogs.will_answer(std::vector<std::string>{(out / "again.kiv").string()});
  exported = export_transcript_to_kiv_package(dialogs, id);
  ASSERT_TRUE(exported) << exported.error();
  auto package = ZipReader::open_file(**exported);
  ASSERT_TRUE(package) << package.error();
  auto document = read_package_transcript(*package);
  ASSERT_TRUE(document) << document.error();
  // The export checks the nesting before it parses, so the deep text yields no value and the
  // document leaves the field out.
  EXPECT_FALSE(document->step_results);
  EXPECT_FALSE(document->channel_files);
}

}  // namespace
}  // namespace kiv
