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
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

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

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// RIFF files whose form type is "AVI " are video containers. A file that
// cannot be opened or is shorter than the header passes; the open that
// follows reports it.
bool is_riff_avi(const std::string& path) {
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) return false;
  char head[12];
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = ::read(file.fd(), head + got, sizeof head - got);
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

// One float per frame for the whole file, in fixed-size blocks: growing
// never copies what is already held, so a long file needs its four bytes per
// frame and no transient second copy. Blocks ask for huge pages: an hour of
// audio is 600 MB written once, and faulting it in 4 KiB pages costs more
// than decoding it.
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

  // Free room at the end, at least one value.
  float* tail(size_t& room) {
    if (blocks_.empty() || fill_ == kBlock) {
      void* block = std::aligned_alloc(kHugePage, kBlockBytes);
      if (!block) throw std::bad_alloc();
      ::madvise(block, kBlockBytes, MADV_HUGEPAGE);  // only a hint; 4 KiB pages still work
      blocks_.push_back(static_cast<float*>(block));
      fill_ = 0;
    }
    room = kBlock - fill_;
    return blocks_.back() + fill_;
  }
  void commit(size_t n) {
    fill_ += n;
    size_ += n;
  }
  size_t size() const { return size_; }

  // Calls `f(first, last)` on each contiguous piece of [start, end).
  template <typename F>
  void for_each_span(size_t start, size_t end, F&& f) const {
    while (start < end) {
      const float* block = blocks_[start / kBlock];
      size_t offset = start % kBlock;
      size_t n = std::min(end - start, kBlock - offset);
      f(block + offset, block + offset + n);
      start += n;
    }
  }

 private:
  std::vector<float*> blocks_;
  size_t fill_ = 0;
  size_t size_ = 0;
};

enum class Reading { Mix, Channel };

// Turns decoded packets into the signal: the mix averages the frame's
// samples, a channel picks one of them.
class SignalSink final : public SampleSink {
 public:
  SignalSink(Reading reading, int32_t channel, const std::atomic<bool>* stop,
             std::function<void(const AudioTrack&)> on_track)
      : reading_(reading), channel_(channel), stop_(stop), on_track_(std::move(on_track)) {}

  Result<void> begin(const AudioTrack& track) override {
    channels_ = static_cast<size_t>(std::max(track.channels, 1));
    if (reading_ == Reading::Channel && static_cast<size_t>(channel_) >= channels_)
      return err("Channel index " + std::to_string(channel_) + " out of range (" +
                 std::to_string(channels_) + " channels)");
    sample_rate_ = track.sample_rate;
    on_track_(track);
    return {};
  }

  void samples(const float* x, size_t count) override {
    const size_t c = channels_;
    if (count < c) return;
    size_t frames = count / c;  // a trailing incomplete frame is dropped
    while (frames > 0) {
      size_t room = 0;
      float* out = signal_.tail(room);
      const size_t n = std::min(room, frames);
      if (reading_ == Reading::Channel) {
        const float* from = x + channel_;
        for (size_t j = 0; j < n; ++j) out[j] = from[j * c];
      } else if (c == 1) {
        for (size_t j = 0; j < n; ++j) out[j] = 0.0f + x[j];
      } else {
        const float divisor = static_cast<float>(c);
        for (size_t j = 0; j < n; ++j) {
          float sum = 0.0f;
          for (size_t k = 0; k < c; ++k) sum += x[j * c + k];
          out[j] = sum / divisor;
        }
      }
      signal_.commit(n);
      x += n * c;
      frames -= n;
    }
  }

  bool keep_going() const override { return !stop_ || !stop_->load(std::memory_order_relaxed); }

  const Signal& signal() const { return signal_; }
  int sample_rate() const { return sample_rate_; }

 private:
  Reading reading_;
  int32_t channel_;
  const std::atomic<bool>* stop_;
  std::function<void(const AudioTrack&)> on_track_;
  size_t channels_ = 1;
  int sample_rate_ = 0;
  Signal signal_;
};

struct Reduced {
  WaveformPeaksDto peaks;
  size_t block_size;
};

// Bin i covers frames i*g .. (i+1)*g with g = floor(frames / bins), at least
// 1; frames past bins*g belong to no bin. Running values start at 1 (min) and
// -1 (max) and move only on a strictly smaller or larger sample, so NaN never
// enters; a bin without frames is 0/0.
Reduced reduce(const Signal& signal, int64_t bins, int sample_rate) {
  const size_t n = static_cast<size_t>(std::clamp<int64_t>(bins, 100, 40000));
  const size_t frames = signal.size();
  const size_t g = std::max<size_t>(frames / n, 1);
  Reduced out{{static_cast<int64_t>(n), static_cast<double>(frames) / sample_rate, {}, {}}, g};
  out.peaks.min.resize(n);
  out.peaks.max.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t start = i * g;
    const size_t end = std::min((i + 1) * g, frames);
    float lo = 0.0f, hi = 0.0f;
    if (start < end) {
      lo = 1.0f;
      hi = -1.0f;
      signal.for_each_span(start, end, [&](const float* p, const float* last) {
        for (; p < last; ++p) {
          if (*p < lo) lo = *p;
          if (*p > hi) hi = *p;
        }
      });
    }
    out.peaks.min[i] = lo;
    out.peaks.max[i] = hi;
  }
  return out;
}

