#include "sync/package_export.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <unordered_set>

#include "core/clock.h"
#include "core/files.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "core/zip.h"
#include "store/db.h"
#include "sync/package_format.h"
#include "sync/staged_file.h"
#include "waveform/peaks_table.h"

namespace kiv {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Assets pass from file to archive in blocks of this size.
constexpr size_t kAssetBlock = size_t(1) << 20;
// The package is written as ".hearing.kiv" + this + six letters beside
// its target, the name mkstemp gave it before, so that leftovers of either
// are known by the same rule.
constexpr std::string_view kPackageStagingInfix = ".";
// How long a package's hidden file has gone unwritten before it counts as
// left by an export that was killed: a running export writes every block
// of audio it reads (and holds the file locked besides), so ten minutes of
// silence means no one is coming back to it.
constexpr auto kStalePackageAge = std::chrono::minutes(10);

// The audio types of the page's import rules.
bool audio_type(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = ascii_lower(name.substr(dot + 1));
  for (const char* known : {"trm", "mp3", "m4a", "wav", "aac"})
    if (extension == known) return true;
  return false;
}

std::optional<json> parsed(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  // A column stored deeper than any reader accepts counts as unreadable:
  // copying or writing such a value would recurse once per level.
  if (json_nesting_fault(*text)) return std::nullopt;
  auto value = json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::vector<json>> parsed_list(const std::optional<std::string>& text) {
  auto value = parsed(text);
  if (!value || !value->is_array()) return std::nullopt;
  return value->get<std::vector<json>>();
}

// The file stem as the dialog and the document name it: the last component
// without its final extension.
std::optional<std::string> stem_of(const std::string& path) {
  std::string_view whole = path;
  while (whole.size() > 1 && whole.back() == '/') whole.remove_suffix(1);
  const auto slash = whole.rfind('/');
  const std::string name(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  const auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

KivPackageTranscriptPayload document_of(const Transcript& row, const std::string& source,
                                        const std::vector<AudioChunkRow>& chunks) {
  KivPackageTranscriptPayload d;
  d.version = kTranscriptDocumentVersion;
  d.audio_path = source;
  d.words = parsed_list(row.raw_json).value_or(std::vector<json>{});
  d.paragraphs = parsed_list(row.paragraphs_json).value_or(std::vector<json>{});
  d.case_metadata = parsed(row.case_metadata);
  d.scheduled_start_at = row.scheduled_start_at;
  d.duration = row.duration;
  d.selection_history = parsed_list(row.selection_history_json);
  d.checkpoints = parsed_list(row.checkpoints_json);
  d.step_results = parsed_list(row.step_results);
  d.status = row.status;
  d.reviewer_status = row.reviewer_status;
  d.progress_percent = row.progress_percent;
  d.channel_files = parsed(row.channel_files);
  d.activity_analysis = parsed(row.activity_analysis);
  std::vector<AudioChunkInsert> inserts;
  for (const auto& chunk : chunks)
    inserts.push_back({chunk.channel_index, chunk.chunk_index, chunk.file_path, chunk.global_start_sec,
                       chunk.global_end_sec, chunk.duration_sec, chunk.source_file});
  d.audio_chunks = std::move(inserts);
  auto peaks = parsed(row.channel_peaks_json);
  if (peaks && peaks->is_object() && !peaks->empty()) d.channel_peaks = std::move(peaks);
  return d;
}

// Copies one file into the open entry, a block at a time.
Result<void> copy_asset(ZipWriter& writer, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err("Failed to read asset " + path + ": " + os_error_text(errno));
  Descriptor file(fd);
  std::string block(kAssetBlock, '\0');
  while (true) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return err("Failed to read asset " + path + ": " + os_error_text(errno));
    if (got == 0) return {};
    if (auto put = writer.write(std::string_view(block.data(), static_cast<size_t>(got))); !put)
      return err("Failed to write package bytes: " + put.error());
  }
}

// Whether the open file is empty or starts as a ZIP archive does, as a
// package being written always does.
bool empty_or_zip(int fd) {
  char head[4];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  return got == 0 || (got == 4 && std::string_view(head, 4) == std::string_view("PK\x03\x04", 4));
}

// Removes the hidden files that exports killed while writing left in the
// folder. The next export to that folder is the one moment the program
// knows of it, and the user sees the folder change only where they are
// saving. Only what an export makes is taken: a hidden regular file of this
// user named for a package, empty or holding the start of a ZIP archive, that
// no writer holds locked and that has not changed for a while.
void remove_export_leftovers(int folder, const fs::path& shown) {
  const auto now = std::chrono::system_clock::now();
  for (const auto& staged : staged_names(folder, kPackageStagingInfix)) {
    if (!ascii_lower(staged.target).ends_with(".kiv")) continue;
    struct stat named {};
    if (::fstatat(folder, staged.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != ::geteuid())
      continue;
    const auto written = std::chrono::system_clock::from_time_t(named.st_mtim.tv_sec);
    if (now - written < kStalePackageAge) continue;
    const int fd = ::openat(folder, staged.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    Descriptor file(fd);
    struct stat opened {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev || !empty_or_zip(fd))
      continue;
    if (::unlinkat(folder, staged.name.c_str(), 0) == 0)
      spdlog::info("[kiv:package] removed {}, left by an export that was stopped", (shown / staged.name).string());
  }
}

}  // namespace

std::vector<std::string> collect_audio_asset_paths(const Transcript& row, const std::vector<AudioChunkRow>& chunks,
                                                   std::vector<std::string>* left_out) {
  std::vector<std::string> candidates;
  if (row.source_file_path) candidates.push_back(*row.source_file_path);
  if (row.file_url) candidates.push_back(*row.file_url);
  if (auto files = parsed(row.channel_files); files && files->is_object()) {
    auto paths = files->find("channelPaths");
    if (paths != files->end() && paths->is_array())
      for (const auto& element : *paths)
        if (element.is_string()) candidates.push_back(element.get<std::string>());
  }
  for (const auto& chunk : chunks) candidates.push_back(chunk.file_path);

  std::vector<std::string> taken;
  std::unordered_set<std::string> seen;
  for (const auto& candidate : candidates) {
    if (trim_blanks(candidate).empty()) continue;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) continue;
    if (!seen.insert(candidate).second) continue;
    if (!S_ISREG(info.st_mode) || !audio_type(candidate)) {
      if (left_out) left_out->push_back(candidate);
      continue;
    }
    taken.push_back(candidate);
  }
  return taken;
}

std::string proposed_package_name(const std::string& filename) {
  return stem_of(filename).value_or("transcript") + ".kiv";
}

std::string with_package_extension(const std::string& chosen) {
  fs::path path(chosen);
  if (ascii_lower(path.extension().string()) == ".kiv") return chosen;
  path.replace_extension("kiv");
  return path.string();
}

Result<std::optional<std::string>> export_transcript_to_kiv_package(FileDialogs& dialogs,
                                                                    const std::string& transcript_id) {
  auto db = open_db();
  if (!db) return Error{db.error()};
  auto loaded = get_transcript(transcript_id);
  if (!loaded) return err("Failed to load transcript: " + loaded.error());
  if (!*loaded) return err("Failed to load transcript: Query returned no rows");
  const Transcript& row = **loaded;
  auto chunks = get_audio_chunks(transcript_id);
  if (!chunks) return Error{chunks.error()};

  std::vector<std::string> left_out;
  const auto assets = collect_audio_asset_paths(row, *chunks, &left_out);
  for (const auto& path : left_out)
    spdlog::warn("[kiv:package] export of {} leaves out {}: not a regular audio file", transcript_id, path);
  std::string source;
  if (row.source_file_path) source = *row.source_file_path;
  else if (row.file_url) source = *row.file_url;
  else if (!assets.empty()) source = assets.front();
  else return err("No source audio path found on transcript");

  std::optional<std::string> start_folder;
  const fs::path parent = fs::path(source).parent_path();
  std::error_code ec;
  if (!parent.empty() && fs::is_directory(parent, ec)) start_folder = parent.string();
  auto chosen = wait_for_dialog_answer<std::optional<std::string>>([&](auto done) {
    dialogs.save_file(proposed_package_name(row.filename), {FileFilter{"KIV package", {"kiv"}}}, start_folder,
                      std::move(done));
  });
  if (!chosen) return std::optional<std::string>();
  const fs::path target = with_package_extension(*chosen);

  auto document = document_of(row, source, *chunks);
  if (auto peaks = get_waveform_peaks(transcript_id); peaks && *peaks) document.waveform_peaks = **peaks;

  // Renaming the archive onto a folder could only fail once it is written.
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
    return err("Failed to create package: " + os_error_text(EISDIR));
  const fs::path package_folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  auto folder = open_staging_folder(package_folder.string());
  if (!folder) return err("Failed to create package: " + folder.error());
  remove_export_leftovers((*folder)->get(), package_folder);
  auto staged = StagedFile::create(*folder, target.filename().string(), kPackageStagingInfix);
  if (!staged) return err("Failed to create package: " + staged.error());
  staged->lock();
  const int archive_fd = ::fcntl(staged->fd(), F_DUPFD_CLOEXEC, 0);
  if (archive_fd < 0) return err("Failed to create package: " + os_error_text(errno));
  ZipWriter writer(zip_descriptor_output(archive_fd), std::chrono::system_clock::now());

  KivPackageManifest manifest;
  for (size_t i = 0; i < assets.size(); ++i) {
    const std::string name = package_asset_file_name(assets[i]);
    const std::string entry = package_audio_entry_name(i, name);
    if (auto started = writer.start_entry(entry); !started)
      return err("Failed to write package entry: " + started.error());
    if (auto copied = copy_asset(writer, assets[i]); !copied) return Error{copied.error()};
    manifest.assets.push_back({assets[i], entry, name});
  }
  manifest.created_at = now_rfc3339();
  manifest.primary_audio_original_path = source;
  const std::string manifest_text = manifest_json_text(manifest);
  if (auto started = writer.start_entry(kPackageManifestEntry); !started)
    return err("Failed to start manifest entry: " + started.error());
  if (auto written = writer.write(manifest_text); !written) return err("Failed to write manifest: " + written.error());
  const std::string document_text = transcript_json_text(document);
  if (auto started = writer.start_entry(kPackageTranscriptEntry); !started)
    return err("Failed to start transcript entry: " + started.error());
  if (auto written = writer.write(document_text); !written)
    return err("Failed to write transcript payload: " + written.error());
  if (auto finished = writer.finish(); !finished) return err("Failed to finalize package: " + finished.error());
  if (auto moved = staged->commit(); !moved) return err("Failed to finalize package: " + moved.error());
  return std::optional<std::string>(utf8_lossy(target.string()));
}

}  // namespace kiv
