#pragma once
// Where the application keeps its files.

#include <filesystem>

namespace kiv {

// $XDG_DATA_HOME/Kivaro, by default ~/.local/share/Kivaro.
std::filesystem::path app_data_dir();
// The folder of the native log file.
std::filesystem::path app_log_dir();

}  // namespace kiv
