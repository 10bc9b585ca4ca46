/*
 * Checks the probe at three levels: fixed JSON texts through probe_from_output, real files through
 * probe_audio and the tools built on it, and each kind of failure. Where the real program would
 * not do, a script named ffprobe takes its place, either to log the calls or to force a certain
 * ending. The Probing fixture gives each test its own home and temporary directory.
 */
#include "audio/probe.h"

#include <gtest/gtest.h>

#include <future>

#include "audio/concat.h"
#include "audio/convert.h"
#include "audio/segment.h"
#include "audio/split.h"
#include "audio/tools.h"
#include "core/pending_paths.h"
#include "core/process.h"
#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/special_files.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// ffprobe's output read into the record, in the classic and the
// comma-decimal locale.
class ProbeOutput : public testing::LocaleTest {};

// Each case gives one ffprobe output together with the facts and the JSON expected from it. All of
// them are valid JSON, so the status must be Ok even where hardly any fact can be read.
TEST_P(ProbeOutput, GivesEveryToolsFactsAndTheCommandsJson) {
  struct Case {
    const char* what;
    std::string output;
    std::optional<double> duration;
    std::optional<int64_t> size;
    size_t streams;
    // This is the value of the stream's "index" key, so it is also unset for an audio stream that
    // carries none.
    std::optional<int64_t> audio_index;  // of the first audio stream; none without one
    std::optional<int64_t> channels;
    std::optional<std::string> layout, codec;
    std::optional<int32_t> sample_rate;
    // The same document without codec_name, sample_rate and size; keys the probe does not know,
    // such as "programs", must survive.
    json shown;  // what ffprobe_audio answers
  };
  // The rows go from complete to nearly empty. "44,1" is there for the comma-decimal locale, where
  // a locale-aware reader could take it for a number, and the quoted "2" shows that channels must
  // be a JSON integer. The numeric codec_type becomes an empty string, so that stream is counted
  // but is not found as audio.
  const std::vector<Case> cases = {
      {"a four-channel WAV",
       R"({"programs":[],"streams":[{"index":0,"codec_name":"pcm_s16le","codec_type":"audio","sample_rate":"44100","channels":4,"channel_layout":"4.0"}],"format":{"duration":"20.000000","size":"7056078"}})",
       20.0, 7056078, 1, 0, 4, "4.0", "pcm_s16le", 44100,
       json::parse(R"({"format":{"duration":"20.000000"},"programs":[],"streams":[{"channel_layout":"4.0","channels":4,"codec_type":"audio","index":0}]})")},
      {"video before audio",
       R"({"streams":[{"index":0,"codec_name":"mpeg4","codec_type":"video"},{"index":1,"codec_name":"aac","codec_type":"audio","sample_rate":"22050","channels":1,"channel_layout":"mono"}],"format":{"duration":"2.5","size":"21069"}})",
       2.5, 21069, 2, 1, 1, "mono", "aac", 22050,
       json::parse(R"({"format":{"duration":"2.5"},"streams":[{"codec_type":"video","index":0},{"channel_layout":"mono","channels":1,"codec_type":"audio","index":1}]})")},
      {"values that do not read as numbers",
       R"({"streams":[{"index":0,"codec_type":"audio","channels":"2","sample_rate":"44,1"}],"format":{"duration":"N/A","size":"12x"}})",
       std::nullopt, std::nullopt, 1, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       json::parse(R"({"format":{"duration":"N/A"},"streams":[{"channels":"2","codec_type":"audio","index":0}]})")},
      {"a duration given as a number and no streams", R"({"format":{"duration":4.5}})", 4.5, std::nullopt, 0,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, json::parse(R"({"format":{"duration":4.5}})")},
      {"a codec type that is no text", R"({"streams":[{"codec_type":5,"channels":2}]})", std::nullopt, std::nullopt, 1,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       json::parse(R"({"streams":[{"channels":2,"codec_type":5}]})")},
      {"no object at all", "[]", std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, json::array()},
  };
  for (const auto& c : cases) {
    const AudioProbe probe = probe_from_output(c.output);
    ASSERT_EQ(probe.status, ProbeStatus::Ok) << c.what << ": " << probe.error;
    EXPECT_EQ(probe.duration, c.duration) << c.what;
    EXPECT_EQ(probe.size, c.size) << c.what;
    EXPECT_EQ(probe.streams.size(), c.streams) << c.what;
    const ProbedStream* audio = probe.first_audio();
    // Without an audio stream there is no index to read, and the unset value is compared instead.
    EXPECT_EQ(audio ? audio->index : std::nullopt, c.audio_index) << c.what;
    if (audio) {
      EXPECT_EQ(audio->channels, c.channels) << c.what;
      EXPECT_EQ(audio->channel_layout, c.layout) << c.what;
      EXPECT_EQ(audio->codec, c.codec) << c.what;
      EXPECT_EQ(audio->sample_rate, c.sample_rate) << c.what;
    }
    // Parsed values are compared, so the order of keys and the spacing in the texts above do not
    // matter.
    EXPECT_EQ(probe.json, c.shown) << c.what;
  }
  // No output, output cut off in the middle and plain words: none of these parse, so each must
  // give Unreadable with the fixed prefix.
  for (const std::string unreadable : {"", "{\"format\":", "not json"}) {
    const AudioProbe probe = probe_from_output(unreadable);
    EXPECT_EQ(probe.status, ProbeStatus::Unreadable) << unreadable;
    EXPECT_TRUE(probe.error.starts_with("ffprobe JSON parse error: ")) << probe.error;
  }
}

