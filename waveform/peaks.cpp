#include "waveform/peaks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/files.h"
#include "core/json_text.h"
#include "core/kiv_paths.h"

namespace kiv {

namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string os_error_text(int code) {
  return std::error_code(code, std::system_category()).message() + " (os error " +
         std::to_string(code) + ")";
}

// The error texts of one computation; the mix and the channel computations
// word the same failures differently.
struct FailureTexts {
  const char* avi;
  const char* open;
  const char* probe;
  const char* no_track;
  const char* no_channels;
  const char* decoder;
  const char* decode;
  const char* reset;
  const char* read;
  const char* no_samples;
};

constexpr FailureTexts kMixTexts{
    "AVI video files are not supported for waveform. Use WAV, MP3, M4A, or TRM, or extract audio first.",
    "Failed to open audio: ",
    "Failed to probe format: ",
    "No audio track with sample rate",
    "Unknown channels",
    "Failed to create decoder: ",
    "Decode error: ",
    "Decoder reset required",
    "Error reading packet: ",
    "No audio samples decoded"};

constexpr FailureTexts kChannelTexts{"AVI not supported for per-channel waveform",
                                     "Failed to open: ",
                                     "Probe failed: ",
                                     "No audio track",
                                     "No channels",
                                     "Decoder: ",
                                     "Decode: ",
                                     "Decoder reset",
                                     "Read error: ",
                                     "No samples"};

std::string failure_text(const FailureTexts& texts, const DecodeFailure& failure) {
  switch (failure.fault) {
    case DecodeFault::Probe: return texts.probe + failure.message;
    case DecodeFault::NoTrack: return texts.no_track;
    case DecodeFault::NoChannels: return texts.no_channels;
    case DecodeFault::Decoder: return texts.decoder + failure.message;
    case DecodeFault::Decode: return texts.decode + failure.message;
    case DecodeFault::Reset: return texts.reset;
    case DecodeFault::Read: return texts.read + failure.message;
    case DecodeFault::Sink: return failure.message;
    case DecodeFault::Stopped: return "Peak computation stopped";
  }
  return failure.message;
}

// RIFF files whose form type is "AVI " are video containers. A file that
// cannot be opened or is shorter than the header passes; the open that
// follows reports it.
bool is_riff_avi(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  char head[12];
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = ::read(file.get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0;
}

// The text after the last dot of the file name, when it is UTF-8.
std::string extension_hint(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return is_valid_utf8(ext) ? ext : std::string();
}

// Running extremes as the bins define them: they start at 1 (min) and -1
// (max) and move only on a strictly smaller or larger sample, so NaN never
// enters and of two equal values the earlier stays.
struct Extremes {
  float lo = 1.0f;
  float hi = -1.0f;

  void take(float v) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  // Folding a stretch's own extremes in gives what folding its samples one
  // by one would have given.
  void take(const Extremes& later) {
    if (later.lo < lo) lo = later.lo;
    if (later.hi > hi) hi = later.hi;
  }
};

typedef float Lanes __attribute__((vector_size(16)));

// The extremes of v[0..n) from the starting values, eight samples at a time.
// Lanes only ever hold real numbers, so their minimum is the scalar one except
// for the sign of a zero; a stretch whose result is zero is redone in order.
Extremes extremes_of(const float* v, size_t n) {
  Lanes lo0 = {1, 1, 1, 1}, lo1 = lo0, hi0 = {-1, -1, -1, -1}, hi1 = hi0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Lanes a, b;
    std::memcpy(&a, v + i, sizeof a);
    std::memcpy(&b, v + i + 4, sizeof b);
    lo0 = a < lo0 ? a : lo0;
    lo1 = b < lo1 ? b : lo1;
    hi0 = a > hi0 ? a : hi0;
    hi1 = b > hi1 ? b : hi1;
  }
  Extremes out;
  for (int k = 0; k < 4; ++k) out.take(Extremes{lo0[k], hi0[k]}), out.take(Extremes{lo1[k], hi1[k]});
  for (; i < n; ++i) out.take(v[i]);
  if (out.lo == 0.0f || out.hi == 0.0f) {
    out = Extremes{};
    for (i = 0; i < n; ++i) out.take(v[i]);
  }
  return out;
}

// The bins of one block size g, filled as frames arrive: bin i takes frames
// i*g .. (i+1)*g; frames past bins*g belong to no bin; a bin no frame reached
// stays 0/0.
class BinRun {
 public:
  BinRun(size_t g, size_t bins) : g_(g), min_(bins, 0.0f), max_(bins, 0.0f) {}

