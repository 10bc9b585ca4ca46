#include "sync/package_export.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <unordered_set>

#include "core/clock.h"
#include "core/files.h"
#include "core/text.h"
#include "core/zip.h"
#include "store/db.h"
#include "sync/package_format.h"
#include "waveform/peaks_table.h"

namespace kiv {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Assets pass from file to archive in blocks of this size.
constexpr size_t kAssetBlock = size_t(1) << 20;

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
  auto value = json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::vector<json>> parsed_list(const std::optional<std::string>& text) {
  auto value = parsed(text);
  if (!value || !value->is_array()) return std::nullopt;
  return value->get<std::vector<json>>();
}

template <typename T, typename Show>
T wait_for(Show&& show) {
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

// A temporary file beside the target, removed unless it was renamed into place.
class TemporaryPackage {
 public:
  static Result<TemporaryPackage> create(const fs::path& target) {
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return err(os_error_text(errno));
    // mkstemp's 0600 would keep the package from whoever the user shares the folder with.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    return TemporaryPackage(pattern);
  }
  TemporaryPackage(TemporaryPackage&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~TemporaryPackage() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  Result<void> rename_to(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return err(os_error_text(errno));
    path_.clear();
    return {};
  }

 private:
  explicit TemporaryPackage(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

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
  auto chosen = wait_for<std::optional<std::string>>([&](auto done) {
    dialogs.save_file(proposed_package_name(row.filename), {FileFilter{"KIV package", {"kiv"}}}, start_folder,
                      std::move(done));
  });
  if (!chosen) return std::optional<std::string>();
  const fs::path target = with_package_extension(*chosen);

  auto document = document_of(row, source, *chunks);
  if (auto peaks = get_waveform_peaks(transcript_id); peaks && *peaks) document.waveform_peaks = **peaks;

  auto temporary = TemporaryPackage::create(target);
  if (!temporary) return err("Failed to create package: " + temporary.error());
  auto output = zip_file_output(temporary->path());
  if (!output) return err("Failed to create package: " + output.error());
  ZipWriter writer(*output, std::chrono::system_clock::now());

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
  if (auto moved = temporary->rename_to(target); !moved) return err("Failed to finalize package: " + moved.error());
  return std::optional<std::string>(utf8_lossy(target.string()));
}

}  // namespace kiv
