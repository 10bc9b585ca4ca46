// The channel, chunk and channel-set peak commands through the dispatcher,
// over scripted audio, and the per-transcript lock of the channel set.

#include "waveform/peak_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/command_table.h"
#include "testing/fixtures/audio_fixtures.h"
#include "testing/fixtures/fake_audio_decoder.h"
#include "testing/fixtures/log_capture.h"
#include "testing/fixtures/special_files.h"
#include "testing/fixtures/temp_home.h"
#include "testing/fixtures/waveform_fixture.h"
#include "waveform/transcript_lock.h"

namespace kiv {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::FakeAudio;
using testing::mono_audio;

// A door that threads wait at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> hold(mutex_);
    // The flag is set under the mutex, so a thread in `wait` cannot test it and then miss the
    // notification. It is not cleared again: whoever arrives after the opening passes straight
    // through.
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Bases are constructed in the order they are listed, so keeping the decoder in a base ahead of
// WaveformFixture makes it exist before that fixture's constructor receives it. As a plain member
// of the test class it would be built too late.
struct FakeDecoderHolder {
  std::shared_ptr<testing::FakeAudioDecoder> fake = std::make_shared<testing::FakeAudioDecoder>();
};

class PeakCommandsTest : protected FakeDecoderHolder, public testing::WaveformFixture {
 protected:
  PeakCommandsTest() : WaveformFixture(fake) {
    // 100000 frames at 8000 Hz last 12.5 seconds, the length that the stitched duration check
    // relies on.
    fake->script_default(mono_audio(100000, 8000, [](size_t j) { return j % 2 ? 0.25f : -0.25f; }, 4096));
  }

  // The key is written as the file's content as well as its name: a decoder gets only a descriptor
  // and an extension, so the content is what can tell one .mp3 from another.
  std::string file(const std::string& key) { return files.write(key + ".mp3", key).string(); }
  // A channel file whose every sample is `level`.
  std::string level_file(const std::string& key, float level) {
    // `level` is captured by value because the script is used long after this call has returned.
    fake->script(key, mono_audio(1000, 1000, [=](size_t) { return level; }));
    return file(key);
  }
  // A column without text is returned as the query gave it instead of being parsed, so a
  // comparison fails plainly rather than with a parse error.
  json stored_peaks(const std::string& id) {
    auto text = query("SELECT channel_peaks_json FROM simple_transcripts WHERE id = '" + id + "'");
    return text.is_string() ? json::parse(text.get<std::string>()) : text;
  }

