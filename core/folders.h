#pragma once
// Where the application keeps its files: the application data folder and one
// folder per transcript inside it, each made on first use.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kiv {

// The application data folder, not created here: on macOS
// ~/Library/Application Support/Kivaro, elsewhere $XDG_DATA_HOME/Kivaro (by
// default ~/.local/share/Kivaro). Fails with "No HOME env" when the home
// folder is needed and HOME is unset or not UTF-8.
Result<std::filesystem::path> kiv_app_data_dir();

// The folder of the native log file, inside the application data folder.
Result<std::filesystem::path> app_log_dir();

// Refuses a transcript id that is not one plain folder name: empty, "." or
// "..", absolute, or holding "/", "\" or NUL.
Result<void> check_transcript_id(std::string_view transcript_id);

// The sub-folders of a transcript folder, in the order they are made.
inline constexpr const char* kTranscriptSubfolders[] = {"converted", "channels", "chunks",
                                                        "snippets",  "data",     "steps"};

// Makes (app data)/(transcript id) with its sub-folders, as far as they are
// missing, and returns the transcript folder. Safe to call again and from
// several threads at once.
Result<std::filesystem::path> get_transcript_dir(const std::string& transcript_id);

}  // namespace kiv