  size_t block_size() const { return g_; }
  // Frames until the current bin is complete; 0 once every bin is.
  size_t room() const { return bin_ < min_.size() ? g_ - filled_ : 0; }
  // A stretch of at most room() frames.
  void take(const Extremes& stretch, size_t frames) {
    current_.take(stretch);
    filled_ += frames;
    if (filled_ == g_) {
      min_[bin_] = current_.lo;
      max_[bin_] = current_.hi;
      ++bin_;
      filled_ = 0;
      current_ = Extremes{};
    }
  }
  std::vector<float>& min() { return min_; }
  std::vector<float>& max() { return max_; }

 private:
  size_t g_;
  size_t bin_ = 0;
  size_t filled_ = 0;
  Extremes current_;
  std::vector<float> min_, max_;
};

size_t block_size_for(size_t frames, size_t bins) { return std::max<size_t>(frames / bins, 1); }

// Bins for every block size that a length within a few MP3 frames of the
// container's declared one would give, all filled in the same pass; the
// decoded length picks one at the end. Memory stays a few bins per block size
// whatever the file's length.
class StreamingBins {
 public:
  StreamingBins(size_t bins, int64_t declared_frames) {
    const size_t declared = static_cast<size_t>(declared_frames);
    const size_t first = block_size_for(declared > kSlack ? declared - kSlack : 0, bins);
    const size_t last = block_size_for(declared + kSlack, bins);
    for (size_t g = first; g <= last; ++g) runs_.emplace_back(g, bins);
  }

  void take(const float* v, size_t n) {
    size_t at = 0;
    while (at < n) {
      size_t step = 0;
      for (const auto& run : runs_)
        if (run.room() > 0) step = step ? std::min(step, run.room()) : run.room();
      if (step == 0) return;  // every run is full: the rest belongs to no bin
      step = std::min(step, n - at);
      const Extremes stretch = extremes_of(v + at, step);
      for (auto& run : runs_)
        if (run.room() > 0) run.take(stretch, step);
      at += step;
    }
  }

  // The run of block size g, or nullptr when it was not among those tried.
  BinRun* run_for(size_t g) {
    for (auto& run : runs_)
      if (run.block_size() == g) return &run;
    return nullptr;
  }

 private:
  // An MP3's declared length counts its encoder delay and padding (1105 to
  // 2257 frames); other containers declare theirs exactly.
  static constexpr size_t kSlack = 4 * 1152;
  std::vector<BinRun> runs_;
};

// One float per frame for the whole file, in fixed-size blocks, for files
// whose length is not known in advance. Growing never copies what is held,
// and blocks ask for huge pages: faulting in hundreds of megabytes in 4 KiB
// pages costs more than decoding them.
class Signal {
 public:
  static constexpr size_t kBlockBytes = size_t(8) << 20;
  static constexpr size_t kBlock = kBlockBytes / sizeof(float);
  static constexpr size_t kHugePage = size_t(2) << 20;

  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() {
    for (float* block : blocks_) std::free(block);
  }

  void take(const float* v, size_t n) {
    while (n > 0) {
      if (blocks_.empty() || fill_ == kBlock) {
        void* block = std::aligned_alloc(kHugePage, kBlockBytes);
        if (!block) throw std::bad_alloc();
        ::madvise(block, kBlockBytes, MADV_HUGEPAGE);  // only a hint; small pages work too
        blocks_.push_back(static_cast<float*>(block));
        fill_ = 0;
      }
      const size_t step = std::min(n, kBlock - fill_);
      std::memcpy(blocks_.back() + fill_, v, step * sizeof(float));
      fill_ += step;
      v += step;
      n -= step;
    }
  }

  // The bins of block size g over the held frames.
  void reduce_into(BinRun& run) const {
    for (size_t b = 0; b < blocks_.size() && run.room() > 0; ++b) {
      const size_t n = b + 1 < blocks_.size() ? kBlock : fill_;
      for (size_t at = 0; at < n && run.room() > 0;) {
        const size_t step = std::min(run.room(), n - at);
        run.take(extremes_of(blocks_[b] + at, step), step);
        at += step;
      }
    }
  }

 private:
  std::vector<float*> blocks_;
  size_t fill_ = 0;
};

enum class Reading { Mix, Channel };

// Turns decoded packets into one value per frame (the mix: the frame's
// samples added in channel order from 0, in single precision, divided by the
// channel count; a channel: its own sample) and bins them: while decoding
// when the container declares a length, otherwise after holding them all.
class PeakSink final : public SampleSink {
 public:
  PeakSink(Reading reading, int32_t channel, size_t bins, bool hold_signal, const std::atomic<bool>* stop,
           std::function<void(const AudioTrack&)> on_track)
      : reading_(reading), channel_(channel), bins_(bins), hold_signal_(hold_signal), stop_(stop),
        on_track_(std::move(on_track)) {}