  testing::AudioFixtures files;
};

TEST_F(PeakCommandsTest, OneChannelAnswersWithTheRecordAtTheRequestedBins) {
  const std::string path = file("any");
  // Traced through effective_bins with fallback 2000 and range 100 to 20000: null takes the
  // fallback, 25000 is cut to 20000, 50 is raised to 100, and 777 passes unchanged.
  struct Case {
    json max_bins;
    int64_t bins;
  } cases[] = {{nullptr, 2000}, {25000, 20000}, {50, 100}, {777, 777}};
  for (const auto& c : cases) {
    json args = {{"filePath", path}, {"channelIndex", 0}, {"maxBins", c.max_bins}};
    auto peaks = call("compute_waveform_peaks_for_channel", args);
    ASSERT_TRUE(peaks.ok()) << peaks.error();
    EXPECT_EQ((*peaks)["bins"], c.bins);
    EXPECT_EQ((*peaks)["max"].size(), size_t(c.bins));
  }
  // An argument left out must act like an explicit null. The index -1 is raised to 0 before
  // decoding, so it reads the first channel instead of failing.
  auto absent = call("compute_waveform_peaks_for_channel", {{"filePath", path}, {"channelIndex", -1}});
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ((*absent)["bins"], 2000);

  // 100 frames at 8000 Hz give the duration 0.0125 expected below.
  fake->script("tenth", mono_audio(100, 8000, [](size_t) { return 0.1f; }));
  // Comparing text rather than parsed JSON pins the number format: single-precision 0.1 reaches
  // the page as 0.1, while the stored channel set widens the same value to 0.10000000149011612.
  EXPECT_THAT(answer_text("compute_waveform_peaks_for_channel",
                          {{"filePath", file("tenth")}, {"channelIndex", 0}, {"maxBins", 100}}),
              StartsWith(R"({"bins":100,"duration":0.0125,"min":[0.1,0.1,)"));
}

TEST_F(PeakCommandsTest, ArgumentsAreCheckedBeforeAnyDecoding) {
  const std::string path = file("any");
  // One case for each way an argument can fail: a fraction where a whole number is needed,
  // 4294967296 (2 to the 32nd, beyond int32_t), an absent required argument, a string in place of
  // a list, and a string in place of a number.
  struct Case {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"compute_waveform_peaks_for_channel", {{"filePath", path}, {"channelIndex", 0}, {"maxBins", 1500.5}},
       "invalid args `maxBins` for command `compute_waveform_peaks_for_channel`: "},
      {"compute_waveform_peaks_for_channel", {{"filePath", path}, {"channelIndex", 4294967296LL}},
       "invalid args `channelIndex` for command `compute_waveform_peaks_for_channel`: "},
      {"compute_waveform_peaks_for_channel", {{"channelIndex", 0}},
       "invalid args `filePath` for command `compute_waveform_peaks_for_channel`: "},
      {"compute_stitched_waveform_peaks_for_mix_chunks", {{"chunkFilePaths", path}, {"channelIndex", 0}},
       "invalid args `chunkFilePaths` for command `compute_stitched_waveform_peaks_for_mix_chunks`: "},
      {"compute_and_save_all_channel_peaks", {{"transcriptId", "t"}, {"channelPaths", {path}}, {"maxBinsPerChannel", "9"}},
       "invalid args `maxBinsPerChannel` for command `compute_and_save_all_channel_peaks`: "},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer.ok()) << c.error;
    // Only the prefix is compared, which names the argument and the command; the reason after the
    // colon may be worded freely.
    EXPECT_THAT(answer.error(), StartsWith(c.error));
  }
  EXPECT_THAT(fake->hints(), IsEmpty());
}