// What differs between the mix and the channel computation.
struct Computation {
  Reading reading;
  const FailureTexts& texts;
  int32_t channel;  // as received
  int64_t bins;     // effective
};

Result<WaveformPeaksDto> compute_file_peaks(const std::string& path, const Computation& how,
                                            const AudioDecoder& decoder,
                                            const std::atomic<bool>* stop) {
  const auto start = Clock::now();
  const bool mix = how.reading == Reading::Mix;
  if (mix)
    spdlog::info("[kiv:waveform] mix_decode begin file={} bins_target={}", path, how.bins);
  else
    spdlog::info("[kiv:waveform] channel_decode begin file={} channel_index={} bins_target={}", path,
                 how.channel, how.bins);

  if (is_riff_avi(path)) return err(how.texts.avi);
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) return err(how.texts.open + os_error_text(errno));

  auto decode_start = start;
  SignalSink sink(how.reading, std::max(how.channel, 0), stop, [&](const AudioTrack& track) {
    if (mix)
      spdlog::info("[kiv:waveform] mix_decode track ready sample_rate_hz={} channels={} setup_ms={}",
                   track.sample_rate, track.channels, ms_since(start));
    else
      spdlog::info("[kiv:waveform] channel_decode track sample_rate_hz={} channels={} setup_ms={}",
                   track.sample_rate, track.channels, ms_since(start));
    decode_start = Clock::now();
  });
  if (auto failed = decoder.decode(file.fd(), extension_hint(path), sink))
    return err(failure_text(how.texts, *failed));
  if (sink.signal().size() == 0) return err(how.texts.no_samples);
  const int64_t decode_ms = ms_since(decode_start);

  const auto bin_start = Clock::now();
  Reduced reduced = reduce(sink.signal(), how.bins, sink.sample_rate());
  const int64_t bin_ms = ms_since(bin_start);
  const auto& peaks = reduced.peaks;
  if (mix) {
    spdlog::info(
        "[kiv:waveform] mix_decode done file={} samples={} duration_sec={:.2f} bins={} block_size={} "
        "decode_ms={} bin_ms={} total_ms={}",
        path, sink.signal().size(), peaks.duration, peaks.bins, reduced.block_size, decode_ms, bin_ms,
        ms_since(start));
  } else {
    spdlog::info(
        "[kiv:waveform] channel_decode done file={} channel_index={} samples={} duration_sec={:.2f} "
        "bins={} block_size={} decode_ms={} bin_ms={} total_ms={}",
        path, how.channel, sink.signal().size(), peaks.duration, peaks.bins, reduced.block_size,
        decode_ms, bin_ms, ms_since(start));
    spdlog::info("[kiv:audio] compute_waveform_peaks_for_channel OK file={} channel={} duration={:.1f} bins={}",
                 path, how.channel, peaks.duration, peaks.bins);
  }
  return std::move(reduced.peaks);
}

Result<WaveformPeaksDto> channel_peaks(const std::string& path, int32_t channel_index,
                                       std::optional<int64_t> bins, const AudioDecoder& decoder,
                                       const std::atomic<bool>* stop) {
  return compute_file_peaks(
      path, {Reading::Channel, kChannelTexts, channel_index, effective_bins(bins, 2000, 100, 20000)},
      decoder, stop);
}

// One thread per path, each computing one file's channel peaks. Every thread
// is joined before this object goes away; `stop` asks the unfinished ones to
// end early when their results are no longer wanted.
class FileThreads {
 public:
  struct Outcome {
    std::optional<Result<WaveformPeaksDto>> result;  // empty when the thread threw
  };

  FileThreads(const std::vector<std::string>& paths, int32_t channel_index, int64_t bins,
              const AudioDecoder& decoder)
      : outcomes_(paths.size()) {
    threads_.reserve(paths.size());
    try {
      for (size_t i = 0; i < paths.size(); ++i) {
        threads_.emplace_back([this, &paths, &decoder, i, channel_index, bins] {
          try {
            outcomes_[i].result = channel_peaks(paths[i], channel_index, bins, decoder, &stop_);
          } catch (...) {
            outcomes_[i].result.reset();
          }
        });
      }
    } catch (...) {
      stop_all();  // the system refused a thread: nothing of this set is wanted
      throw;
    }
  }
  ~FileThreads() { stop_all(); }
  FileThreads(const FileThreads&) = delete;
  FileThreads& operator=(const FileThreads&) = delete;

  // Waits for file i (in start order) and hands out its outcome.
  Outcome& join(size_t i) {
    threads_[i].join();
    return outcomes_[i];
  }
  void stop_all() {
    stop_.store(true, std::memory_order_relaxed);
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<Outcome> outcomes_;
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

std::string channel_peaks_json_text(const nlohmann::json& channel_peaks) { return channel_peaks.dump(); }

}  // namespace kiv
