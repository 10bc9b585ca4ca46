#pragma once
// Peak computations: a file decoded to one signal (all channels averaged, or
// one chosen channel), reduced to a fixed number of min/max bins: bin i holds
// frames i*g .. (i+1)*g with g = floor(frames / bins), the frames past
// bins*g belong to no bin, and the duration counts every decoded frame.
// The bins are filled while decoding, by the length the container declares
// or the decoder counts from the packets, so memory stays a few kilobytes
// whatever the file's length; a length unknown or far from the decoded one
// costs a second decode. They touch neither the database nor shared
// state and block the calling thread for the whole decode; the set and chunk
// computations decode their files on as many threads as there are cores, one
// file per thread at a time.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "waveform/decoder.h"
#include "waveform/peaks_table.h"

namespace kiv {

// `requested` clamped to lo..hi, or `fallback` when absent.
int64_t effective_bins(std::optional<int64_t> requested, int64_t fallback, int64_t lo, int64_t hi);

// The mix peaks of a file. Bins: absent 4000, otherwise held within 100..20000.
Result<WaveformPeaksDto> decode_waveform_dto_from_path_sync(
    const std::string& path, std::optional<int64_t> bins,
    const AudioDecoder& decoder = *ffmpeg_decoder());

// The peaks of one channel (a negative index reads channel 0). Bins: absent
// 2000, otherwise held within 100..20000.
Result<WaveformPeaksDto> compute_waveform_peaks_for_channel_sync(
    const std::string& path, int32_t channel_index, std::optional<int64_t> bins,
    const AudioDecoder& decoder = *ffmpeg_decoder());

// The first channel of each file, one per core at once, as the channel peaks
// JSON object: one member per file that succeeded, keyed by its position
// ("0", "1", ... in byte order), each {bins, duration, max, min}. Files that
// fail are logged and left out; never fails as a whole. Throws
// std::system_error only when the system refuses a thread.
nlohmann::json decode_all_channel_peaks_parallel(const std::vector<std::string>& paths,
                                                 int64_t bins_per_channel,
                                                 const AudioDecoder& decoder = *ffmpeg_decoder());

// Consecutive chunks of one recording, one per core at once, joined in
// order: each chunk keeps its own bins. The first failing chunk decides the
// error, and the other decodes are stopped. Throws std::system_error only when the
// system refuses a thread.
Result<WaveformPeaksDto> compute_stitched_mix_chunk_peaks_sync(
    const std::vector<std::string>& chunk_paths, int32_t channel_index, int64_t bins_per_chunk,
    const AudioDecoder& decoder = *ffmpeg_decoder());

// The channel peaks JSON object as the compact text stored on a transcript.
std::string channel_peaks_json_text(const nlohmann::json& channel_peaks);

}  // namespace kiv
