#pragma once
// The small file services of the page and the one rule that turns a
// file-system error into the text the user reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/dialogs.h"
#include "core/result.h"

namespace kiv {

// Shown instead of the system's text when the disk is full.
inline constexpr std::string_view kDiskFullAdvice =
    "Not enough disk space. Processing many files uses temporary storage. Free space on your "
    "system drive (where temp files are stored) or try fewer files at once.";

// A system error as "{message} (os error {code})"; other errors as their message.
std::string os_error_text(const std::error_code& error);
// The disk-full advice for "no space left on the device" (code 28, or a text
// that says so), otherwise `os_error_text`.
std::string io_error_message(const std::error_code& error);

// Removes a file (never a folder); fails with `io_error_message`.
Result<void> delete_file(const std::string& path);
// The size in bytes, following links; fails with "Failed to stat file: {}".
Result<uint64_t> get_file_size(const std::string& file_path);
// The whole file, which must be UTF-8; fails with "Failed to read file: {}".
Result<std::string> read_text_file(const std::string& file_path);
// Writes the whole file, replacing it; fails with the system's reason.
Result<void> write_text_file(const std::string& file_path, std::string_view content);

// The open dialog's file types, in the order it lists them.
std::vector<FileFilter> open_files_filters();
// The save dialog's one file type for an extension (trimmed and lower-cased,
// named like "SRT.srt"), or none for a missing or blank extension.
std::optional<FileFilter> save_filter_for_extension(const std::optional<std::string>& extension);

// The dialog commands. Each waits on its (worker) thread until the dialog
// is closed, so none may run on the thread that shows the dialogs.
std::vector<std::string> select_files(FileDialogs& dialogs);
std::optional<std::string> select_directory(FileDialogs& dialogs);
// The saved path, or none when cancelled (nothing is written then); fails
// with "Failed to save file: {}".
Result<std::optional<std::string>> save_text_file_with_dialog(
    FileDialogs& dialogs, const std::string& content, const std::string& default_file_name,
    const std::optional<std::string>& file_extension);
// Fails with "Path is empty" or "Failed to open path: {}"; does not wait for
// the opened application.
Result<void> open_path_in_default_app(PathOpener& opener, const std::string& path);

}  // namespace kiv
