/*
 * Connects the waveform computations to named commands and stores the peaks of a transcript's
 * separate channels. Channel peaks are computed under a lock per transcript, either blocking the
 * caller or queued on an executor, and both ways end in the same decode-and-store step. Exceptions
 * from the computations become error results with a prefix that tells which step failed. Commands
 * answer with a value, with null when there is nothing to return, or with an error.
 */
#include "waveform/peak_commands.h"

#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>

#include <chrono>
#include <exception>

#include "store/transcript_updates.h"
#include "waveform/peaks.h"
#include "waveform/peaks_table.h"
#include "waveform/transcript_lock.h"

namespace kiv {

namespace {

using Clock = std::chrono::steady_clock;

// Rethrowing is how the exception behind the pointer can be inspected, so the pointer must not be
// null. The message is copied into the returned string before the exception goes away. Anything
// not derived from std::exception gets the fixed text.
std::string what_of(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs a computation that may throw (a thread the system refused, a fault in
// the decoder) and turns a throw into `prefix` and its description.
template <typename T, typename F>
Result<T> guarded(const char* prefix, F&& body) {
  // An error that the body returns passes through unchanged; only a throw gets the prefix. The
  // body runs before this function returns, which is why callers can capture their locals by
  // reference.
  try {
    return body();
  } catch (...) {
    return err(prefix + what_of(std::current_exception()));
  }
}

// Both entry points call this before they ask for the lock, so the line marks when the request
// came in, not when decoding began.
void log_request(const std::string& transcript_id, size_t paths) {
  spdlog::info("[kiv:audio] compute_and_save_all_channel_peaks transcript_id={} paths_len={}", transcript_id,
               paths);
}

// The part that runs under the lock: decode every file, store the JSON.
Result<void> decode_and_store(const std::string& transcript_id, const std::vector<std::string>& paths,
                              std::optional<int64_t> bins, const AudioDecoder& decoder) {
  const int64_t per_channel = effective_bins(bins, 1500, 100, 5000);
  // The clock starts once the lock is held and is read after the store, so the logged time covers
  // decoding and saving but not the wait in the queue.
  const auto start = Clock::now();
  // The bool separates a store from a run in which no file decoded. Neither is an error.
  auto stored = guarded<bool>("channel peaks spawn_blocking panicked: ", [&]() -> Result<bool> {
    auto peaks = decode_all_channel_peaks_parallel(paths, per_channel, decoder);
    // No file decoded: channel peaks stored earlier stay as they are.
    if (peaks.empty()) return false;
    // A failed update keeps its own message, without the panic prefix, because it is returned and
    // not thrown.
    auto updated = update_transcript_channel_peaks(transcript_id, channel_peaks_json_text(peaks));
    if (!updated) return Error{updated.error()};
    return true;
  });
  // Tests the result, not the bool inside it, so a run that decoded nothing still counts as
  // success.
  if (!stored) return Error{stored.error()};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  spdlog::info("[kiv:waveform] compute_and_save_all_channel_peaks transcript_id={} blocking_decode_save_ms={}",
               transcript_id, ms);
  spdlog::info("[kiv:audio] compute_and_save_all_channel_peaks saved transcript_id={}", transcript_id);
  return {};
}

// A computation with no value of its own answers with JSON null on success.
CommandResult null_or_error(const Result<void>& done) {
  if (!done) return Error{done.error()};
  return Value(nullptr);
}

CommandResult peaks_or_error(const Result<WaveformPeaksDto>& peaks) {
  if (!peaks) return Error{peaks.error()};
  return to_value(*peaks);
}

}  // namespace

// Blocks the calling thread for the wait and for the whole decode. An empty path list succeeds at
// once, without taking the lock or touching the stored peaks.
Result<void> compute_and_save_all_channel_peaks_with_lock(const std::string& transcript_id,
                                                          const std::vector<std::string>& channel_paths,
                                                          std::optional<int64_t> bins_per_channel,
                                                          const AudioDecoder& decoder) {
  if (channel_paths.empty()) return {};
  log_request(transcript_id, channel_paths.size());
  // The guard lives until the return, so decoding and storing form one unit: a second request for
  // the same transcript starts its decode only after the first has stored its result.
  FifoLock::Guard held = channel_peak_compute_mutex_for(transcript_id)->acquire();
  return decode_and_store(transcript_id, channel_paths, bins_per_channel, decoder);
}

// Takes its arguments by value because the work outlives the call. They move first into the lock
// handler and then into the posted task, and the shared pointer keeps the decoder alive until the
// task is finished.
void async_compute_and_save_all_channel_peaks_with_lock(std::string transcript_id,
                                                        std::vector<std::string> channel_paths,
                                                        std::optional<int64_t> bins_per_channel,
                                                        boost::asio::any_io_executor executor,
                                                        std::function<void(Result<void>)> done,
                                                        std::shared_ptr<const AudioDecoder> decoder) {
  if (channel_paths.empty()) {
    // Even with nothing to do, the callback is posted and not called here, so a caller never sees
    // it run before this function returns.
    boost::asio::post(executor, [done = std::move(done)] { done({}); });
    return;
  }
  log_request(transcript_id, channel_paths.size());
  auto lock = channel_peak_compute_mutex_for(transcript_id);
  // The handler is mutable so that the captured paths, callback and decoder can be moved on into
  // the task. The guard moves along with them, which keeps the lock held between the grant and the
  // end of the decode.
  lock->async_acquire([executor, transcript_id = std::move(transcript_id),
                       paths = std::move(channel_paths), bins_per_channel, done = std::move(done),
                       decoder = std::move(decoder)](FifoLock::Guard guard) mutable {
    // Runs on whichever thread granted the lock; the decode goes elsewhere.
    boost::asio::post(executor, [guard = std::move(guard), transcript_id = std::move(transcript_id),
                                 paths = std::move(paths), bins_per_channel, done = std::move(done),
                                 decoder = std::move(decoder)]() mutable {
      // A throw while decoding or storing comes back as an error in the outcome, so the lines
      // below still run and the caller gets its answer.
      auto outcome = decode_and_store(transcript_id, paths, bins_per_channel, *decoder);
      // Releases the lock before the callback, so a slow callback, or one that asks for the same
      // transcript again, does not hold up the next computation in the queue.
      guard.reset();
      done(std::move(outcome));
    });
  });
}

// The computing commands capture their own copy of the decoder pointer, so the decoder lives as
// long as they stay bound. The executor decides how the channel command is bound: deferred when
// there is one, blocking otherwise.
void bind_waveform_commands(CommandBinder& binder, std::shared_ptr<const AudioDecoder> decoder,
                            std::optional<boost::asio::any_io_executor> executor) {
  binder.bind("get_waveform_peaks", [](const Args& a) -> CommandResult {
    auto peaks = get_waveform_peaks(a.str("transcriptId"));
    if (!peaks) return Error{peaks.error()};
    // There are two layers to unwrap: the result says whether the lookup worked, the optional
    // inside it whether peaks are stored. A transcript without peaks answers null, not an error.
    return *peaks ? to_value(**peaks) : Value(nullptr);
  });
  binder.bind("save_waveform_peaks", [](const Args& a) {
    return null_or_error(save_waveform_peaks(a.str("transcriptId"), a.integer("bins"), a.number("duration"),
                                             a.str("peaksMin"), a.str("peaksMax")));
  });
  binder.bind("compute_waveform_peaks_for_channel", [decoder](const Args& a) {
    return peaks_or_error(guarded<WaveformPeaksDto>("waveform blocking task panicked: ", [&] {
      return compute_waveform_peaks_for_channel_sync(a.str("filePath"), a.int32("channelIndex"),
                                                     a.opt_integer("maxBins"), *decoder);
    }));
  });
  binder.bind("compute_stitched_waveform_peaks_for_mix_chunks", [decoder](const Args& a) {
    // The bin count is settled once, outside the guarded body, and applies to each chunk, not to
    // the stitched whole.
    const int64_t bins = effective_bins(a.opt_integer("binsPerChunk"), 500, 100, 20000);
    return peaks_or_error(guarded<WaveformPeaksDto>("stitched peaks join error: ", [&] {
      return compute_stitched_mix_chunk_peaks_sync(a.strings("chunkFilePaths"), a.int32("channelIndex"), bins,
                                                   *decoder);
    }));
  });
  if (executor) {
    // A call queued behind another computation for its transcript holds no
    // worker thread while it waits.
    binder.bind_deferred("compute_and_save_all_channel_peaks", [decoder, executor](const Args& a, Reply reply) {
      // The arguments are read here, before the command returns, and handed over as values. Only
      // the reply is copied into the callback, which answers later from the executor.
      async_compute_and_save_all_channel_peaks_with_lock(
          a.str("transcriptId"), a.strings("channelPaths"), a.opt_integer("maxBinsPerChannel"), *executor,
          [reply](Result<void> outcome) { reply(null_or_error(outcome)); }, decoder);
    });
    // Leaves before the blocking version below, so the command name is bound just once.
    return;
  }
  // Without an executor, the thread that runs the command waits for the lock and does the decoding
  // itself.
  binder.bind("compute_and_save_all_channel_peaks", [decoder](const Args& a) {
    return null_or_error(compute_and_save_all_channel_peaks_with_lock(
        a.str("transcriptId"), a.strings("channelPaths"), a.opt_integer("maxBinsPerChannel"), *decoder));
  });
}

}  // namespace kiv