  Result<void> begin(const AudioTrack& track) override {
    channels_ = static_cast<size_t>(std::max(track.channels, 1));
    if (reading_ == Reading::Channel && static_cast<size_t>(channel_) >= channels_)
      return err("Channel index " + std::to_string(channel_) + " out of range (" + std::to_string(channels_) +
                 " channels)");
    sample_rate_ = track.sample_rate;
    if (!hold_signal_ && track.declared_frames > 0) streaming_.emplace(bins_, track.declared_frames);
    on_track_(track);
    return {};
  }

  void samples(const float* const* planes, size_t frames) override {
    const float* values = planes[reading_ == Reading::Channel ? channel_ : 0];
    if (reading_ == Reading::Mix) {
      mix_.assign(frames, 0.0f);
      for (size_t k = 0; k < channels_; ++k)
        for (size_t j = 0; j < frames; ++j) mix_[j] += planes[k][j];
      const float divisor = static_cast<float>(channels_);
      for (size_t j = 0; j < frames; ++j) mix_[j] /= divisor;
      values = mix_.data();
    }
    if (streaming_) streaming_->take(values, frames);
    else signal_.take(values, frames);
    frames_ += frames;
  }

  bool keep_going() const override { return !stop_ || !stop_->load(std::memory_order_relaxed); }

  size_t frames() const { return frames_; }
  int sample_rate() const { return sample_rate_; }

  // The peaks, or nullopt when the container's declared length was too far
  // from the decoded one for any block size tried: decode again holding the
  // signal.
  std::optional<WaveformPeaksDto> peaks() {
    const size_t g = block_size_for(frames_, bins_);
    WaveformPeaksDto out{static_cast<int64_t>(bins_), static_cast<double>(frames_) / sample_rate_, {}, {}};
    std::optional<BinRun> held;
    BinRun* run = nullptr;
    if (streaming_) {
      run = streaming_->run_for(g);
      if (!run) return std::nullopt;
    } else {
      run = &held.emplace(g, bins_);
      signal_.reduce_into(*run);
    }
    out.min = std::move(run->min());
    out.max = std::move(run->max());
    return out;
  }

