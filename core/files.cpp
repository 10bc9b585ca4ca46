#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <future>
#include <memory>

#include "core/kiv_paths.h"

namespace kiv {

namespace {

constexpr int kNoSpaceLeft = 28;  // ENOSPC on Linux and macOS alike

std::error_code last_os_error() { return {errno, std::system_category()}; }

bool is_os_error(const std::error_code& error) {
  return error.category() == std::system_category() || error.category() == std::generic_category();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_case(std::string_view text, int (*convert)(int)) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
  return out;
}

// Turns a dialog's callback into a wait on the calling thread. A dialog
// that drops its callback unanswered ends the wait with an exception rather
// than hanging.
template <typename T, typename Show>
T wait_for_answer(Show&& show) {
  auto answer = std::make_shared<std::promise<T>>();
  auto settled = answer->get_future();
  show([answer](T value) {
    try {
      answer->set_value(std::move(value));
    } catch (const std::future_error&) {
      // A second answer changes nothing.
    }
  });
  return settled.get();
}

}  // namespace

std::string os_error_text(const std::error_code& error) {
  if (!is_os_error(error)) return error.message();
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string io_error_message(const std::error_code& error) {
  const std::string text = os_error_text(error);
  const bool disk_full = (is_os_error(error) && error.value() == kNoSpaceLeft) ||
                         text.find("No space left") != std::string::npos ||
                         text.find("no space left") != std::string::npos;
  return disk_full ? std::string(kDiskFullAdvice) : text;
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

Result<std::string> read_text_file(const std::string& file_path) {
  const int fd = ::open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err("Failed to read file: " + os_error_text(last_os_error()));
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const auto error = last_os_error();
      ::close(fd);
      return err("Failed to read file: " + os_error_text(error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return err("Failed to read file: stream did not contain valid UTF-8");
  return text;
}

Result<void> write_text_file(const std::string& file_path, std::string_view content) {
  const int fd = ::open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(os_error_text(last_os_error()));
  while (!content.empty()) {
    const ssize_t put = ::write(fd, content.data(), content.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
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
  return FileFilter{ascii_case(lower, ::toupper) + "." + lower, {lower}};
}

std::vector<std::string> select_files(FileDialogs& dialogs) {
  return wait_for_answer<std::vector<std::string>>(
      [&](auto done) { dialogs.open_files(open_files_filters(), std::move(done)); });
}

std::optional<std::string> select_directory(FileDialogs& dialogs) {
  return wait_for_answer<std::optional<std::string>>(
      [&](auto done) { dialogs.choose_folder(std::move(done)); });
}

Result<std::optional<std::string>> save_text_file_with_dialog(
    FileDialogs& dialogs, const std::string& content, const std::string& default_file_name,
    const std::optional<std::string>& file_extension) {
  std::vector<FileFilter> filters;
  if (auto filter = save_filter_for_extension(file_extension)) filters.push_back(std::move(*filter));
  auto chosen = wait_for_answer<std::optional<std::string>>([&](auto done) {
    dialogs.save_file(default_file_name, std::move(filters), std::move(done));
  });
  if (!chosen) return std::optional<std::string>();
  if (auto written = write_text_file(*chosen, content); !written)
    return err("Failed to save file: " + written.error());
  return chosen;
}

Result<void> open_path_in_default_app(PathOpener& opener, const std::string& path) {
  if (trim(path).empty()) return err("Path is empty");
  if (auto started = opener.open(path); !started) return err("Failed to open path: " + started.error());
  return {};
}

}  // namespace kiv
