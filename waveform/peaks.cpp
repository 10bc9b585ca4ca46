#include "waveform/peaks.h"

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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
#include "core/text.h"
#include "waveform/peak_bins.h"

namespace kiv {

namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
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

// An MP3's declared length counts its encoder delay and padding (1105 to
// 2257 frames); other containers declare theirs exactly, and a length
// counted from the packets is exact unless a frame fails to decode whole.
constexpr size_t kLengthSlack = 4 * 1152;

enum class Reading { Mix, Channel };

// Turns decoded packets into one value per frame (the mix: the frame's
// samples added in channel order from 0, in single precision, divided by the
// channel count; a channel: its own sample) and bins them as they arrive,
// by the length the track declares or one already decoded. A track of
// unknown length is only counted, for a decode that then knows it.
class PeakSink final : public SampleSink {
 public:
  // `decoded_frames`: the length an earlier decode of the same file came to,
  // exact; nullopt to go by the track's declared length.
  PeakSink(Reading reading, int32_t channel, size_t bins, std::optional<size_t> decoded_frames,
           const std::atomic<bool>* stop, std::function<void(const AudioTrack&)> on_track)
      : reading_(reading), channel_(channel), bins_(bins), decoded_frames_(decoded_frames), stop_(stop),
        on_track_(std::move(on_track)) {}

  Result<void> begin(const AudioTrack& track) override {
    channels_ = static_cast<size_t>(std::max(track.channels, 1));
    if (reading_ == Reading::Channel && static_cast<size_t>(channel_) >= channels_)
      return err("Channel index " + std::to_string(channel_) + " out of range (" + std::to_string(channels_) +
                 " channels)");
    sample_rate_ = track.sample_rate;
    if (decoded_frames_) bins_around_.emplace(bins_, *decoded_frames_, 0);
    else if (track.declared_frames > 0)
      bins_around_.emplace(bins_, static_cast<size_t>(track.declared_frames), kLengthSlack);
    on_track_(track);
    return {};
  }

  void samples(const float* const* planes, size_t frames) override {
    frames_ += frames;
    if (!bins_around_) return;
    const float* values = planes[reading_ == Reading::Channel ? channel_ : 0];
    if (reading_ == Reading::Mix) {
      mix_.assign(frames, 0.0f);
      for (size_t k = 0; k < channels_; ++k)
        for (size_t j = 0; j < frames; ++j) mix_[j] += planes[k][j];
      const float divisor = static_cast<float>(channels_);
      for (size_t j = 0; j < frames; ++j) mix_[j] /= divisor;
      values = mix_.data();
    }
    bins_around_->take(values, frames);
  }

  bool keep_going() const override { return !stop_ || !stop_->load(std::memory_order_relaxed); }

  size_t frames() const { return frames_; }

  // The peaks, or nullopt when the length was unknown or too far from the
  // decoded one for any block size filled: decode again knowing it.
  std::optional<WaveformPeaksDto> peaks() {
    PeakBins* run = bins_around_ ? bins_around_->for_length(frames_) : nullptr;
    if (!run) return std::nullopt;
    return WaveformPeaksDto{static_cast<int64_t>(bins_), static_cast<double>(frames_) / sample_rate_,
                            std::move(run->min()), std::move(run->max())};
  }

 private:
  Reading reading_;
  int32_t channel_;
  size_t bins_;
  std::optional<size_t> decoded_frames_;
  const std::atomic<bool>* stop_;
  std::function<void(const AudioTrack&)> on_track_;
  size_t channels_ = 1;
  int sample_rate_ = 0;
  size_t frames_ = 0;
  std::vector<float> mix_;
  std::optional<PeakBinsAround> bins_around_;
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
  PeakSink sink(how.reading, channel, bins, std::nullopt, stop, [&](const AudioTrack& track) {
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
    // The length was unknown or off by more than a few blocks: rare, since
    // the decoder counts the packets of a file that declares none, and it
    // costs a second decode, binning by the length the first one found.
    const auto again = Clock::now();
    PeakSink knowing(how.reading, channel, bins, sink.frames(), stop, [](const AudioTrack&) {});
    if (::lseek(file.get(), 0, SEEK_SET) < 0) return err(how.texts.open + os_error_text(errno));
    if (auto failed = decoder.decode(file.get(), hint, knowing)) return err(failure_text(how.texts, *failed));
    decode_ms += ms_since(again);
    bin_start = Clock::now();
    // Decoding is deterministic: another length means the file changed.
    if (knowing.frames() == sink.frames()) peaks = knowing.peaks();
    if (!peaks) return err(how.texts.read + std::string("the file changed while it was read"));
  }
  const int64_t bin_ms = ms_since(bin_start);
  const size_t frames = sink.frames();
  const size_t g = peak_block_size(frames, bins);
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