TEST_F(PeakCommandsTest, ComputationErrorsAndThrowsReachThePageAsText) {
  // Two channels make 0 and 1 the valid indexes. Index 3 is refused in the sink's `begin`, whose
  // message passes through failure_text without a prefix.
  fake->script("stereo", [] {
    FakeAudio stereo;
    stereo.track = {8000, 2};
    stereo.packets = {{0.1f, 0.2f}};
    return stereo;
  }());
  FakeAudio throws;
  throws.on_decode = [](const std::string&) { throw std::runtime_error("decoder fault"); };
  fake->script("throws", throws);

  // The same throw gives two texts. The one-channel command keeps the exception's message, but a
  // chunk is decoded on a FileThreads thread that catches everything and leaves the result empty,
  // so only the fixed "panicked" text remains.
  struct Case {
    const char* command;
    json args;
    std::string answer;
  } cases[] = {
      {"compute_waveform_peaks_for_channel", {{"filePath", file("stereo")}, {"channelIndex", 3}},
       "error: Channel index 3 out of range (2 channels)"},
      {"compute_waveform_peaks_for_channel", {{"filePath", file("throws")}, {"channelIndex", 0}},
       "error: waveform blocking task panicked: decoder fault"},
      {"compute_stitched_waveform_peaks_for_mix_chunks", {{"chunkFilePaths", {file("throws")}}, {"channelIndex", 0}},
       "error: mix chunk peak decode thread panicked"},
      {"compute_stitched_waveform_peaks_for_mix_chunks", {{"chunkFilePaths", json::array()}, {"channelIndex", 0}},
       "error: No mix chunk paths"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_text(c.command, c.args), c.answer);
}

TEST_F(PeakCommandsTest, StitchedChunksUseTheirOwnBinDefaultsAndLimits) {
  const std::string chunk = file("chunk");
  // The limits apply to each chunk and the answer holds two: null gives 2 x 500, 50 is raised to
  // 100 and gives 200, 30000 is cut to 20000 and gives 40000.
  struct Case {
    json bins_per_chunk;
    int64_t bins;
  } cases[] = {{nullptr, 1000}, {50, 200}, {30000, 40000}};
  for (const auto& c : cases) {
    auto peaks = call("compute_stitched_waveform_peaks_for_mix_chunks",
                      {{"chunkFilePaths", {chunk, chunk}}, {"channelIndex", 0}, {"binsPerChunk", c.bins_per_chunk}});
    ASSERT_TRUE(peaks.ok()) << peaks.error();
    EXPECT_EQ((*peaks)["bins"], c.bins);  // two chunks
    // Chunk durations are added up: 12.5 + 12.5 = 25 seconds.
    EXPECT_EQ((*peaks)["duration"], 2 * 100000.0 / 8000);
  }
}

TEST_F(PeakCommandsTest, AChannelSetIsStoredOnTheTranscriptAsCompactJson) {
  insert_transcript("t1");
  // The second path is never written, so channel 1 fails and is skipped. Members are keyed by
  // position in the list, so the file that decodes stays "0" whatever happens to the others.
  const std::vector<std::string> paths = {level_file("low", 0.1f), (files.dir() / "gone.mp3").string()};
  testing::LogCapture log;
  EXPECT_EQ(answer_text("compute_and_save_all_channel_peaks",
                        {{"transcriptId", "t1"}, {"channelPaths", paths}, {"maxBinsPerChannel", 100}}),
            "null");
  // The column is read raw, because parsing would hide what is checked here: no spaces, members in
  // sorted order, and every digit of 0.1f widened to double. The duration is 1000 frames at 1000
  // Hz, 1.0 second.
  auto text = query("SELECT channel_peaks_json FROM simple_transcripts WHERE id = 't1'").get<std::string>();
  EXPECT_THAT(text, StartsWith(R"({"0":{"bins":100,"duration":1.0,"max":[0.10000000149011612,)"));
  EXPECT_THAT(text, HasSubstr(R"(],"min":[0.10000000149011612,)"));
  EXPECT_EQ(stored_peaks("t1").size(), 1u);  // the missing file has no member

  // The prefix matches both the opening line and the "saved" line, hence two.
  EXPECT_EQ(log.starting_with("info [kiv:audio] compute_and_save_all_channel_peaks").size(), 2u);
  EXPECT_THAT(log.lines().front(),
              HasSubstr("[kiv:audio] compute_and_save_all_channel_peaks transcript_id=t1 paths_len=2"));
  EXPECT_THAT(log.starting_with("info [kiv:waveform] compute_and_save_all_channel_peaks transcript_id=t1 "
                                "blocking_decode_save_ms="),
              ::testing::SizeIs(1));
  // "saved" has to be the last line, after the timing of decode and store, so the log does not
  // claim success early.
  EXPECT_THAT(log.lines().back(), HasSubstr("[kiv:audio] compute_and_save_all_channel_peaks saved transcript_id=t1"));
}

TEST_F(PeakCommandsTest, ChannelSetBinsDefaultTo1500AndStayWithin100To5000) {
  insert_transcript("t1");
  const std::string path = file("any");
  struct Case {
    json requested;
    // The upper limit is tighter than for a single channel: 20000 would be accepted there but
    // becomes 5000 here. The later clamp to 100..20000 leaves such values as they are.
    int64_t bins;
  } cases[] = {{nullptr, 1500}, {10, 100}, {20000, 5000}};
  for (const auto& c : cases) {
    ASSERT_EQ(answer_text("compute_and_save_all_channel_peaks",
                          {{"transcriptId", "t1"}, {"channelPaths", {path}}, {"maxBinsPerChannel", c.requested}}),
              "null");
    EXPECT_EQ(stored_peaks("t1")["0"]["bins"], c.bins);
  }
}

TEST_F(PeakCommandsTest, ChannelSetsThatYieldNothingLeaveStoredPeaksAlone) {
  insert_transcript("t1");
  // A recognisable earlier value shows the difference between leaving the column alone and
  // overwriting it with an empty object.
  exec("UPDATE simple_transcripts SET channel_peaks_json = '{\"0\":\"earlier\"}'");
  const std::string gone = (files.dir() / "gone.mp3").string();
  testing::LogCapture log;
  for (const json& paths : {json::array(), json{gone, gone}})
    EXPECT_EQ(answer_text("compute_and_save_all_channel_peaks", {{"transcriptId", "t1"}, {"channelPaths", paths}}),
              "null");
  // The nested braces build the object {"0":"earlier"}, not an array, because the inner list is a
  // pair that starts with a string.
  EXPECT_EQ(stored_peaks("t1"), json({{"0", "earlier"}}));
  // The empty list logs nothing; the failed files warn and still log success.
  EXPECT_EQ(log.starting_with("warning [kiv:audio] Channel ").size(), 2u);
  EXPECT_EQ(log.starting_with("info [kiv:audio] compute_and_save_all_channel_peaks transcript_id=t1 paths_len=2")
                .size(),
            1u);
  EXPECT_EQ(log.starting_with("info [kiv:audio] compute_and_save_all_channel_peaks saved").size(), 1u);

  // No such transcript: computed, nothing updated, no error.
  EXPECT_EQ(answer_text("compute_and_save_all_channel_peaks",
                        {{"transcriptId", "nobody"}, {"channelPaths", {file("any")}}}),
            "null");
}

TEST_F(PeakCommandsTest, AFailedStoreIsTheCommandsError) {
  insert_transcript("t1");
  // The trigger aborts every update of the table, so decoding succeeds and the store alone fails;
  // its message must reach the page unchanged.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON simple_transcripts BEGIN SELECT RAISE(ABORT, 'store refused'); END");
  EXPECT_EQ(answer_text("compute_and_save_all_channel_peaks", {{"transcriptId", "t1"}, {"channelPaths", {file("any")}}}),
            "error: store refused");
  // The lock was released on the way out: the next call gets it.
  exec("DROP TRIGGER refuse");
  EXPECT_EQ(answer_text("compute_and_save_all_channel_peaks", {{"transcriptId", "t1"}, {"channelPaths", {file("any")}}}),
            "null");
}

// Holds every decode of `key` at the gate and tells when one has arrived.
FakeAudio gated(float level, Gate& gate, std::promise<void>& arrived) {
  FakeAudio audio = mono_audio(1000, 1000, [=](size_t) { return level; });
  audio.on_decode = [&](const std::string&) {
    // A promise can be set only once, so a gated key must be decoded a single time; a second
    // decode would throw here. The gate and the promise are held by reference and must outlive the
    // decode.
    arrived.set_value();
    gate.wait();
  };
  return audio;
}

TEST_F(PeakCommandsTest, OneTranscriptsSetsRunOneAfterTheOtherWhileOthersRunAlongside) {
  insert_transcript("lock-a");
  insert_transcript("lock-b");
  Gate release_first;
  std::promise<void> first_arrived;
  fake->script("first", gated(0.1f, release_first, first_arrived));
  // Written on a decoding thread and read by the test only after `second_call.get()`, which orders
  // the two accesses.
  json stored_when_second_began;
  FakeAudio second = mono_audio(1000, 1000, [](size_t) { return 0.2f; });
  second.on_decode = [&](const std::string&) { stored_when_second_began = stored_peaks("lock-a"); };
  fake->script("second", second);

  // Two threads: if a queued caller took one while it waited, the other
  // transcript's set could not run while the first set is held at the gate.
  boost::asio::thread_pool pool(2);
  auto start = [&](const std::string& id, const std::string& path) {
    // std::function needs a copyable callable and a promise can only be moved, so the callback
    // shares it through a pointer.
    auto done = std::make_shared<std::promise<Result<void>>>();
    async_compute_and_save_all_channel_peaks_with_lock(
        id, {path}, 100, pool.get_executor(), [done](Result<void> r) { done->set_value(std::move(r)); }, fake);
    return done->get_future();
  };
  auto first = start("lock-a", file("first"));
  // Once the first decode has arrived its call surely holds the lock, so the next call for
  // "lock-a" must queue behind it.
  first_arrived.get_future().wait();
  auto second_call = start("lock-a", file("second"));
  // Checked without polling: the call must have joined the queue by the time it returns, not when
  // a pool thread gets round to it.
  EXPECT_EQ(channel_peak_compute_mutex_for("lock-a")->waiting(), 1u);

  auto other = start("lock-b", level_file("other", 0.3f));
  ASSERT_TRUE(other.get().ok());  // ran to its end while "lock-a" is held
  // Exact equality is right here: 0.3f widened to double is this number, and the stored digits
  // read back to the same double.
  EXPECT_EQ(stored_peaks("lock-b")["0"]["max"][0], 0.30000001192092896);

  release_first.open();
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(second_call.get().ok());
  // The second began only after the first had stored its peaks, and its own
  // peaks are the ones that stay.
  EXPECT_EQ(stored_when_second_began["0"]["max"][0], 0.10000000149011612);
  EXPECT_EQ(stored_peaks("lock-a")["0"]["max"][0], 0.20000000298023224);
  // Can be checked at once, since the outcome is delivered only after the lock is released.
  EXPECT_FALSE(channel_peak_compute_mutex_for("lock-a")->held());
  pool.join();
}

TEST_F(PeakCommandsTest, TwoCommandsForOneTranscriptAreServedInArrivalOrder) {
  insert_transcript("lock-c");
  Gate release_first;
  std::promise<void> first_arrived;
  fake->script("c-first", gated(0.1f, release_first, first_arrived));
  // Atomic because a decoding thread sets it while the test thread reads it.
  std::atomic<bool> second_began{false};
  FakeAudio second = mono_audio(1000, 1000, [](size_t) { return 0.2f; });
  second.on_decode = [&](const std::string&) { second_began = true; };
  fake->script("c-second", second);

  auto command = [&](const std::string& path) {
    // The launch policy matters: the command blocks its caller, and a deferred task would not
    // start before `get`, leaving the wait for the first arrival without end.
    return std::async(std::launch::async, [this, path] {
      return answer_text("compute_and_save_all_channel_peaks", {{"transcriptId", "lock-c"}, {"channelPaths", {path}}});
    });
  };
  auto first = command(file("c-first"));
  first_arrived.get_future().wait();
  auto second_call = command(file("c-second"));
  // Here the call reaches the queue on another thread at an unknown moment, so the test polls
  // until it shows as waiting; only then does an unset `second_began` prove anything.
  auto lock = channel_peak_compute_mutex_for("lock-c");
  while (lock->waiting() == 0) std::this_thread::yield();
  EXPECT_FALSE(second_began);  // queued behind the held first set
  release_first.open();
  EXPECT_EQ(first.get(), "null");
  EXPECT_EQ(second_call.get(), "null");
  EXPECT_TRUE(second_began);
  EXPECT_EQ(stored_peaks("lock-c")["0"]["max"][0], 0.20000000298023224);
}

TEST_F(PeakCommandsTest, PathsThatAreNoRegularFileAreRefusedBeforeTheDecoder) {
  insert_transcript("t1");
  testing::Fifo fifo(files.dir() / "pipe.mp3");
  const std::string ok = level_file("ok", 0.5f);
  for (const auto& [path, kind] : std::vector<std::pair<std::string, std::string>>{
           {fifo.string(), "a FIFO"}, {testing::kEndlessDevice, "a character device"}}) {
    // The stitched command words this failure like the one-channel command, because its chunks go
    // through the same channel computation.
    const std::string refused = "Failed to open: \"" + path + "\" is " + kind + ", not a regular file";
    EXPECT_EQ(answer_text("compute_waveform_peaks_for_channel", {{"filePath", path}, {"channelIndex", 0}}),
              "error: " + refused);
    // The good file comes first on purpose. Chunks are joined in order, so it has been decoded
    // before the refusal stops the rest; in the other order it might be left unstarted and the
    // decode count at the end would vary.
    EXPECT_EQ(answer_text("compute_stitched_waveform_peaks_for_mix_chunks",
                          {{"chunkFilePaths", {ok, path}}, {"channelIndex", 0}}),
              "error: " + refused);
    testing::LogCapture log;
    // Here the refused path can come first: a channel set waits for every file and does not stop
    // at a failure. The good file is therefore stored under "1".
    EXPECT_EQ(answer_text("compute_and_save_all_channel_peaks", {{"transcriptId", "t1"}, {"channelPaths", {path, ok}}}),
              "null");
    EXPECT_EQ(log.starting_with("warning [kiv:audio] Channel 0 peaks failed: "),
              std::vector<std::string>{"warning [kiv:audio] Channel 0 peaks failed: " + refused + " – skipping"});
    EXPECT_EQ(stored_peaks("t1").size(), 1u) << "only the regular file has peaks";
  }
  // Only the regular file ever reached the decoder, twice for each input.
  EXPECT_EQ(fake->hints().size(), 4u);
}

// Counts the decodes that run at once, and holds each one until as many
// are running as the cap allows (or every file has started), so that a
// decode started past the cap would be seen running beside the others.
class CountingDecoder final : public AudioDecoder {
 public:
  CountingDecoder(std::shared_ptr<const AudioDecoder> inner, size_t cap) : inner_(std::move(inner)), cap_(cap) {}

  // Call this before each batch with its exact number of files. Too high a number could leave the
  // last decodes waiting for others that never start. The peak and the thread ids are kept across
  // batches.
  void expect(size_t files) {
    std::lock_guard<std::mutex> hold(mutex_);
    total_ = files;
    started_ = 0;
  }
  size_t most_at_once() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return most_;
  }
  size_t threads_seen() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return threads_.size();
  }

  std::optional<DecodeFailure> decode(int fd, const std::string& extension, SampleSink& sink) const override {
    {
      std::unique_lock<std::mutex> hold(mutex_);
      ++running_;
      ++started_;
      most_ = std::max(most_, running_);
      threads_.insert(std::this_thread::get_id());
      // This arrival may be the one that completes the condition for those already waiting, so
      // they are woken before it waits itself.
      changed_.notify_all();
      changed_.wait(hold, [&] { return running_ >= cap_ || started_ >= total_; });
    }
    // Runs without the mutex, or the decodes would take turns here. The later decrement needs no
    // notification, since a lower `running_` cannot make the condition true.
    auto failed = inner_->decode(fd, extension, sink);
    std::lock_guard<std::mutex> hold(mutex_);
    --running_;
    return failed;
  }

 private:
  std::shared_ptr<const AudioDecoder> inner_;
  size_t cap_;
  // The state is mutable because `decode` is const in the interface yet has to count.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable size_t running_ = 0, started_ = 0, most_ = 0;
  size_t total_ = 0;
  mutable std::set<std::thread::id> threads_;
};