// Runs the whole table once per test locale, which would reveal number parsing that depends on the
// decimal sign.
INSTANTIATE_TEST_SUITE_P(Locales, ProbeOutput, ::testing::ValuesIn(testing::test_locales()),
                         testing::locale_test_name);

class Probing : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the tools run, so their temporary output lands inside the test's home.
    setenv("TMPDIR", (home.root() / "tmp").c_str(), 1);
    fs::create_directories(home.root() / "tmp");
  }
  testing::TempHome home;
};

// The command's answer is exactly what ffprobe gives for the command's own
// entries, although the probe asks for more.
TEST_F(Probing, TheCommandAnswersWhatFfprobeGivesForItsOwnEntries) {
  const fs::path d = home.root();
  // Four layouts that could be read differently: four channels made by using two tones twice each,
  // stereo, mono, and a file whose video stream comes first, so that taking stream 0 for the audio
  // would be noticed.
  const std::vector<fs::path> inputs = {
      testing::make_audio({"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "sine=frequency=500:duration=1",
                           "-filter_complex", "[0][1][0][1]join=inputs=4:channel_layout=4.0[m]", "-map", "[m]",
                           (d / "four.wav").string()}),
      testing::make_sine(d / "stereo.mp3", 1, 22050, 2, {"-c:a", "libmp3lame"}),
      testing::make_sine(d / "mono.m4a", 1, 16000, 1, {"-c:a", "aac"}),
      testing::make_audio({"-f", "lavfi", "-i", "color=size=32x32:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
                           "-shortest", "-c:v", "mpeg4", "-c:a", "aac", (d / "video first.mp4").string()}),
  };
  for (const auto& input : inputs) {
    // The reference is a direct run asking only for the entries the command shows, without
    // codec_name, sample_rate and size.
    auto own = run_captured({"ffprobe", "-v", "error", "-show_entries",
                             "stream=index,codec_type,channels,channel_layout:format=duration", "-of", "json",
                             input.string()});
    ASSERT_TRUE(own.ok() && own->exit.success()) << input;
    auto answer = ffprobe_audio(input.string());
    ASSERT_TRUE(answer.ok()) << answer.error();
    // Equality proves both directions: nothing the command should show was erased, and nothing
    // extra was left in.
    EXPECT_EQ(*answer, json::parse(own->out)) << input;

    const AudioProbe probe = probe_audio(input.string());
    ASSERT_TRUE(probe.ok()) << probe.error;
    // A second, separate reading by the test fixture, so the record is not checked against itself.
    const auto expected = testing::probe(input);
    ASSERT_TRUE(probe.first_audio()) << input;
    EXPECT_EQ(probe.first_audio()->channels, expected.channels) << input;
    EXPECT_EQ(probe.first_audio()->sample_rate, expected.sample_rate) << input;
    EXPECT_EQ(probe.first_audio()->codec, expected.codec) << input;
    // An unset duration becomes 0 here and fails the comparison, since these files last about a
    // second.
    EXPECT_NEAR(probe.duration.value_or(0), expected.duration, 1e-6) << input;
    EXPECT_EQ(probe.size, static_cast<int64_t>(fs::file_size(input))) << input;
  }
}

