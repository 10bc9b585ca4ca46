#pragma once
// A transcript's mix peaks: which audio file to decode, the cached compute
// command, the background scheduling, and the peak jobs.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "store/transcript.h"
#include "waveform/peaks_table.h"

namespace kiv {

// The hint, the split's mix, its channels, the file URL and the source file,
// trimmed, "file://" dropped, without duplicates.
std::vector<std::string> waveform_peak_path_candidates(const Transcript& transcript, const std::string& hint);
// The first candidate that exists and is not an AVI file.
std::optional<std::string> first_readable_waveform_path(const Transcript& transcript, const std::string& hint);
// The audio to decode, rebuilding a four-channel transcript's files once if
// needed; the error lists every path tried.
Result<std::string> resolve_waveform_audio_path(AppServices& services, const std::string& transcript_id,
                                                const std::string& hint);

// The stored peaks, or computed from the resolved audio and stored, one
// computation per transcript at a time.
Result<WaveformPeaksDto> compute_and_save_waveform_peaks(AppServices& services, const std::string& transcript_id,
                                                         const std::string& hint, std::optional<int64_t> max_bins);
// {alreadyHasPeaks, bins, scheduled} | {alreadyHasPeaks, path, scheduled} | {alreadyHasPeaks, error, scheduled}.
Result<nlohmann::json> enqueue_waveform_peaks_for_transcript(AppServices& services, const std::string& transcript_id,
                                                             const std::string& hint);

// The peak jobs (kind "peaks"); empty inputs start nothing.
void spawn_mix_waveform_peaks_background(AppServices& services, const std::string& transcript_id,
                                         const std::string& mix_path);
void spawn_trm_channel_peaks_background(AppServices& services, const std::string& transcript_id,
                                        const std::vector<std::string>& channel_paths);
void spawn_import_peaks_job(AppServices& services, const std::string& transcript_id, const std::string& audio_path);

// Installs the three spawners as the services' peak-job hooks and binds the
// two mix peak commands.
void bind_mix_peak_commands(CommandBinder& binder, AppServices& services);

}  // namespace kiv
