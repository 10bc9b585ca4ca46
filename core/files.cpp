/*
 * Reads, writes, copies and deletes files through POSIX calls, and joins these to the dialogs and
 * the desktop's opener. Failures travel as values: the low-level helpers return a std::error_code,
 * which the outer functions turn into text. `copy_file_whole` and `write_file_whole` fill a
 * temporary file beside the target and rename it over the target as soon as its data is flushed
 * and closed, so the target's name shows the old content or the new, not a mixture. The dialog
 * functions block the calling thread until the user has answered.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/text.h"

namespace kiv {

namespace {

constexpr int kNoSpaceLeft = 28;  // ENOSPC on Linux and macOS alike

// Call it straight after the failing call, as any later system call may overwrite errno.
std::error_code last_os_error() { return {errno, std::system_category()}; }

// What a file that is not a regular one is, in words.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "another kind of file";
}

std::string not_regular_reason(const std::string& path, mode_t mode) {
  return "\"" + path + "\" is " + kind_of(mode) + ", not a regular file";
}

std::string not_regular_text(std::string_view operation, const std::string& path, mode_t mode) {
  return std::string(operation) + ": " + not_regular_reason(path, mode);
}

std::string too_large_reason(const std::string& path, uint64_t max_bytes) {
  constexpr uint64_t kMiB = uint64_t(1) << 20;
  // A limit of 5242880 reads "5 MiB"; 1572864 is no whole number of MiB and reads "1572864 bytes".
  const std::string limit = max_bytes % kMiB == 0 ? std::to_string(max_bytes / kMiB) + " MiB"
                                                  : std::to_string(max_bytes) + " bytes";
  return "\"" + path + "\" is larger than " + limit;
}

// One write may take only part of the data: if 4 of 10 bytes go out, the next round starts at the
// fifth with 6 left. A call interrupted by a signal is repeated and is no error.
std::error_code write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return last_os_error();
    data += put;
    size -= static_cast<size_t>(put);
  }
  return {};
}

// Copies everything from one descriptor to the other and makes it durable.
std::error_code copy_data(int from, int to) {
  std::vector<char> buffer(size_t(1) << 20);
  while (true) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_os_error();
    if (got == 0) break;
    if (auto error = write_all(to, buffer.data(), static_cast<size_t>(got))) return error;
  }
  // Delayed allocation may only report a full disk when the data is flushed.
  if (::fsync(to) != 0) return last_os_error();
  return {};
}

// Only in these two categories is the value an errno number; another library's code 28 would have
// nothing to do with a full disk.
bool is_os_error(const std::error_code& error) {
  return error.category() == std::system_category() || error.category() == std::generic_category();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text and lives no longer than that text. Only ASCII
// blanks are removed.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_case(std::string_view text, int (*convert)(int)) {
  std::string out(text);
  // The cast to unsigned char matters: passing a negative char to the <cctype> functions is
  // undefined behaviour.
  for (char& c : out) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
  return out;
}

// Creates a file beside `to` under a name of this process that no one else
// picks (its id and a counter), hidden and ending in ".partial" so that a
// clean-up after a crash knows it. `mode` as for open(2).
std::error_code create_temporary_beside(const std::filesystem::path& to, mode_t mode,
                                        std::filesystem::path& temporary, int& fd) {
  // Shared by all calls in the process, so two threads writing to the same target get different
  // temporary names.
  static std::atomic<unsigned> counter{0};
  fd = -1;
  while (fd < 0) {
    // For "/data/a.txt", process 42 and counter 0 this gives "/data/.a.txt.42-0.partial". Staying
    // in the target's folder keeps both names on one file system, which rename requires.
    temporary = to.parent_path() / ("." + to.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                    std::to_string(counter.fetch_add(1)) + ".partial");
    // O_EXCL makes the open fail on a name already taken, such as a leftover of an earlier process
    // with the same id; the loop then tries the next number.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return last_os_error();
  }
  return {};
}

// Makes a rename in `folder` durable; a folder that cannot be synced still
// holds the renamed file, so a failure here is not reported.
void sync_folder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which open would reject; it means the current
  // folder.
  const std::string name = folder.empty() ? std::string(".") : folder.string();
  Descriptor dir(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes early so that the caller sees the error, which the destructor drops. The member is
// cleared before the call, so the destructor does not close the same number again, even when this
// close fails; by then it may belong to another file. The descriptor must still be open.
std::error_code Descriptor::close() {
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? std::error_code() : last_os_error();
}


std::string os_error_text(const std::error_code& error) {
  if (!is_os_error(error)) return error.message();
  // ENOENT, for example, gives "No such file or directory (os error 2)".
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string os_error_text(int errno_value) {
  return os_error_text(std::error_code(errno_value, std::system_category()));
}

std::string io_error_message(const std::error_code& error) {
  const std::string text = os_error_text(error);
  // The wording is searched as well, because an error of another category may report a full disk
  // only in its message.
  const bool disk_full = (is_os_error(error) && error.value() == kNoSpaceLeft) ||
                         text.find("No space left") != std::string::npos ||
                         text.find("no space left") != std::string::npos;
  return disk_full ? std::string(kDiskFullAdvice) : text;
}

namespace {

// Refuses only what is known to be of the wrong kind. A path that cannot be examined passes, so
// success does not mean that the file exists. Links are followed and judged by their target.
Result<void> require_kind(std::string_view operation, const std::string& path, bool folder_passes) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
  if (folder_passes && S_ISDIR(info.st_mode)) return {};
  return err(not_regular_text(operation, path, info.st_mode));
}

}  // namespace

Result<void> require_regular_file(std::string_view operation, const std::string& path) {
  return require_kind(operation, path, false);
}

Result<void> require_file_or_folder(std::string_view operation, const std::string& path) {
  return require_kind(operation, path, true);
}

// Replaces `to` with a copy of a regular file, permission bits included. When it returns an error
// raised before the rename took effect, an existing `to` is untouched.
std::error_code copy_file_whole(const std::filesystem::path& from, const std::filesystem::path& to) {
  // O_NONBLOCK keeps a FIFO from stalling the open. The kind is then checked on the descriptor, so
  // it is that of the very file being read, even if the path is given to another file meanwhile.
  Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (source.get() < 0) return last_os_error();
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return last_os_error();
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);

  std::filesystem::path temporary;
  int fd = -1;
  // Only the owner has access until the source's own bits are set below, which happens before the
  // first byte is copied.
  if (auto error = create_temporary_beside(to, 0600, temporary, fd)) return error;
  Descriptor target(fd);
  std::error_code error;
  // Unlike the mode given to open, fchmod is not cut down by the process's mask. 07777 keeps the
  // permission, set-id and sticky bits and drops the file type.
  if (::fchmod(target.get(), info.st_mode & 07777) != 0) error = last_os_error();
  if (!error) error = copy_data(source.get(), target.get());
  // The close runs even after an earlier error, but its result counts only when there was none, so
  // the first cause is the one reported.
  if (auto closed = target.close(); !error) error = closed;
  if (!error && ::rename(temporary.c_str(), to.c_str()) != 0) error = last_os_error();
  // After a successful rename the temporary name is gone, so only a failure leaves something to
  // remove.
  if (error) ::unlink(temporary.c_str());
  return error;
}

std::error_code write_file_whole(const std::filesystem::path& to, std::string_view content) {
  struct stat existing {};
  // lstat looks at a link itself, as the rename will replace the link and not the file it points
  // to. A link therefore passes on no permission bits.
  const bool replaces = ::lstat(to.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  std::filesystem::path temporary;
  int fd = -1;
  // A new file gets the bits the process's mask leaves of 0666, as open(2) gives them.
  if (auto error = create_temporary_beside(to, 0666, temporary, fd)) return error;
  Descriptor target(fd);
  std::error_code error;
  if (replaces && ::fchmod(target.get(), existing.st_mode & 07777) != 0) error = last_os_error();
  if (!error) error = write_all(target.get(), content.data(), content.size());
  // Delayed allocation may only report a full disk when the data is flushed.
  if (!error && ::fsync(target.get()) != 0) error = last_os_error();
  if (auto closed = target.close(); !error) error = closed;
  if (!error && ::rename(temporary.c_str(), to.c_str()) != 0) error = last_os_error();
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The data was flushed before the rename; this flushes the folder entry that now names it.
  sync_folder(to.parent_path());
  return {};
}

Result<void> delete_file(const std::string& path) {
  // unlink, unlike std::filesystem::remove, leaves an empty folder alone.
  if (::unlink(path.c_str()) != 0) return err(io_error_message(last_os_error()));
  return {};
}

Result<uint64_t> get_file_size(const std::string& file_path) {
  struct stat info {};
  if (::stat(file_path.c_str(), &info) != 0)
    return err("Failed to stat file: " + os_error_text(last_os_error()));
  return static_cast<uint64_t>(info.st_size);
}

// `os_error`, when given, receives the errno of a failed system call, or EISDIR for a folder. It
// is 0 on success but also when the file is refused as not regular or too large, so the result
// itself must be checked too.
Result<std::string> read_regular_file(const std::string& path, uint64_t max_bytes, int* os_error) {
  int unused = 0;
  int& code = os_error ? *os_error : unused;
  code = 0;
  const auto failed = [&code](int number) -> Result<std::string> {
    code = number;
    return err(os_error_text(number));
  };
  // Without O_NONBLOCK a FIFO would hold the open until some writer came.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return failed(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return failed(errno);
  // A folder keeps the system's own words for it.
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  if (!S_ISREG(info.st_mode)) return err(not_regular_reason(path, info.st_mode));
  // Checked before the reserve below, so a huge file is turned down without claiming memory for
  // it. A file of exactly `max_bytes` passes.
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return err(too_large_reason(path, max_bytes));
  std::string text;
  // The size is only a hint for the reserve. The loop reads to the real end, which also serves
  // files that report size 0 yet have content, as those under /proc on Linux do.
  text.reserve(static_cast<size_t>(info.st_size));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(errno);
    if (got == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<size_t>(got) > max_bytes) return err(too_large_reason(path, max_bytes));
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

Result<std::string> read_text_file(const std::string& file_path) {
  auto text = read_regular_file(file_path, kMaxTextFileBytes);
  if (!text) return err("Failed to read file: " + text.error());
  // Checked on the whole text at once, since a character may straddle two reads.
  if (!is_valid_utf8(*text)) return err("Failed to read file: stream did not contain valid UTF-8");
  return text;
}

// Writes into the file in place, unlike `write_file_whole`: a link is followed and an existing
// file keeps its mode. The open empties the file, so after an error it holds only what was written
// up to then.
Result<void> write_text_file(const std::string& file_path, std::string_view content) {
  const int fd = ::open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(os_error_text(last_os_error()));
  while (!content.empty()) {
    const ssize_t put = ::write(fd, content.data(), content.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      // Saved before the close, which may change errno.
      const auto error = last_os_error();
      ::close(fd);
      return err(os_error_text(error));
    }
    content.remove_prefix(static_cast<std::size_t>(put));
  }
  // A full disk may only show when the data reaches it.
  if (::close(fd) != 0) return err(os_error_text(last_os_error()));
  return {};
}

std::vector<FileFilter> open_files_filters() {
  return {
      {"Audio Files", {"trm", "mp3", "m4a", "wav"}},
      {"KIV Packages", {"kiv"}},
      {"Subtitle Files", {"srt", "vtt"}},
      {"Audio + Subtitles", {"trm", "mp3", "m4a", "wav", "srt", "vtt", "kiv"}},
      {"Document Files", {"docx"}},
  };
}

std::optional<FileFilter> save_filter_for_extension(const std::optional<std::string>& extension) {
  if (!extension) return std::nullopt;
  const std::string lower = ascii_case(trim(*extension), ::tolower);
  if (lower.empty()) return std::nullopt;
  // " SRT " is trimmed and lowered to "srt" and gives the name "SRT.srt" with the single extension
  // "srt".
  return FileFilter{ascii_case(lower, ::toupper) + "." + lower, {lower}};
}

// Returns an empty list when the user cancels. Do not call it on the thread that has to show or
// answer the dialog, as that thread would then wait for itself; the same holds for the other
// dialog functions below.
std::vector<std::string> select_files(FileDialogs& dialogs) {
  return wait_for_dialog_answer<std::vector<std::string>>(
      [&](auto done) { dialogs.open_files(open_files_filters(), std::move(done)); });
}

std::optional<std::string> select_directory(FileDialogs& dialogs) {
  return wait_for_dialog_answer<std::optional<std::string>>(
      [&](auto done) { dialogs.choose_folder(std::move(done)); });
}

Result<std::optional<std::string>> save_text_file_with_dialog(
    FileDialogs& dialogs, const std::string& content, const std::string& default_file_name,
    const std::optional<std::string>& file_extension) {
  std::vector<FileFilter> filters;
  if (auto filter = save_filter_for_extension(file_extension)) filters.push_back(std::move(*filter));
  auto chosen = wait_for_dialog_answer<std::optional<std::string>>([&](auto done) {
    dialogs.save_file(default_file_name, std::move(filters), std::move(done));
  });
  // Cancelling is a success without a path, which callers can tell apart from a failed save.
  if (!chosen) return std::optional<std::string>();
  if (auto written = write_text_file(*chosen, content); !written)
    return err("Failed to save file: " + written.error());
  return chosen;
}

Result<void> open_path_in_default_app(PathOpener& opener, const std::string& path) {
  // Trimmed only for this test; the opener gets the path unchanged, since a file name may begin or
  // end with a blank.
  if (trim(path).empty()) return err("Path is empty");
  if (auto started = opener.open(path); !started) return err("Failed to open path: " + started.error());
  return {};
}

}  // namespace kiv
