#pragma once
// The four-channel split: one recording becomes one mono MP3 per channel and
// a mono mix, with each channel's loudness measured and assessed.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/probe.h"
#include "core/cancel.h"
#include "core/command_table.h"
#include "core/result.h"

namespace kiv {

enum class SplitStep { ChannelWav, MixWav, Loudness, ChannelMp3, MixMp3 };

// One ffmpeg run of a split.
struct SplitRun {
  SplitStep step = SplitStep::ChannelWav;
  int channel = 0;                // 1-based; 0 for the mix
  std::vector<std::string> argv;  // "ffmpeg" first
  std::filesystem::path output;   // the file the run writes; none for the loudness run
};

// An MP3 is written under a name of its own and moved over its final name
// once it is whole, so no half-written MP3 ever stands under that name.
struct StagedFile {
  std::filesystem::path written;  // NAME.partial
  std::filesystem::path kept;     // NAME
};

// What a split does to one recording, decided from its probe alone.
struct SplitPlan {
  int32_t reported_channels = 1;  // of the first audio stream; 1 without one
  int32_t channels = 1;           // after the recorder rule (a ".trm" has at least 4)
  std::string layout;
  double duration = 0;
  std::vector<SplitRun> runs;  // in the order they are made, one after another
  std::vector<std::filesystem::path> channel_wavs;  // intermediates, channel 1 first
  std::filesystem::path mix_wav;
  std::vector<StagedFile> channel_mp3s;
  StagedFile mix_mp3;
};

// The runs of a split of `input_path` into `folder`: a WAV per channel and
// one of the mix, the loudness of each channel WAV, an MP3 of each and of
// the mix. Paths reach ffmpeg as file arguments, so a name that begins with
// "-" is never read as an option.
SplitPlan plan_channel_split(const AudioProbe& probe, const std::string& input_path,
                             const std::filesystem::path& folder);

// The ChannelSplitResult; with a transcript the split works in its
// trm_split folder and stores its result on the record. Its programs run
// under `cancel` (under `services.stopping` when none is given). A failed
// run leaves what the runs before it finished and removes its own output;
// cancelled (kSplitCancelled), the split removes everything it wrote and a
// folder it made.
Result<nlohmann::json> split_audio_channels(AppServices& services, const std::string& file_path,
                                            const std::optional<std::string>& transcript_id);
Result<nlohmann::json> split_audio_channels(AppServices& services, const std::string& file_path,
                                            const std::optional<std::string>& transcript_id,
                                            const CancelToken& cancel);

inline constexpr const char* kSplitCancelled = "Splitting channels was cancelled";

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
