#pragma once
// The small file services of the page and the one rule that turns a
// file-system error into the text the user reads.

#include <cstdint>
#include <filesystem>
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

// An open file descriptor, closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failure of the close (a full disk may only show
  // there) can be reported.
  std::error_code close();

 private:
  int fd_;
};

// A system error as "{message} (os error {code})"; other errors as their message.
std::string os_error_text(const std::error_code& error);
// The same for an errno value.
std::string os_error_text(int errno_value);
// The disk-full advice for "no space left on the device" (code 28, or a text
// that says so), otherwise `os_error_text`.
std::string io_error_message(const std::error_code& error);

// Refuses a path that names anything but a regular file (links followed),
// looked at with stat before anything opens it: opening a FIFO waits for a
// writer and a device such as /dev/zero never ends. The text names the
// operation and the quoted path, as in `Cannot convert audio: "/tmp/p" is a
// FIFO, not a regular file`. A path that cannot be looked at passes, so the
// operation reports it in its own words.
Result<void> require_regular_file(std::string_view operation, const std::string& path);
// The same, but a folder passes: opening one fails at once, in the words of
// whatever reads it.
Result<void> require_file_or_folder(std::string_view operation, const std::string& path);

// The largest file `read_text_file` reads; the page holds the whole text.
inline constexpr uint64_t kMaxTextFileBytes = uint64_t(64) << 20;

// The bytes of the regular file at `path` (links followed), which may hold at
// most `max_bytes`. It is opened without waiting, so a FIFO never holds the
// call, and judged by what was opened. Fails with the reason alone, for the
// caller's prefix: the system's text (a folder's "Is a directory (os error
// 21)"), or words that quote the path, as in `"/p" is a FIFO, not a regular
// file` and `"/p" is larger than 64 MiB`. `os_error`, when given, receives the
// failing call's error number (ENOENT: nothing at the path), or 0.
Result<std::string> read_regular_file(const std::string& path, uint64_t max_bytes, int* os_error = nullptr);

// Copies a regular file, with its permission bits, through a temporary name
// beside `to` that is renamed into place once the data is on disk; on any
// failure the temporary is removed, so `to` is whole or absent. The error is
// the failing call's own (no space left on the device, not a generic I/O
// error), for `io_error_message`.
std::error_code copy_file_whole(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes `content` as the whole file `to` in the same way: the entry at `to`
// is replaced only once the new data is on disk, a file there keeps its
// permission bits, and on any failure it is left exactly as it was. Links are
// not followed: the caller names the file itself.
std::error_code write_file_whole(const std::filesystem::path& to, std::string_view content);

// Removes a file (never a folder); fails with `io_error_message`.
Result<void> delete_file(const std::string& path);
// The size in bytes, following links; fails with "Failed to stat file: {}".
Result<uint64_t> get_file_size(const std::string& file_path);
// The whole file, which must be a regular file of at most kMaxTextFileBytes
// holding UTF-8; fails with "Failed to read file: {}".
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
