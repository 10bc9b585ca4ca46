#pragma once
// The four-channel split: one recording becomes one mono MP3 per channel and
// a mono mix, with each channel's loudness measured and assessed.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "core/command_table.h"
#include "core/result.h"

namespace kiv {

// The ChannelSplitResult; with a transcript the split works in its
// trm_split folder and stores its result on the record.
Result<nlohmann::json> split_audio_channels(AppServices& services, const std::string& file_path,
                                            const std::optional<std::string>& transcript_id);

// transcript folder/trm_split/STEM_HASH, made and canonical.
Result<std::filesystem::path> trm_split_working_dir(const std::string& transcript_id, const std::string& source_path);

// One value of ffmpeg's volumedetect report, -100 when there is none.
double parse_volumedetect_value(const std::string& text, const std::string& key);

// "active" above -35 dB mean, "weak" above -55 dB, else "silent".
std::string assess_channel(double mean_db);

// Stores a split on its transcript: ChannelFiles, file_url = the mix, and
// the channel and mix peak jobs.
Result<void> persist_trm_split_for_transcript(AppServices& services, const std::string& transcript_id,
                                              const nlohmann::json& split);

// The ChannelFiles text a split result is stored as.
std::string channel_files_text(const nlohmann::json& split);

}  // namespace kiv
