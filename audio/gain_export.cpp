#include "audio/gain_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "audio/text_pattern.h"
#include "audio/tools.h"
#include "core/files.h"
#include "core/process.h"
#include "core/text.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// A number with exactly `digits` decimals, rounded, whatever the locale.
std::string fixed_decimals(double value, int digits) {
  char buffer[512];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  return ec == std::errc() ? std::string(buffer, end) : "0";
}

// The seconds of an output name; a clock set before the epoch gives 0.
std::string name_seconds() { return std::to_string(std::max<int64_t>(0, seconds_stamp())); }

// The last component of a path, as the path rules of the system's tools
// read it: trailing "/" and "." components do not count, and an empty path,
// "/" or a path that ends in ".." has none.
std::optional<std::string> last_component(std::string_view path) {
  size_t end = path.size();
  while (true) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view part = path.substr(begin, end - begin);
    if (part == "..") return std::nullopt;
    if (part != ".") return std::string(part);
    if (begin == 0) return std::nullopt;
    end = begin;
  }
}

// The channel count when ffprobe can tell it; nullopt otherwise, leaving
// ffmpeg to fail on the file in its own way.
std::optional<int> known_channel_count(const std::string& file_path, const CancelToken& cancel) {
  auto channels = audio_channel_count(file_path, cancel);
  return channels ? std::optional<int>(*channels) : std::nullopt;
}

// What a cancelled run leaves is only part of a file.
Error cancelled_writing(const fs::path& output, const char* message) {
  std::error_code ignored;
  fs::remove(output, ignored);
  return err(message);
}

}  // namespace

std::string export_filter(int32_t channel_index, double gain) {
  return "[0:a]pan=mono|c0=c" + std::to_string(channel_index) +
         ",volume=" + fixed_decimals(gain, 4) + "[a]";
}

std::string remix_filter(const std::vector<double>& boosts) {
  std::string filter, labels;
  for (size_t j = 0; j < boosts.size(); ++j) {
    const std::string label = "[ch" + std::to_string(j) + "]";
    filter += "[0:a]pan=mono|c0=c" + std::to_string(j) + ",volume=" + fixed_decimals(boosts[j], 4) +
              label + ";";
    labels += label;
  }
  return filter + labels + "amix=inputs=" + std::to_string(boosts.size()) +
         ":duration=longest[out]";
}

std::string remix_stem(const std::string& file_path) {
  const auto name = last_component(file_path);
  const auto stem = name ? file_stem(fs::path(*name)) : std::nullopt;
  if (!stem) return "audio";
  // Alphabetic and numeric as Unicode defines them, so accented letters and
  // other scripts stay as they are.
  static const auto kNotNameCharacter = TextPattern::compile("[^\\p{Alphabetic}\\p{N}-]", false);
  const std::string sanitised =
      kNotNameCharacter ? kNotNameCharacter->replace_all(*stem, "_") : *stem;
  return sanitised.empty() ? "audio" : sanitised;
}

Result<std::string> export_channel_with_gain(const std::string& file_path, int32_t channel_index,
                                             double gain, const CancelToken& cancel) {
  spdlog::info("[kiv:audio] export_channel_with_gain file={} channel={} gain={}", file_path,
               channel_index, decimal_text(gain));
  if (channel_index < 0) {
    spdlog::error("[kiv:audio] export_channel_with_gain invalid channel_index");
    return err("channel_index must be >= 0");
  }
  if (!(gain > 0 && gain <= 10)) {
    spdlog::error("[kiv:audio] export_channel_with_gain invalid gain");
    return err("gain must be in (0, 10]");
  }
  if (auto regular = require_regular_file("Cannot export audio", file_path); !regular) {
    spdlog::error("[kiv:audio] export_channel_with_gain {}", regular.error());
    return Error{regular.error()};
  }
  // ffmpeg writes silence, and succeeds, for a channel the file lacks.
  const auto channels = known_channel_count(file_path, cancel);
  if (cancel.cancelled()) return err(kExportCancelled);
  if (channels && channel_index >= *channels) {
    spdlog::error("[kiv:audio] export_channel_with_gain channel {} out of range ({} channels)",
                  channel_index, *channels);
    return err("ffmpeg export exited with error");
  }
  const fs::path output = audio_temp_dir() / ("kiv_ch" + std::to_string(channel_index) + "_gain_" +
                                              fixed_decimals(gain, 2) + "_" + name_seconds() + "_" +
                                              name_tag() + ".wav");
  auto run =
      run_status({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i",
                  file_argument(file_path), "-filter_complex", export_filter(channel_index, gain),
                  "-map", "[a]", "-ar", "48000", "-f", "wav", file_argument(output.string())},
                 cancel);
  if (!run) {
    const std::string message = "ffmpeg export_channel_with_gain failed: " + run.error();
    spdlog::error("[kiv:audio] {}", message);
    return err(message);
  }
  if (run->cancelled) return cancelled_writing(output, kExportCancelled);
  if (!run->success()) {
    spdlog::error("[kiv:audio] export_channel_with_gain ffmpeg exited with error");
    return err("ffmpeg export exited with error");
  }
  if (auto written = written_output_size(output, "Failed to stat output file: "); !written) {
    spdlog::error("[kiv:audio] export_channel_with_gain {}", written.error());
    return Error{written.error()};
  }
  spdlog::info("[kiv:audio] export_channel_with_gain OK out={}", path_text(output));
  return path_text(output);
}

