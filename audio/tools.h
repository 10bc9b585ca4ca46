#pragma once
// What the audio tools share: the temporary folder, stems and stamps for
// file names, number texts for ffmpeg arguments, and the probe.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.h"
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

// A decimal number as ffmpeg and ffprobe write it ("-20.5", "1e-3", "+4",
// "inf", "nan"), read whole and in the same way under every locale.
std::optional<double> parse_decimal(std::string_view text);

// Fade in over `fade_seconds` and, when the duration is known, out over as
// long starting 0.3 s before the end (at 0 for 0.6 s or less). An unknown
// duration leaves the fade-out out: started at 0 it would silence everything
// after the fade-in.
std::string afade_filter(double duration, double fade_seconds);

// A path as UTF-8 text (invalid bytes become U+FFFD).
std::string path_text(const std::filesystem::path& path);

// Whether `program` is where the runner finds it: an executable regular file
// in a folder of PATH (an empty entry is the working folder; without PATH,
// /bin and /usr/bin).
bool found_on_search_path(const std::string& program);

// Fails with "ffmpeg was not found on the search path" (or ffprobe's) when
// either tool is missing, before work that would only fail later in a job.
Result<void> require_audio_tools();

// The size of an output that ffmpeg reports as written. ffmpeg 5.1 still
// exits 0 when only its last write fails, so a full disk leaves an empty or
// cut file behind a success: an output that is missing, empty, or sits on a
// disk left without space is a failure, as `Failed to write output file
// "PATH": ` and the `io_error_message` text (the disk-full advice for a full
// disk; "it is empty" otherwise). A size that cannot be read gives
// `stat_failure` and the `io_error_message` text.
Result<uint64_t> written_output_size(const std::filesystem::path& output, std::string_view stat_failure);

// The channel count of the first audio stream.
Result<int> audio_channel_count(const std::string& file_path, const CancelToken& cancel = CancelToken());

// ffprobe's view of a file's streams and duration; keys in ascending order.
Result<nlohmann::json> ffprobe_audio(const std::string& file_path, const CancelToken& cancel = CancelToken());

}  // namespace kiv
