#pragma once
// Audio prepared for one caller: one channel at a gain as a mono 48 kHz WAV,
// every channel mixed down with a factor each as an MP3, and a private copy
// of a file for upload. Each name carries the seconds stamp and a tag of its
// own, so calls in the same second never share a file; nothing here removes
// what it wrote.

#include <cstdint>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/result.h"

namespace kiv {

// temp/kiv_chINDEX_gain_G.GG_SECONDS_TAG.wav. A channel the file lacks fails
// as ffmpeg's run would, before ffmpeg runs.
Result<std::string> export_channel_with_gain(const std::string& file_path, int32_t channel_index,
                                             double gain,
                                             const CancelToken& cancel = CancelToken());

inline constexpr const char* kExportCancelled = "Exporting the channel was cancelled";

// temp/kiv_outputs/STEM_boosted_SECONDS_TAG.mp3, with one factor per channel
// from channel 0; more factors than the file has channels fail as ffmpeg's
// run would, before ffmpeg runs.
Result<std::string> remix_with_channel_boosts(const std::string& file_path,
                                              const std::vector<double>& boosts,
                                              const CancelToken& cancel = CancelToken());

inline constexpr const char* kRemixCancelled = "Remixing the channels was cancelled";

// temp/kiv_uploads/SECONDS_TAG_NAME, readable by the user alone: the folder
// is made with mode 0700 (an existing one must be a folder of the user's
// that no one else can enter) and the copy with mode 0600.
Result<std::string> copy_file_to_uploads(const std::string& source_path);

// The filter texts ffmpeg is given, and the remix's name stem: the file's
// name without its extension, each character but a Unicode letter or digit
// or "-" made "_" ("audio" when there is no usable name).
std::string export_filter(int32_t channel_index, double gain);
std::string remix_filter(const std::vector<double>& boosts);
std::string remix_stem(const std::string& file_path);

}  // namespace kiv
