#include "sync/data_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <filesystem>

#include "core/files.h"
#include "core/text.h"
#include "sync/package_format.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// A data file holds the same document as a package's transcript entry, so it
// is read within the same limit: a day-long hearing's words and peaks come to
// some tens of MiB, and the whole text goes on to the page.
constexpr uint64_t kMaxDataFileBytes = kMaxTranscriptDocumentBytes;

// The last component as a path names it: trailing separators and "."
// components are no name of their own, and ".." names none.
std::optional<std::string> final_name(std::string_view path) {
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  if (path.empty() || path == "/" || path == ".") return std::nullopt;
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return std::string(name);
}

Result<std::string> beside_audio(const std::string& audio_path, std::string_view suffix) {
  auto name = final_name(audio_path);
  if (!name) return err("Invalid audio path");
  // A name that starts with its only dot (".hidden") is all stem.
  const auto dot = name->rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? *name : name->substr(0, dot);
  if (!is_valid_utf8(stem)) return err("Invalid audio path");
  std::string_view whole = audio_path;
  while (whole.size() > 1 && whole.back() == '/') whole.remove_suffix(1);
  const fs::path parent = fs::path(whole).parent_path();
  return utf8_lossy((parent / (stem + std::string(suffix))).string());
}

// The whole file as UTF-8 text, or why not; `missing` when nothing is there.
Result<std::string> read_utf8(const std::string& path, bool& missing) {
  int os_error = 0;
  auto text = read_regular_file(path, kMaxDataFileBytes, &os_error);
  missing = os_error == ENOENT;
  if (!text) return Error{text.error()};
  if (!is_valid_utf8(*text)) return err("stream did not contain valid UTF-8");
  return text;
}

// The file a save replaces: the data-file path itself, or the file a link
// there names, so that the link stays. Whatever else is there is refused: a
// FIFO would hold the write until some reader came, and a folder or a device
// is no data file. Errors are whole texts, `operation` first.
Result<fs::path> save_target(std::string_view operation, const std::string& path) {
  const std::string failed = std::string(operation) + ": ";
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT) return fs::path(path);
    return err(failed + os_error_text(errno));
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return err(failed + os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return err(failed + os_error_text(EISDIR));
  if (auto regular = require_regular_file(operation, path); !regular) return Error{regular.error()};
  if (!S_ISLNK(entry.st_mode)) return fs::path(path);
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return err(failed + os_error_text(errno));
  return fs::path(resolved);
}

bool regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Result<std::string> get_kiv_data_path_for_audio(const std::string& audio_path) {
  return beside_audio(audio_path, ".kiv.json");
}

Result<std::string> get_legacy_kiv_package_path_for_audio(const std::string& audio_path) {
  return beside_audio(audio_path, ".kiv");
}

Result<std::optional<std::string>> read_kiv_data_file(const std::string& audio_path) {
  auto path = get_kiv_data_path_for_audio(audio_path);
  if (!path) return Error{path.error()};
  bool missing = false;
  auto text = read_utf8(*path, missing);
  if (text) return std::optional<std::string>(std::move(*text));
  if (!missing) return err("Failed to read kiv data file: " + text.error());
  auto legacy = get_legacy_kiv_package_path_for_audio(audio_path);
  if (!legacy) return Error{legacy.error()};
  auto older = read_utf8(*legacy, missing);
  if (older) return std::optional<std::string>(std::move(*older));
  if (missing) return std::optional<std::string>();
  return err("Failed to read fallback kiv data file: " + older.error());
}

Result<std::string> write_kiv_data_file(const std::string& audio_path, const std::string& json_content) {
  auto path = get_kiv_data_path_for_audio(audio_path);
  if (!path) return Error{path.error()};
  constexpr std::string_view kFailed = "Failed to write kiv data file";
  auto target = save_target(kFailed, *path);
  if (!target) return Error{target.error()};
  // Through a temporary beside it: a save that fails half way, on a full
  // disk say, leaves the previous file whole.
  if (auto error = write_file_whole(*target, json_content))
    return err(std::string(kFailed) + ": " + io_error_message(error));
  return *path;
}

std::optional<std::string> probe_adjacent_kiv_data(const std::vector<std::string>& paths) {
  for (const auto& audio : paths) {
    auto data = get_kiv_data_path_for_audio(audio);
    if (!data) continue;
    if (regular_file(*data)) return audio;
    auto legacy = get_legacy_kiv_package_path_for_audio(audio);
    if (legacy && regular_file(*legacy)) return audio;
  }
  return std::nullopt;
}

}  // namespace kiv
