/*
 * Supports work done with ffmpeg and ffprobe: it derives file names and filter arguments, confirms
 * that both programs can be found, and judges the output and the probe results afterwards. The
 * functions keep no state between calls; they read the environment, the disk or a probe afresh.
 * Name and number helpers signal unusable input with an empty value or a fallback, while the tool
 * and output checks return an error with a message.
 */
#include "audio/tools.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "audio/probe.h"
#include "core/files.h"
#include "core/jobs.h"
#include "core/text.h"
#include "core/process.h"

namespace kiv {

namespace fs = std::filesystem;

fs::path audio_temp_dir() {
  // An empty TMPDIR counts as unset. A set one is returned without checking that the folder
  // exists.
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
  std::error_code ec;
  fs::path system = fs::temp_directory_path(ec);
  return ec || system.empty() ? fs::path("/tmp") : system;
}

std::optional<std::string> file_stem(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // Only the last extension goes: "a.tar.gz" gives "a.tar". A leading dot starts a hidden name, so
  // ".cover" stays whole.
  const size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (!is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::string lower_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return "";
  // Only ASCII letters change, so the result does not depend on the locale and multibyte
  // characters stay intact.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

int64_t seconds_stamp() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string name_tag() { return random_uuid_v4().substr(0, 8); }

// Fixed notation avoids exponents, and to_chars ignores the locale, so the separator is always a
// point: 1e-7 becomes "0.0000001". The buffer holds any finite double, even the smallest, which
// needs over 300 digits.
std::string decimal_text(double value) {
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// The whole text must be a number: "+2" gives 2, while "1.5s" and "+-2" fail. "inf" and "nan" are
// accepted, so a caller that needs a finite value must check.
std::optional<double> parse_decimal(std::string_view text) {
  // from_chars takes no "+"; a second sign after it must still fail.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string afade_filter(double duration, double fade_seconds) {
  const std::string length = decimal_text(fade_seconds);
  const std::string fade_in = "afade=t=in:st=0:d=" + length;
  // The negated comparison also catches NaN. Without a usable length the fade-out has no place to
  // start, so only the fade-in is returned.
  if (!(duration > 0) || !std::isfinite(duration)) return fade_in;
  // A 10 second clip starts fading out at 9.7; one of 0.6 seconds or less starts at 0, so the
  // start is never negative.
  const double start = duration > 0.6 ? duration - 0.3 : 0;
  return fade_in + ",afade=t=out:st=" + decimal_text(start) + ":d=" + length;
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

bool found_on_search_path(const std::string& program) {
  const char* search = std::getenv("PATH");
  const std::string folders = search ? search : "/bin:/usr/bin";
  size_t start = 0;
  // The "<=" lets a trailing colon yield one last empty entry, which means the current folder, as
  // an empty entry does anywhere in the list.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    struct stat info {};
    // The regular file test matters because access also grants X_OK on a folder that may be
    // entered.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

Result<void> require_audio_tools() {
  for (const char* program : {"ffmpeg", "ffprobe"})
    if (!found_on_search_path(program)) return err(std::string(program) + " was not found on the search path");
  return {};
}

namespace {

// Whether the disk that holds `folder` has less room than ffmpeg's last
// write may have needed: one that did not fit leaves less than its 32 KiB
// buffer free.
bool disk_left_without_space(const fs::path& folder) {
  constexpr uint64_t kFull = 64 * 1024;
  struct statvfs disk {};
  // Widened before multiplying so that large disks do not overflow. With 4096-byte fragments, 15
  // free ones count as full and 16 do not. If statvfs fails, the disk is taken to have room.
  return ::statvfs(folder.c_str(), &disk) == 0 && static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < kFull;
}

}  // namespace

Result<uint64_t> written_output_size(const fs::path& output, std::string_view stat_failure) {
  std::error_code ec;
  const auto size = fs::file_size(output, ec);
  if (ec) return err(std::string(stat_failure) + io_error_message(ec));
  const std::string failed = "Failed to write output file \"" + path_text(output) + "\": ";
  // Tested before the size so that an empty file on a full disk is reported as lack of space. A
  // file with content is rejected here too, since its end may be missing.
  if (disk_left_without_space(output.parent_path()))
    return err(failed + io_error_message(std::make_error_code(std::errc::no_space_on_device)));
  if (size == 0) return err(failed + "it is empty");
  return static_cast<uint64_t>(size);
}

Result<int> audio_channel_count(const std::string& file_path, const CancelToken& cancel) {
  const AudioProbe probe = probe_audio(file_path, cancel);
  switch (probe.status) {
    case ProbeStatus::NotStarted:
    case ProbeStatus::Failed:
    case ProbeStatus::Cancelled: return err(probe.error);
    // An unreadable result is not an error by itself; the stream check below decides.
    case ProbeStatus::Unreadable:
    case ProbeStatus::Ok: break;
  }
  const ProbedStream* audio = probe.first_audio();
  if (!audio || !audio->channels) return err("No audio stream in " + file_path);
  return static_cast<int>(*audio->channels);
}

Result<nlohmann::json> ffprobe_audio(const std::string& file_path, const CancelToken& cancel) {
  AudioProbe probe = probe_audio(file_path, cancel);
  if (!probe.ok()) return err(std::move(probe.error));
  // A member of a local is not moved implicitly on return, so without std::move the JSON would be
  // copied.
  return std::move(probe.json);
}

}  // namespace kiv
