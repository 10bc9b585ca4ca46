#pragma once
// What the audio tools share: the temporary folder, stems and stamps for
// file names, number texts for ffmpeg arguments, and the probe.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace kiv {

// TMPDIR when set, else the system's temporary folder, else /tmp.
std::filesystem::path audio_temp_dir();

// The last path component without its final extension ("Hearing 1.trm" ->
// "Hearing 1", ".trm" -> ".trm"); nullopt when there is none or it is not UTF-8.
std::optional<std::string> file_stem(const std::filesystem::path& path);

// The extension after the last dot of the last component, ASCII lower case;
// empty when there is none.
std::string lower_extension(const std::filesystem::path& path);

// Whole seconds since the Unix epoch.
int64_t seconds_stamp();

// Eight hexadecimal digits that keep names made in the same second apart.
std::string name_tag();

// The shortest decimal text that reads back as the same double, without an
// exponent and without a fraction when whole: 9.7, 12, 0.39999999999999997.
std::string decimal_text(double value);

// A path as UTF-8 text (invalid bytes become U+FFFD).
std::string path_text(const std::filesystem::path& path);

// The channel count of the first audio stream.
Result<int> audio_channel_count(const std::string& file_path);

// ffprobe's view of a file's streams and duration; keys in ascending order.
Result<nlohmann::json> ffprobe_audio(const std::string& file_path);

}  // namespace kiv
