#pragma once
// The `.kiv.json` data file beside an audio file: the transcript document of
// the package format, kept as text next to the audio it belongs to. The older
// name (stem + ".kiv") is read and probed, never written.

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace kiv {

// The audio path's folder joined with its stem and ".kiv.json" ("hearing.trm"
// gives "hearing.kiv.json"); fails with "Invalid audio path" when the path has
// no stem that is UTF-8 and "No parent directory" when it has no folder.
Result<std::string> get_kiv_data_path_for_audio(const std::string& audio_path);
// The same with ".kiv".
Result<std::string> get_legacy_kiv_package_path_for_audio(const std::string& audio_path);

// The data file's text, else the older file's, else none when neither exists.
// Only a regular file (links followed) of at most a package document's size
// is read; a FIFO or a device there fails at once.
Result<std::optional<std::string>> read_kiv_data_file(const std::string& audio_path);
// Writes the text unchanged to the data-file path and returns that path. The
// file is replaced whole or not at all (a link there keeps pointing at it);
// anything there but a regular file is refused.
Result<std::string> write_kiv_data_file(const std::string& audio_path, const std::string& json_content);
// The first audio path with a regular data file (or older file) beside it.
std::optional<std::string> probe_adjacent_kiv_data(const std::vector<std::string>& paths);

}  // namespace kiv