// hardware_concurrency may return 0 when the number is unknown. The expression matches the thread
// limit in FileThreads, so the decoder's cap and the code under test agree.
const size_t kCores = std::max(1u, std::thread::hardware_concurrency());

struct CountingDecoderHolder {
  std::shared_ptr<testing::FakeAudioDecoder> fake = std::make_shared<testing::FakeAudioDecoder>();
  // Declared after `fake`, which its initialiser uses: members are initialised in order of
  // declaration.
  std::shared_ptr<CountingDecoder> counting = std::make_shared<CountingDecoder>(fake, kCores);
};

class BoundedPeakCommandsTest : protected CountingDecoderHolder, public testing::WaveformFixture {
 protected:
  BoundedPeakCommandsTest() : WaveformFixture(counting) {}

  // Files whose every sample is their position, divided by 100.
  std::vector<std::string> numbered_files(size_t count) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < count; ++i) {
      const std::string key = "n" + std::to_string(i);
      fake->script(key, mono_audio(1000, 1000, [=](size_t) { return level(i); }));
      paths.push_back(files.write(key + ".mp3", key).string());
    }
    return paths;
  }
  // A different level for each position is what lets a swapped result be seen: file 3 holds 0.03
  // throughout.
  static float level(size_t i) { return static_cast<float>(i) / 100; }
  json stored_peaks(const std::string& id) {
    return json::parse(query("SELECT channel_peaks_json FROM simple_transcripts WHERE id = '" + id + "'")
                           .get<std::string>());
  }

  testing::AudioFixtures files;
};