 private:
  Reading reading_;
  int32_t channel_;
  size_t bins_;
  bool hold_signal_;
  const std::atomic<bool>* stop_;
  std::function<void(const AudioTrack&)> on_track_;
  size_t channels_ = 1;
  int sample_rate_ = 0;
  size_t frames_ = 0;
  std::vector<float> mix_;
  std::optional<StreamingBins> streaming_;
  Signal signal_;
};

// What differs between the mix and the channel computation.
struct Computation {
  Reading reading;
  const FailureTexts& texts;
  int32_t channel;  // as received
  int64_t bins;     // effective
};

Result<WaveformPeaksDto> compute_file_peaks(const std::string& path, const Computation& how,
                                            const AudioDecoder& decoder, const std::atomic<bool>* stop) {
  const auto start = Clock::now();
  const bool mix = how.reading == Reading::Mix;
  if (mix)
    spdlog::info("[kiv:waveform] mix_decode begin file={} bins_target={}", path, how.bins);
  else
    spdlog::info("[kiv:waveform] channel_decode begin file={} channel_index={} bins_target={}", path,
                 how.channel, how.bins);

  // Opening a FIFO would wait for a writer and a device never ends.
  std::string_view open_failure = how.texts.open;
  open_failure.remove_suffix(2);  // ": "
  if (auto readable = require_file_or_folder(open_failure, path); !readable) return Error{readable.error()};
  if (is_riff_avi(path)) return err(how.texts.avi);
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return err(how.texts.open + os_error_text(errno));

  // The bins already hold the strictest limit; the reduction's own ceiling
  // of 40000 never binds.
  const size_t bins = static_cast<size_t>(std::clamp<int64_t>(how.bins, 100, 40000));
  const int32_t channel = std::max(how.channel, 0);
  auto decode_start = start;
  PeakSink sink(how.reading, channel, bins, false, stop, [&](const AudioTrack& track) {
    if (mix)
      spdlog::info("[kiv:waveform] mix_decode track ready sample_rate_hz={} channels={} setup_ms={}",
                   track.sample_rate, track.channels, ms_since(start));
    else
      spdlog::info("[kiv:waveform] channel_decode track sample_rate_hz={} channels={} setup_ms={}",
                   track.sample_rate, track.channels, ms_since(start));
    decode_start = Clock::now();
  });
  const std::string hint = extension_hint(path);
  if (auto failed = decoder.decode(file.get(), hint, sink)) return err(failure_text(how.texts, *failed));
  if (sink.frames() == 0) return err(how.texts.no_samples);

  int64_t decode_ms = ms_since(decode_start);
  auto bin_start = Clock::now();
  std::optional<WaveformPeaksDto> peaks = sink.peaks();
  if (!peaks) {
    // The declared length was off by more than a few blocks: rare, and it
    // only costs a second decode that holds the signal.
    const auto again = Clock::now();
    PeakSink holding(how.reading, channel, bins, true, stop, [](const AudioTrack&) {});
    if (::lseek(file.get(), 0, SEEK_SET) < 0) return err(how.texts.open + os_error_text(errno));
    if (auto failed = decoder.decode(file.get(), hint, holding)) return err(failure_text(how.texts, *failed));
    decode_ms += ms_since(again);
    bin_start = Clock::now();
    peaks = holding.peaks();
  }
  const int64_t bin_ms = ms_since(bin_start);
  const size_t frames = sink.frames();
  const size_t g = block_size_for(frames, bins);
  if (mix) {
    spdlog::info(
        "[kiv:waveform] mix_decode done file={} samples={} duration_sec={:.2f} bins={} block_size={} "
        "decode_ms={} bin_ms={} total_ms={}",
        path, frames, peaks->duration, peaks->bins, g, decode_ms, bin_ms, ms_since(start));
  } else {
    spdlog::info(
        "[kiv:waveform] channel_decode done file={} channel_index={} samples={} duration_sec={:.2f} "
        "bins={} block_size={} decode_ms={} bin_ms={} total_ms={}",
        path, how.channel, frames, peaks->duration, peaks->bins, g, decode_ms, bin_ms, ms_since(start));
    spdlog::info("[kiv:audio] compute_waveform_peaks_for_channel OK file={} channel={} duration={:.1f} bins={}",
                 path, how.channel, peaks->duration, peaks->bins);
  }
  return std::move(*peaks);
}

Result<WaveformPeaksDto> channel_peaks(const std::string& path, int32_t channel_index,
                                       std::optional<int64_t> bins, const AudioDecoder& decoder,
                                       const std::atomic<bool>* stop) {
  return compute_file_peaks(
      path, {Reading::Channel, kChannelTexts, channel_index, effective_bins(bins, 2000, 100, 20000)},
      decoder, stop);
}

// The channel peaks of a list of files, decoded by at most as many threads
// as there are cores, each taking the next file not yet started. Every
// thread is joined before this object goes away; `stop` asks the unfinished
// decodes to end early, and files not yet started to be left, when their
// results are no longer wanted.
class FileThreads {
 public:
  struct Outcome {
    std::optional<Result<WaveformPeaksDto>> result;  // empty when the decode threw
  };

  FileThreads(const std::vector<std::string>& paths, int32_t channel_index, int64_t bins,
              const AudioDecoder& decoder)
      : outcomes_(paths.size()), finished_(paths.size(), false) {
    const size_t count = std::min<size_t>(paths.size(), std::max(1u, std::thread::hardware_concurrency()));
    threads_.reserve(count);
    try {
      for (size_t t = 0; t < count; ++t)
        threads_.emplace_back([this, &paths, &decoder, channel_index, bins] {
          for (size_t i; !stop_.load(std::memory_order_relaxed) && (i = next_.fetch_add(1)) < paths.size();) {
            Outcome outcome;
            try {
              outcome.result = channel_peaks(paths[i], channel_index, bins, decoder, &stop_);
            } catch (...) {
              outcome.result.reset();
            }
            std::lock_guard<std::mutex> hold(mutex_);
            outcomes_[i] = std::move(outcome);
            finished_[i] = true;
            changed_.notify_all();
          }
        });
    } catch (...) {
      stop_all();  // the system refused a thread: nothing of this set is wanted
      throw;
    }
  }
  ~FileThreads() { stop_all(); }
  FileThreads(const FileThreads&) = delete;
  FileThreads& operator=(const FileThreads&) = delete;

  // Waits for file i and hands out its outcome.
  Outcome& join(size_t i) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return finished_[i]; });
    return outcomes_[i];
  }
  void stop_all() {
    stop_.store(true, std::memory_order_relaxed);
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
  std::vector<bool> finished_;
  std::vector<std::thread> threads_;
};

}  // namespace