Result<std::string> remix_with_channel_boosts(const std::string& file_path,
                                              const std::vector<double>& boosts,
                                              const CancelToken& cancel) {
  if (boosts.empty()) return err("boosts array must not be empty");
  for (size_t j = 0; j < boosts.size(); ++j)
    if (!(boosts[j] >= 0 && boosts[j] <= 10))
      return err("boost for channel " + std::to_string(j) + " must be in [0, 10], got " +
                 decimal_text(boosts[j]));
  if (auto regular = require_regular_file("Cannot remix audio", file_path); !regular)
    return Error{regular.error()};
  const fs::path folder = audio_temp_dir() / "kiv_outputs";
  std::error_code ignored;
  fs::create_directories(folder, ignored);  // if it fails, ffmpeg cannot write and says so
  const fs::path output =
      folder / (remix_stem(file_path) + "_boosted_" + name_seconds() + "_" + name_tag() + ".mp3");
  const std::string filter = remix_filter(boosts);
  std::string listed;
  for (double boost : boosts) listed += (listed.empty() ? "" : ", ") + decimal_text(boost);
  spdlog::info("[kiv:audio] remix_with_channel_boosts {} channels, boosts=[{}], filter={}",
               boosts.size(), listed, filter);
  // ffmpeg mixes in silence, and succeeds, for channels the file lacks.
  const auto channels = known_channel_count(file_path, cancel);
  if (cancel.cancelled()) return err(kRemixCancelled);
  if (channels && boosts.size() > static_cast<size_t>(*channels)) {
    spdlog::error("[kiv:audio] remix_with_channel_boosts {} boosts for {} channels", boosts.size(),
                  *channels);
    return err("ffmpeg remix exited with error");
  }
  auto run = run_status({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i",
                         file_argument(file_path), "-filter_complex", filter, "-map", "[out]",
                         "-c:a", "libmp3lame", "-q:a", "2", file_argument(output.string())},
                        cancel);
  if (!run) return err("ffmpeg remix_with_channel_boosts failed: " + run.error());
  if (run->cancelled) return cancelled_writing(output, kRemixCancelled);
  if (!run->success()) return err("ffmpeg remix exited with error");
  if (auto written = written_output_size(output, "Failed to stat output file: "); !written)
    return Error{written.error()};
  spdlog::info("[kiv:audio] remix_with_channel_boosts output: {}", path_text(output));
  return path_text(output);
}

namespace {

constexpr const char* kUploadsFailed = "Failed to create uploads directory: ";
constexpr const char* kCopyFailed = "Failed to copy file: ";

// Opens the uploads folder, making it (mode 0700) when it is missing. An
// existing one is used only when it is a folder of this user's that no one
// else may enter: court audio lies there until someone removes it. The
// checks are made on the opened folder, so it cannot be swapped after them.
Result<int> open_uploads_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return err(kUploadsFailed + os_error_text(ec));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return err(kUploadsFailed + os_error_text(errno));
  const std::string quoted = "\"" + path_text(folder) + "\"";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    struct stat link {};
    const bool is_link = ::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    return err(kUploadsFailed + quoted +
               (is_link ? " is a symbolic link, not a folder" : " is not a folder"));
  }
  if (fd < 0) return err(kUploadsFailed + os_error_text(errno));
  struct stat info {};
  std::string refused;
  if (::fstat(fd, &info) != 0) {
    refused = os_error_text(errno);
  } else if (info.st_uid != ::geteuid()) {
    refused = quoted + " is owned by another user";
  } else if (info.st_mode & 077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    refused = quoted + " is open to other users (mode " + mode + ")";
  }
  if (!refused.empty()) {
    ::close(fd);
    return err(kUploadsFailed + refused);
  }
  return fd;
}

std::error_code copy_contents(int from, int to) {
  std::vector<char> buffer(size_t(1) << 20);
  while (true) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {errno, std::system_category()};
    if (got == 0) return {};
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::write(to, buffer.data() + put, static_cast<size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {errno, std::system_category()};
      put += n;
    }
  }
}

}  // namespace

Result<std::string> copy_file_to_uploads(const std::string& source_path) {
  const fs::path uploads = audio_temp_dir() / "kiv_uploads";
  auto opened = open_uploads_folder(uploads);
  if (!opened) return Error{opened.error()};
  Descriptor folder(*opened);
  const auto component = last_component(source_path);
  if (!component) return err("Invalid file path");
  const std::string name = utf8_lossy(*component);

  // A folder is refused in these words rather than as an unreadable file;
  // without O_NONBLOCK a FIFO swapped in after the look would hold the open.
  if (auto regular = require_regular_file("Failed to copy file", source_path); !regular)
    return Error{regular.error()};
  Descriptor source(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (source.get() < 0) return err(kCopyFailed + os_error_text(errno));
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return err(kCopyFailed + os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return err(kCopyFailed + os_error_text(EINVAL));

  // A name no other call holds: O_EXCL refuses one that is taken, even by a
  // call of another process in the same second.
  std::string copy_name;
  int fd = -1;
  while (fd < 0) {
    copy_name = name_seconds() + "_" + name_tag() + "_" + name;
    fd = ::openat(folder.get(), copy_name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return err(kCopyFailed + os_error_text(errno));
  }
  Descriptor target(fd);
  // The creation mask may have taken the user's own bits too.
  std::error_code failed;
  if (::fchmod(target.get(), 0600) != 0) failed = {errno, std::system_category()};
  if (!failed) failed = copy_contents(source.get(), target.get());
  if (auto closed = target.close(); !failed) failed = closed;
  if (failed) {
    ::unlinkat(folder.get(), copy_name.c_str(), 0);
    return err(kCopyFailed + os_error_text(failed));
  }
  return path_text(uploads / copy_name);
}

}  // namespace kiv