// Each tool asks ffprobe once per file it looks at, with the one set of entries.
TEST_F(Probing, EveryToolRunsTheOneProbe) {
  const fs::path d = home.root();
  const std::string wav = testing::make_sine(d / "a.wav", 1, 44100, 2).string();
  const std::string other = testing::make_sine(d / "b.wav", 1, 16000, 1).string();
  const fs::path log = d / "ffprobe-calls.txt";
  // The real program is looked up before the fake is installed, so that the wrapper calls the real
  // one and not itself.
  const std::string real = testing::real_program("ffprobe");
  testing::FakePrograms fakes(d / "bin");
  // The wrapper writes down its arguments and still runs the real ffprobe, so the tools get true
  // answers and can finish their work.
  fakes.add("ffprobe", testing::wrapping_script(real, log));
  PendingOpenKivPaths pending;
  AppServices services{pending, nullptr};

  struct Case {
    const char* tool;
    std::function<bool()> run;
    // The files the tool must probe, in order and one entry per call.
    std::vector<std::string> probed;
  };
  // Joining is the one case with two inputs, hence two expected calls; the others look at a single
  // file.
  const std::vector<Case> cases = {
      {"ffprobe_audio", [&] { return ffprobe_audio(wav).ok(); }, {wav}},
      {"audio_channel_count", [&] { return audio_channel_count(wav).ok(); }, {wav}},
      {"convert_to_mp3", [&] { return convert_to_mp3(wav, std::nullopt).ok(); }, {wav}},
      {"concatenate_audio_files", [&] { return concatenate_audio_files({wav, other}).ok(); }, {wav, other}},
      {"extract_audio_segment", [&] { return extract_audio_segment(wav, 0, 0.5, 1).ok(); }, {wav}},
      {"split_audio_channels", [&] { return split_audio_channels(services, wav, std::nullopt).ok(); }, {wav}},
  };
  const std::string entries =
      "-v error -show_entries "
      "stream=index,codec_type,codec_name,sample_rate,channels,channel_layout:format=duration,size -of json ";
  for (const auto& c : cases) {
    // Emptied before each tool, so the log holds only the calls of the tool now running.
    fs::remove(log);
    ASSERT_TRUE(c.run()) << c.tool;
    std::vector<std::string> expected;
    for (const auto& path : c.probed) expected.push_back(entries + path);
    // The complete list is compared, so a second probe of the same file, different entries or
    // another order would all fail.
    EXPECT_EQ(testing::file_lines(log), expected) << c.tool;
  }
}

TEST_F(Probing, TheStatusTellsWhatWentWrong) {
  const std::string wav = testing::make_sine(home.root() / "a.wav", 0.5).string();
  // A path that does not exist gets past the regular-file check, and ffprobe itself complains. The
  // status is therefore Failed and the text is its own standard error.
  const AudioProbe missing = probe_audio((home.root() / "nope.wav").string());
  EXPECT_EQ(missing.status, ProbeStatus::Failed);
  EXPECT_NE(missing.error.find("No such file or directory"), std::string::npos) << missing.error;

  {
    testing::Fifo fifo(home.root() / "fifo.wav");
    // A FIFO is refused before ffprobe starts. Were it not, the probe would wait for a writer that
    // never comes.
    const AudioProbe refused = probe_audio(fifo.string());
    EXPECT_EQ(refused.status, ProbeStatus::NotStarted);
    EXPECT_EQ(refused.error, "Cannot probe audio: \"" + fifo.string() + "\" is a FIFO, not a regular file");
  }

  // First form of cancellation: the token is already cancelled when the probe is called, and no
  // facts may be set.
  CancelToken cancelled;
  cancelled.cancel();
  const AudioProbe before = probe_audio(wav, cancelled);
  EXPECT_EQ(before.status, ProbeStatus::Cancelled);
  EXPECT_EQ(before.error, kProbeCancelled);
  EXPECT_FALSE(before.duration);

  testing::FakePrograms fakes(home.root() / "bin");
  const fs::path started = home.root() / "started";
  // The script creates a marker file to show that it runs. With exec the sleep replaces the shell,
  // so ending the process ends the sleep as well and no child is left behind.
  fakes.add("ffprobe", ": > '" + started.string() + "'; exec sleep 60");
  CancelToken token;
  // The lambda refers to wav and token, both declared before the future. A future from std::async
  // waits in its destructor, so they outlive the probe even if the test stops early.
  auto running = std::async(std::launch::async, [&] { return probe_audio(wav, token); });
  // Second form: waiting for the marker makes sure the cancellation hits a running ffprobe and not
  // the moment before its start.
  ASSERT_TRUE(testing::wait_for_file(started, running));
  token.cancel();
  const AudioProbe during = running.get();
  EXPECT_EQ(during.status, ProbeStatus::Cancelled);
  EXPECT_EQ(during.error, kProbeCancelled);

  // This script exits with success but prints half an object, which tells Unreadable apart from
  // Failed.
  fakes.add("ffprobe", "printf '{\"format\":'");
  EXPECT_EQ(probe_audio(wav).status, ProbeStatus::Unreadable);

  fakes.only();
  // With the script gone too, no ffprobe can be found, so the start itself fails. That gives
  // NotStarted, unlike the missing audio file above, although both texts speak of a missing file.
  fs::remove(home.root() / "bin" / "ffprobe");
  const AudioProbe absent = probe_audio(wav);
  EXPECT_EQ(absent.status, ProbeStatus::NotStarted);
  EXPECT_EQ(absent.error, "Failed to run ffprobe: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
