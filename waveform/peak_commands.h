#pragma once
// The peak commands of the page (cache read and write, one channel, stitched
// chunks, a transcript's channel set) and the locked channel-set operation
// that the channel peaks job uses as well.

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "core/result.h"
#include "waveform/decoder.h"

namespace kiv {

// Computes the channel peaks JSON of a transcript's channel files (bins per
// channel: absent 1500, otherwise 100..5000) and stores it on the transcript,
// under the transcript's channel-peaks lock: a second call for the same
// transcript waits for the first to store, then computes again. An empty list
// returns at once; a set where no file decodes stores nothing and succeeds.
// Waits for the lock on the calling thread.
Result<void> compute_and_save_all_channel_peaks_with_lock(
    const std::string& transcript_id, const std::vector<std::string>& channel_paths,
    std::optional<int64_t> bins_per_channel, const AudioDecoder& decoder = *ffmpeg_decoder());

// The same without occupying a thread while queued for the lock: returns at
// once, the work runs on `executor` once the lock is granted, and `done`
// (which must not throw) gets the outcome there after the lock is released.
void async_compute_and_save_all_channel_peaks_with_lock(
    std::string transcript_id, std::vector<std::string> channel_paths,
    std::optional<int64_t> bins_per_channel, boost::asio::any_io_executor executor,
    std::function<void(Result<void>)> done,
    std::shared_ptr<const AudioDecoder> decoder = ffmpeg_decoder());

// get_waveform_peaks, save_waveform_peaks, compute_waveform_peaks_for_channel,
// compute_stitched_waveform_peaks_for_mix_chunks and
// compute_and_save_all_channel_peaks.
// With `executor`, compute_and_save_all_channel_peaks waits for its lock
// without a thread and decodes on the executor; without, it waits on the
// worker thread that runs it.
void bind_waveform_commands(CommandBinder& binder,
                            std::shared_ptr<const AudioDecoder> decoder = ffmpeg_decoder(),
                            std::optional<boost::asio::any_io_executor> executor = std::nullopt);

}  // namespace kiv