TEST_F(BoundedPeakCommandsTest, NoMoreDecodesRunAtOnceThanThereAreCoresAndResultsKeepTheirOrder) {
  // With 4 cores this is 11 files, more than two per thread, so threads must take further files
  // after their first.
  const size_t n = 2 * kCores + 3;
  const auto paths = numbered_files(n);

  counting->expect(n);
  auto stitched = call("compute_stitched_waveform_peaks_for_mix_chunks",
                       {{"chunkFilePaths", paths}, {"channelIndex", 0}, {"binsPerChunk", 100}});
  ASSERT_TRUE(stitched.ok()) << stitched.error();
  ASSERT_EQ((*stitched)["max"].size(), 100 * n);
  // Each chunk fills 100 bins, so chunk i starts at 100 * i; chunk 2 is read at index 200 and must
  // show 0.02.
  for (size_t i = 0; i < n; ++i) EXPECT_EQ((*stitched)["max"][100 * i].get<float>(), level(i)) << "chunk " << i;

  insert_transcript("t1");
  // Resets the started count. Left at n from the first batch, it would let every decode pass
  // without waiting, and the second batch would show nothing about the cap.
  counting->expect(n);
  ASSERT_EQ(answer_text("compute_and_save_all_channel_peaks",
                        {{"transcriptId", "t1"}, {"channelPaths", paths}, {"maxBinsPerChannel", 100}}),
            "null");
  auto stored = stored_peaks("t1");
  ASSERT_EQ(stored.size(), n);
  for (size_t i = 0; i < n; ++i)
    EXPECT_EQ(stored[std::to_string(i)]["max"][0].get<float>(), level(i)) << "channel " << i;

  EXPECT_EQ(counting->most_at_once(), kCores) << "as many at once as there are cores, never more";
  // Two calls with at most kCores threads each. It is an upper bound because the system may reuse
  // the id of a thread that has ended.
  EXPECT_LE(counting->threads_seen(), 2 * kCores) << "threads of their own per call, one per core";
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// Bound with an executor, a channel-set call queued behind another one for
// its transcript holds no worker thread: with one worker, another command
// still answers while it waits.
TEST(DeferredChannelPeaks, AQueuedCallLeavesTheWorkerFree) {
  testing::TempHome home;
  boost::asio::thread_pool one_worker(1);
  auto table = command_table();
  CommandBinder binder(table);
  // The binding must go into `table` before the dispatcher takes it over by move. The executor
  // given here is the dispatcher's own single worker, so a call that waited on a thread would
  // block everything else.
  bind_waveform_commands(binder, ffmpeg_decoder(), one_worker.get_executor());
  Dispatcher dispatcher(std::move(table), one_worker);

  // The test itself takes the transcript's lock, so the command below is certain to queue.
  auto held = channel_peak_compute_mutex_for("queued-transcript")->acquire();
  std::promise<CommandResult> queued_answer;
  ASSERT_TRUE(dispatcher.dispatch(
      "compute_and_save_all_channel_peaks",
      json{{"transcriptId", "queued-transcript"}, {"channelPaths", {(home.root() / "none.mp3").string()}}},
      [&](CommandResult r) { queued_answer.set_value(std::move(r)); }));

  std::promise<CommandResult> other_answer;
  ASSERT_TRUE(dispatcher.dispatch("list_recipes", json::object(),
                                  [&](CommandResult r) { other_answer.set_value(std::move(r)); }));
  auto other = other_answer.get_future();
  // Were the worker held by the queued call, this would hang rather than fail.
  other.wait();  // answered although the channel call still waits for its lock
  auto queued = queued_answer.get_future();
  // A wait of zero seconds only polls: timeout means that no answer has been given yet.
  EXPECT_EQ(queued.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Giving up the lock grants it to the queued call, whose work then runs on the one worker.
  held.reset();
  EXPECT_TRUE(queued.get().ok()) << "no file decodes: nothing stored, and that is no failure";
}

}  // namespace
}  // namespace kiv