int64_t effective_bins(std::optional<int64_t> requested, int64_t fallback, int64_t lo, int64_t hi) {
  return requested ? std::clamp(*requested, lo, hi) : fallback;
}

Result<WaveformPeaksDto> decode_waveform_dto_from_path_sync(const std::string& path,
                                                             std::optional<int64_t> bins,
                                                             const AudioDecoder& decoder) {
  return compute_file_peaks(path, {Reading::Mix, kMixTexts, 0, effective_bins(bins, 4000, 100, 20000)},
                            decoder, nullptr);
}

Result<WaveformPeaksDto> compute_waveform_peaks_for_channel_sync(const std::string& path,
                                                                 int32_t channel_index,
                                                                 std::optional<int64_t> bins,
                                                                 const AudioDecoder& decoder) {
  return channel_peaks(path, channel_index, bins, decoder, nullptr);
}

nlohmann::json decode_all_channel_peaks_parallel(const std::vector<std::string>& paths,
                                                 int64_t bins_per_channel,
                                                 const AudioDecoder& decoder) {
  const auto start = Clock::now();
  spdlog::info("[kiv:waveform] all_channel_peaks begin paths_len={} bins_per_channel={}", paths.size(),
               bins_per_channel);
  nlohmann::json out = nlohmann::json::object();
  FileThreads threads(paths, 0, bins_per_channel, decoder);
  for (size_t i = 0; i < paths.size(); ++i) {
    auto& outcome = threads.join(i);
    if (!outcome.result) {
      spdlog::warn("[kiv:audio] channel peak decode thread panicked – skipping one path");
      continue;
    }
    if (!*outcome.result) {
      spdlog::warn("[kiv:audio] Channel {} peaks failed: {} – skipping", i, outcome.result->error());
      continue;
    }
    const WaveformPeaksDto& peaks = **outcome.result;
    // Widened to double: the stored text keeps every digit of each float.
    out[std::to_string(i)] = {{"bins", peaks.bins},
                              {"duration", peaks.duration},
                              {"max", std::vector<double>(peaks.max.begin(), peaks.max.end())},
                              {"min", std::vector<double>(peaks.min.begin(), peaks.min.end())}};
  }
  spdlog::info("[kiv:waveform] all_channel_peaks done paths_len={} json_keys={} total_ms={}", paths.size(),
               out.size(), ms_since(start));
  return out;
}

Result<WaveformPeaksDto> compute_stitched_mix_chunk_peaks_sync(const std::vector<std::string>& chunk_paths,
                                                               int32_t channel_index,
                                                               int64_t bins_per_chunk,
                                                               const AudioDecoder& decoder) {
  if (chunk_paths.empty()) return err("No mix chunk paths");
  const auto start = Clock::now();
  spdlog::info("[kiv:waveform] stitched_mix_chunks begin chunks={} bins_per_chunk={} channel_index={}",
               chunk_paths.size(), bins_per_chunk, channel_index);

  std::vector<WaveformPeaksDto> chunks;
  chunks.reserve(chunk_paths.size());
  {
    FileThreads threads(chunk_paths, channel_index, bins_per_chunk, decoder);
    for (size_t i = 0; i < chunk_paths.size(); ++i) {
      auto& outcome = threads.join(i);
      // On failure the other chunks are stopped and joined as `threads` goes.
      if (!outcome.result) return err("mix chunk peak decode thread panicked");
      if (!*outcome.result) return Error{outcome.result->error()};
      chunks.push_back(std::move(**outcome.result));
    }
  }
  const int64_t join_ms = ms_since(start);

  const auto concat_start = Clock::now();
  WaveformPeaksDto joined;
  for (auto& chunk : chunks) {
    joined.min.insert(joined.min.end(), chunk.min.begin(), chunk.min.end());
    joined.max.insert(joined.max.end(), chunk.max.begin(), chunk.max.end());
    joined.duration += chunk.duration;
  }
  joined.bins = static_cast<int64_t>(joined.min.size());
  if (joined.bins == 0) return err("No peaks decoded from mix chunks");
  spdlog::info(
      "[kiv:waveform] stitched_mix_chunks done chunks={} bins_out={} duration_sec={:.2f} "
      "join_decode_ms={} stitch_concat_ms={} total_ms={}",
      chunk_paths.size(), joined.bins, joined.duration, join_ms, ms_since(concat_start), ms_since(start));
  return joined;
}

// Each number in the shortest digits that read back to the same double.
std::string channel_peaks_json_text(const nlohmann::json& channel_peaks) { return to_json_text(channel_peaks); }

}  // namespace kiv
