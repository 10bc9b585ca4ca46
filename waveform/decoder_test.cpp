// The FFmpeg decoder on files generated here, through the peak computations:
// amplitudes of known tones, durations from decoded frames, track choice,
// and what real damaged or foreign files give.

#include "testing/fixtures/reference_peaks.h"
#include "waveform/decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "testing/fixtures/audio_fixtures.h"
#include "testing/fixtures/resident_memory.h"
#include "waveform/peaks.h"

namespace kiv {
namespace {

using ::testing::StartsWith;

constexpr double kS16 = 1.0 / 32768;  // one step of 16-bit PCM

float largest(const std::vector<float>& v) { return *std::max_element(v.begin(), v.end()); }
float smallest(const std::vector<float>& v) { return *std::min_element(v.begin(), v.end()); }

// Each file is made the first time a test asks for it: CTest runs every test
// in a process of its own, and ffmpeg takes a while to start.
class DecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { files = new testing::AudioFixtures; }
  static void TearDownTestSuite() { delete files; }

  static std::string path(const std::string& name) {
    if (!std::filesystem::exists(files->path(name))) make(name);
    return files->path(name).string();
  }

  static void make(const std::string& name) {
    const std::string sine = "0.5*sin(2*PI*440*t)";
    const std::string video = "testsrc=size=32x32:rate=5:duration=1";
    if (name == "mono.wav") files->tone(name, {sine}, 8000, 1);
    if (name == "stereo.wav") files->tone(name, {sine, "-" + sine}, 8000, 1);
    if (name == "loud.wav") files->tone(name, {"1.5*sin(2*PI*100*t)"}, 8000, 1, {"-c:a", "pcm_f32le"});
    if (name == "tone.mp3") files->tone(name, {sine}, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "128k"});
    // Without the Xing header only the bit rate tells the length.
    if (name == "headerless.mp3")
      files->tone(name, {sine}, 44100, 2, {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"});
    if (name == "headerless_stereo.mp3")
      files->tone(name, {sine, "0.3*sin(2*PI*660*t)"}, 44100, 2,
                  {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"});
    if (name == "tone.m4a") files->tone(name, {sine, "0.3*sin(2*PI*660*t)"}, 44100, 2, {"-c:a", "aac", "-b:a", "96k"});
    // The decoded PCM of the headerless MP3, as ffmpeg's own decode gives it.
    if (name == "headerless_pcm.wav")
      files->ffmpeg(name, {"-i", path("headerless_stereo.mp3"), "-c:a", "pcm_f32le"});
    if (name == "headerless_cut.mp3") {  // ends inside a frame
      const std::string bytes = read_all(path("headerless_stereo.mp3"));
      files->write(name, bytes.substr(0, bytes.size() * 3 / 5 + 77));
    }
    if (name == "headerless_garbled.mp3") {  // one frame's audio data overwritten, its header intact
      std::string bytes = read_all(path("headerless_stereo.mp3"));
      const size_t header = next_frame_header(bytes, bytes.size() / 2);
      for (size_t i = header + 40; i < header + 140; ++i) bytes[i] = char(0x5a);
      files->write(name, bytes);
    }
    if (name == "headerless_broken.mp3") {  // a stretch of frames overwritten, headers too
      std::string bytes = read_all(path("headerless_stereo.mp3"));
      for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 400; ++i) bytes[i] = char(0x55);
      files->write(name, bytes);
    }
    // An hour at 8 kHz mono: ten seconds without any header or tag, the
    // same bytes 360 times over, which is still one valid MP3 stream.
    if (name == "ten_seconds_bare.mp3")
      files->tone(name, {sine}, 8000, 10,
                  {"-c:a", "libmp3lame", "-b:a", "16k", "-write_xing", "0", "-id3v2_version", "0"});
    if (name == "hour_headerless.mp3") {
      const std::string bytes = read_all(path("ten_seconds_bare.mp3"));
      std::string hour;
      for (int i = 0; i < 360; ++i) hour += bytes;
      files->write(name, hour);
    }
    if (name == "court.trm") files->four_channel_recording(name, 2);
    if (name == "sox.wav")
      files->sox(name, {"-n", "-r", "8000", "-c", "1", "-b", "16"}, {"synth", "0.5", "sine", "300", "vol", "0.25"});
    // A video track first, then the audio.
    if (name == "video_first.nut")
      files->ffmpeg(name, {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "aevalsrc=0.25*sin(2*PI*200*t):s=16000:d=1",
                           "-map", "0:v", "-map", "1:a", "-c:v", "rawvideo", "-c:a", "pcm_s16le"});
    if (name == "video_only.nut") files->ffmpeg(name, {"-f", "lavfi", "-i", video, "-c:v", "rawvideo"});
    if (name == "corrupt.wav") files->write(name, std::string(4000, 'x'));
    if (name == "five.mp3") files->write(name, "hello");
    if (name == "movie.avi") files->write(name, std::string("RIFF\x10\0\0\0AVI LIST", 16) + std::string(2000, '\0'));
    if (name == "truncated.wav") {  // ends after half of its declared data
      const std::string bytes = read_all(path("mono.wav"));
      files->write(name, bytes.substr(0, bytes.find("data") + 8 + 8000));
    }
  }

  static std::string read_all(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // The offset of the first MPEG audio frame header (an 11-bit sync word) at
  // or after `from`.
  static size_t next_frame_header(const std::string& bytes, size_t from) {
    for (size_t i = from; i + 1 < bytes.size(); ++i)
      if (uint8_t(bytes[i]) == 0xff && (uint8_t(bytes[i + 1]) & 0xe0) == 0xe0) return i;
    return bytes.size();
  }

  static testing::AudioFixtures* files;
};

testing::AudioFixtures* DecoderTest::files = nullptr;

TEST_F(DecoderTest, ToneAmplitudesAndDurationsComeOutAsGenerated) {
  struct Case {
    const char* file;
    double duration;
    double amplitude;  // largest max and minus the smallest min over all bins
    double tolerance;
  } cases[] = {
      {"mono.wav", 1.0, 0.5, kS16},
      {"loud.wav", 1.0, 1.5, 1e-6},  // floating-point audio passes unchanged, beyond 1.0
      {"sox.wav", 0.5, 0.25, 2 * kS16},
      // The container declares 2.04 s, the decoded frames say 2.0; LAME
      // takes the tone's peak down to 0.475 (ffmpeg's astats agrees).
      {"tone.mp3", 2.0, 0.5, 0.03},
      {"truncated.wav", 0.5, 0.5, kS16},  // declares 1 s, holds 0.5 s
      {"video_first.nut", 1.0, 0.25, kS16},
  };
  for (const auto& c : cases) {
    auto peaks = decode_waveform_dto_from_path_sync(path(c.file), std::nullopt);
    ASSERT_TRUE(peaks.ok()) << c.file << ": " << peaks.error();
    EXPECT_DOUBLE_EQ(peaks->duration, c.duration) << c.file;
    EXPECT_NEAR(largest(peaks->max), c.amplitude, c.tolerance) << c.file;
    EXPECT_NEAR(smallest(peaks->min), -c.amplitude, c.tolerance) << c.file;
  }
}

TEST_F(DecoderTest, FourChannelRecordingGivesEachChannelItsLevel) {
  struct Case {
    int32_t channel;
    double amplitude;
  } cases[] = {{0, 0.075}, {1, 0.0625}, {2, 0.0}, {3, 0.000375}};
  for (const auto& c : cases) {
    auto peaks = compute_waveform_peaks_for_channel_sync(path("court.trm"), c.channel, 1000);
    ASSERT_TRUE(peaks.ok()) << peaks.error();
    EXPECT_EQ(peaks->bins, 1000);
    EXPECT_DOUBLE_EQ(peaks->duration, 2.0);
    EXPECT_NEAR(largest(peaks->max), c.amplitude, kS16) << c.channel;
    EXPECT_NEAR(smallest(peaks->min), -c.amplitude, kS16) << c.channel;
  }
  // The silent channel's bins hold exact zeros, not the starting values.
  auto silent = compute_waveform_peaks_for_channel_sync(path("court.trm"), 2, 1000);
  EXPECT_EQ(largest(silent->min), 0.0f);
  EXPECT_EQ(smallest(silent->max), 0.0f);

  auto mix = decode_waveform_dto_from_path_sync(path("court.trm"), 1000);
  ASSERT_TRUE(mix.ok());
  EXPECT_GT(largest(mix->max), 0.075 / 4);
  EXPECT_LE(largest(mix->max), (0.075 + 0.0625 + 0.000375) / 4 + kS16);

  EXPECT_EQ(compute_waveform_peaks_for_channel_sync(path("court.trm"), 4, 1000).error(),
            "Channel index 4 out of range (4 channels)");
}

TEST_F(DecoderTest, StereoMixCancelsOppositeChannelsAndAChannelKeepsItsOwn) {
  auto mix = decode_waveform_dto_from_path_sync(path("stereo.wav"), 100);
  ASSERT_TRUE(mix.ok());
  EXPECT_LE(largest(mix->max), kS16);
  EXPECT_GE(smallest(mix->min), -kS16);
  auto right = compute_waveform_peaks_for_channel_sync(path("stereo.wav"), 1, 100);
  ASSERT_TRUE(right.ok());
  EXPECT_NEAR(largest(right->max), 0.5, kS16);
}

TEST_F(DecoderTest, ForeignAndDamagedFilesGiveTheirTexts) {
  struct Case {
    const char* file;
    std::string mix;
    std::string channel;
  } cases[] = {
      {"movie.avi",
       "AVI video files are not supported for waveform. Use WAV, MP3, M4A, or TRM, or extract audio first.",
       "AVI not supported for per-channel waveform"},
      {"corrupt.wav", "Failed to probe format: Invalid data found when processing input",
       "Probe failed: Invalid data found when processing input"},
      // Too short for any content test, so the extension picks the MP3 reader.
      {"five.mp3", "Failed to probe format: Invalid argument", "Probe failed: Invalid argument"},
      {"video_only.nut", "No audio track with sample rate", "No audio track"},
      {"absent.wav", "Failed to open audio: No such file or directory (os error 2)",
       "Failed to open: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_waveform_dto_from_path_sync(path(c.file), std::nullopt).error(), c.mix) << c.file;
    EXPECT_EQ(compute_waveform_peaks_for_channel_sync(path(c.file), 0, std::nullopt).error(), c.channel) << c.file;
  }
}

// Counts what the decoder pushes, and can stop it.
class CountingSink final : public SampleSink {
 public:
  Result<void> begin(const AudioTrack& t) override {
    track = t;
    return refusal.empty() ? Result<void>() : Result<void>(err(refusal));
  }
  void samples(const float* const*, size_t frames) override {
    frames_seen += frames;
    ++packets;
  }
  bool keep_going() const override { return packets < stop_after; }

  AudioTrack track;
  size_t frames_seen = 0;
  size_t packets = 0;
  size_t stop_after = SIZE_MAX;
  std::string refusal;
};

TEST_F(DecoderTest, TheDecoderReportsTheTrackAndHonoursTheSink) {
  auto decoder = ffmpeg_decoder();
  auto decode = [&](const char* file, CountingSink& sink) {
    int fd = ::open(path(file).c_str(), O_RDONLY);
    auto failed = decoder->decode(fd, "", sink);  // no hint: the content decides
    ::close(fd);
    return failed;
  };
  CountingSink all;
  EXPECT_FALSE(decode("court.trm", all));
  EXPECT_EQ(all.track.sample_rate, 44100);
  EXPECT_EQ(all.track.channels, 4);
  EXPECT_EQ(all.frames_seen, 88200u);
  EXPECT_EQ(all.track.declared_frames, 88200);

  // Without a Xing header the length is counted from the packets.
  CountingSink headerless;
  EXPECT_FALSE(decode("headerless.mp3", headerless));
  EXPECT_EQ(headerless.track.declared_frames, int64_t(headerless.frames_seen));
  auto peaks = decode_waveform_dto_from_path_sync(path("headerless.mp3"), std::nullopt);
  ASSERT_TRUE(peaks.ok());
  EXPECT_NEAR(largest(peaks->max), 0.5, 0.03);

  CountingSink refusing;
  refusing.refusal = "not this one";
  auto refused = decode("mono.wav", refusing);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->fault, DecodeFault::Sink);
  EXPECT_EQ(refused->message, "not this one");
  EXPECT_EQ(refusing.packets, 0u);

  CountingSink stopping;
  stopping.stop_after = 1;
  auto stopped = decode("tone.mp3", stopping);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->fault, DecodeFault::Stopped);
  EXPECT_EQ(stopping.packets, 1u);
}

// A sink that a test can call off from another thread.
class StoppableSink final : public SampleSink {
 public:
  Result<void> begin(const AudioTrack&) override {
    began = true;
    return {};
  }
  void samples(const float* const*, size_t) override {}
  bool keep_going() const override { return !stop.load(); }

  std::atomic<bool> stop{false};
  bool began = false;
};

TEST_F(DecoderTest, AStopEndsTheOpenEvenWhileItWaitsForData) {
  auto decoder = ffmpeg_decoder();
  // Called off before anything was read: the open itself gives up.
  {
    StoppableSink sink;
    sink.stop = true;
    const int fd = ::open(path("mono.wav").c_str(), O_RDONLY);
    auto failed = decoder->decode(fd, "wav", sink);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "nothing was read";
    ::close(fd);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->fault, DecodeFault::Stopped);
    EXPECT_FALSE(sink.began);
  }
  // A pipe with no data: the read that waits notices the stop. Only after it
  // is the pipe closed, which would otherwise end the wait as an empty input.
  {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    StoppableSink sink;
    std::optional<DecodeFailure> failed;
    std::thread decoding([&] { failed = decoder->decode(ends[0], "wav", sink); });
    sink.stop = true;
    ::close(ends[1]);
    decoding.join();
    ::close(ends[0]);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->fault, DecodeFault::Stopped);
    EXPECT_FALSE(sink.began);
  }
}

TEST_F(DecoderTest, ThePacketsOfAFileAddUpToTheFramesTheDecoderYields) {
  struct Case {
    const char* file;
    bool declares_length;
  } cases[] = {
      {"headerless.mp3", false},        {"headerless_stereo.mp3", false}, {"headerless_cut.mp3", false},
      {"headerless_garbled.mp3", false}, {"hour_headerless.mp3", false},
      // Encoder delay and padding (MP3) and priming (AAC) are marked on the
      // packets and dropped by the decoder; the count drops them too.
      {"tone.mp3", true},                {"tone.m4a", true},              {"mono.wav", true},
      {"court.trm", true},               {"truncated.wav", true},
  };
  auto decoder = ffmpeg_decoder();
  for (const auto& c : cases) {
    const int fd = ::open(path(c.file).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << c.file;
    CountingSink decoded;
    EXPECT_FALSE(decoder->decode(fd, "", decoded)) << c.file;
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(count_frames_without_decoding(fd, ""), int64_t(decoded.frames_seen)) << c.file;
    ::close(fd);
    // What the track tells the sink: the container's length, or the count.
    if (!c.declares_length) {
      EXPECT_EQ(decoded.track.declared_frames, int64_t(decoded.frames_seen)) << c.file;
    }
  }
  for (const char* unreadable : {"corrupt.wav", "five.mp3"}) {
    const int fd = ::open(path(unreadable).c_str(), O_RDONLY);
    EXPECT_EQ(count_frames_without_decoding(fd, "mp3"), std::nullopt) << unreadable;
    ::close(fd);
  }
}

// Every frame the decoder yields, held whole as the peak computations read
// it: the mix (the samples added in channel order, divided by their number)
// or one channel.
class HoldingSink final : public SampleSink {
 public:
  explicit HoldingSink(int channel) : channel_(channel) {}  // -1 for the mix

  Result<void> begin(const AudioTrack& t) override {
    track = t;
    return {};
  }
  void samples(const float* const* planes, size_t frames) override {
    if (channel_ >= track.channels) return;
    for (size_t j = 0; j < frames; ++j) {
      if (channel_ >= 0) {
        signal.push_back(planes[channel_][j]);
        continue;
      }
      float sum = 0.0f;
      for (int k = 0; k < track.channels; ++k) sum += planes[k][j];
      signal.push_back(sum / float(track.channels));
    }
  }

  AudioTrack track;
  std::vector<float> signal;

 private:
  int channel_;
};


// The computation of `channel` (-1: the mix) at `bins`.
Result<WaveformPeaksDto> peaks_of(const std::string& file, int channel, int64_t bins) {
  return channel < 0 ? decode_waveform_dto_from_path_sync(file, bins)
                     : compute_waveform_peaks_for_channel_sync(file, channel, bins);
}

TEST_F(DecoderTest, PeaksWithOrWithoutADeclaredLengthAreThoseOfTheWholeHeldSignal) {
  const char* files_tried[] = {"headerless_stereo.mp3", "headerless_cut.mp3", "headerless_garbled.mp3",
                               "headerless.mp3",        "tone.mp3",           "tone.m4a",
                               "truncated.wav",         "court.trm"};
  struct Reading {
    int channel;
    int64_t bins;
  } readings[] = {{-1, 4000}, {-1, 100}, {0, 2000}, {1, 1500}};
  auto decoder = ffmpeg_decoder();
  for (const char* name : files_tried) {
    for (const auto& r : readings) {
      HoldingSink held(r.channel);
      const int fd = ::open(path(name).c_str(), O_RDONLY);
      auto begin_failed = decoder->decode(fd, "", held);
      ::close(fd);
      ASSERT_FALSE(begin_failed) << name;
      if (r.channel >= held.track.channels) continue;
      const WaveformPeaksDto expected = testing::reduce_one_by_one(held.signal, r.bins, held.track.sample_rate);
      auto peaks = peaks_of(path(name), r.channel, r.bins);
      ASSERT_TRUE(peaks.ok()) << name << ": " << peaks.error();
      EXPECT_EQ(peaks->bins, r.bins) << name;
      EXPECT_EQ(peaks->duration, expected.duration) << name << " channel " << r.channel;
      EXPECT_TRUE(testing::same_bits(peaks->min, expected.min)) << name << " channel " << r.channel << " bins " << r.bins;
      EXPECT_TRUE(testing::same_bits(peaks->max, expected.max)) << name << " channel " << r.channel << " bins " << r.bins;
    }
  }
  // ffmpeg's own decode of the headerless MP3, written out as float PCM,
  // gives the same peaks: the count changes what is done, not the result.
  for (const auto& r : readings) {
    auto from_mp3 = peaks_of(path("headerless_stereo.mp3"), r.channel, r.bins);
    auto from_pcm = peaks_of(path("headerless_pcm.wav"), r.channel, r.bins);
    ASSERT_TRUE(from_mp3.ok() && from_pcm.ok());
    EXPECT_EQ(from_mp3->duration, from_pcm->duration);
    EXPECT_TRUE(testing::same_bits(from_mp3->min, from_pcm->min)) << r.channel << " " << r.bins;
    EXPECT_TRUE(testing::same_bits(from_mp3->max, from_pcm->max)) << r.channel << " " << r.bins;
  }
}

TEST_F(DecoderTest, AHeaderlessMp3ThatFailsToDecodeFailsAsItAlwaysDid) {
  // Frames overwritten headers and all: the count reads past them, the
  // decode stops at the first.
  EXPECT_EQ(decode_waveform_dto_from_path_sync(path("headerless_broken.mp3"), std::nullopt).error(),
            "Decode error: Invalid data found when processing input");
  EXPECT_EQ(compute_waveform_peaks_for_channel_sync(path("headerless_broken.mp3"), 1, std::nullopt).error(),
            "Decode: Invalid data found when processing input");
}

TEST_F(DecoderTest, AnHourLongMp3WithoutAXingHeaderIsBinnedInFlatMemory) {
  // 29 million frames: 117 MB if each were held as a float.
  const std::string hour = path("hour_headerless.mp3");
  CountingSink ten_seconds;
  const int fd = ::open(path("ten_seconds_bare.mp3").c_str(), O_RDONLY);
  EXPECT_FALSE(ffmpeg_decoder()->decode(fd, "mp3", ten_seconds));
  ::close(fd);
  std::optional<Result<WaveformPeaksDto>> peaks;
  const auto growth = testing::peak_resident_growth_kb([&] { peaks = decode_waveform_dto_from_path_sync(hour, 4000); });
  ASSERT_TRUE(peaks && peaks->ok()) << peaks->error();
  EXPECT_EQ((*peaks)->duration, double(360 * ten_seconds.frames_seen) / 8000);
  EXPECT_NEAR(largest((*peaks)->max), 0.5, 0.05);
  if (!growth) GTEST_SKIP() << "the peak resident size cannot be measured here";
  EXPECT_LT(*growth, 32 * 1024) << "kilobytes of peak resident growth";
}

TEST_F(DecoderTest, AChannelSetOfRealFilesReadsTheFirstChannelOfEach) {
  auto peaks = decode_all_channel_peaks_parallel({path("court.trm"), path("corrupt.wav"), path("stereo.wav")}, 200);
  ASSERT_EQ(peaks.size(), 2u);
  EXPECT_NEAR(peaks["0"]["max"].get<std::vector<double>>()[50], 0.075, 0.01);
  EXPECT_EQ(peaks["0"]["bins"], 200);
  EXPECT_EQ(peaks["2"]["duration"], 1.0);
  EXPECT_THAT(channel_peaks_json_text(peaks), StartsWith(R"({"0":{"bins":200,"duration":2.0,"max":[)"));
}

}  // namespace
}  // namespace kiv
