#include "sync/package_import.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <set>

#include "audio/import.h"
#include "core/files.h"
#include "core/text.h"
#include "core/zip.h"
#include "store/audio_chunks.h"
#include "store/db.h"
#include "store/transcripts_table.h"
#include "store/transcript_updates.h"
#include "sync/package_format.h"
#include "sync/staged_file.h"
#include "waveform/peaks_table.h"

namespace kiv {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The most audio one package may declare: a day of four-channel 48 kHz
// 16-bit recording is 33 GB (31 GiB); twice that leaves room for the
// channel and chunk files that travel beside it.
constexpr uint64_t kMaxPackageAudioBytes = uint64_t(64) << 30;
// What must stay free on the disk once the audio is extracted: the
// database's journal, the peaks and the chunk rows the import writes next
// may share the disk, and a disk filled to its last block breaks the user's
// other programs too.
constexpr uint64_t kExtractionReserveBytes = uint64_t(32) << 20;
constexpr uint64_t kMiB = uint64_t(1) << 20;
// Marks a file being extracted: ".main.wav.extracting-Xy12Zw".
constexpr std::string_view kExtractingInfix = ".extracting-";

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string quoted(const std::string& name) { return json(name).dump(); }

Error refused_name(const std::string& file_name) {
  return err("Refused package asset " + quoted(file_name) +
             ": its file name must be a relative path inside the assets folder");
}

// The components of a relative file name, or nothing when it is empty,
// absolute, holds NUL or a ".." component. "." and empty components drop out.
std::optional<std::vector<std::string>> safe_components(const std::string& file_name) {
  if (file_name.empty() || file_name.front() == '/' || file_name.find('\0') != std::string::npos)
    return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= file_name.size()) {
    const auto slash = file_name.find('/', start);
    const auto end = slash == std::string::npos ? file_name.size() : slash;
    std::string part = file_name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// "a.mp3" as the n-th holder of its name: "a (n).mp3".
std::string numbered(const std::string& name, int n) {
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : "";
  return stem + " (" + std::to_string(n) + ")" + extension;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// A folder the import made, removed again (when still empty) if it fails.
struct CreatedFolder {
  FolderHandle parent;
  std::string name;
};

class CreatedFolders {
 public:
  ~CreatedFolders() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      ::unlinkat(it->parent->get(), it->name.c_str(), AT_REMOVEDIR);
  }
  void add(CreatedFolder folder) { made_.push_back(std::move(folder)); }
  void keep() { made_.clear(); }

 private:
  std::vector<CreatedFolder> made_;
};

FolderHandle folder_handle(int fd) { return std::make_shared<const Descriptor>(fd); }

// Opens (creating when missing) each folder below `root` without following
// a link; the last one is the target's folder.
Result<FolderHandle> open_folders(const FolderHandle& root, const std::vector<std::string>& folders,
                                  CreatedFolders& created) {
  FolderHandle current = root;
  for (const auto& name : folders) {
    if (::mkdirat(current->get(), name.c_str(), 0777) == 0)
      created.add({current, name});
    else if (errno != EEXIST)
      return err(os_error_text(errno));
    const int next = ::openat(current->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return err(os_error_text(errno));
    current = folder_handle(next);
  }
  return current;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return err(io_error_message({errno, std::system_category()}));
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

// One asset as the checks before extraction found it.
struct PlannedAsset {
  const KivPackageAsset* asset;
  std::vector<std::string> target;  // components below the extraction folder
  uint64_t size;                    // as the archive declares it
};

Error shared_entry(const KivPackageAsset& asset) {
  return err("Refused package asset " + quoted(asset.file_name) + ": its entry " + quoted(asset.entry_path) +
             " belongs to an earlier asset");
}

// Everything that can be told before a byte is written: each entry is there
// and read by one asset only, each name is safe and its own, and the sizes
// the archive declares stay within what a package may hold.
Result<std::vector<PlannedAsset>> plan_extraction(const ZipReader& package,
                                                  const std::vector<KivPackageAsset>& assets) {
  std::vector<PlannedAsset> plan;
  std::set<std::string> taken;  // lower-cased, so a case-blind disk keeps them apart too
  std::set<std::string> entries;
  uint64_t total = 0;
  for (const auto& asset : assets) {
    if (asset.entry_path.find('\0') != std::string::npos) return refused_name(asset.file_name);
    auto found = package.find(asset.entry_path);
    if (!found) return err("Package asset missing (" + asset.entry_path + "): " + found.error());
    auto parts = safe_components(asset.file_name);
    if (!parts) return refused_name(asset.file_name);
    // One entry under many names would cost its size for each of them.
    if (!entries.insert(asset.entry_path).second) return shared_entry(asset);
    const std::string natural = parts->back();
    for (int n = 2; taken.count(ascii_lower(joined(*parts))); ++n) parts->back() = numbered(natural, n);
    taken.insert(ascii_lower(joined(*parts)));
    const uint64_t size = (*found)->size;
    total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    plan.push_back({&asset, std::move(*parts), size});
  }
  if (total > kMaxPackageAudioBytes)
    return err("Refused .kiv package: its audio declares " + std::to_string(total) + " bytes, more than the " +
               std::to_string(kMaxPackageAudioBytes >> 30) + " GiB a package may hold");
  return plan;
}

// The declared sizes, each rounded up to whole blocks, and the reserve must
// fit in the space the folder's disk has free. A disk that does not say
// passes; its writes then report a full disk themselves.
Result<void> check_free_space(int folder, const fs::path& shown, const std::vector<PlannedAsset>& plan) {
  struct statvfs disk {};
  if (::fstatvfs(folder, &disk) != 0) return {};
  const uint64_t block = disk.f_frsize ? disk.f_frsize : 1;
  uint64_t needed = 0;
  for (const auto& planned : plan) needed += (planned.size + block - 1) / block * block;
  const uint64_t free = static_cast<uint64_t>(disk.f_bavail) * block;
  if (needed <= free && kExtractionReserveBytes <= free - needed) return {};
  return err("Not enough disk space to extract the package into " + quoted(utf8_lossy(shown.string())) +
             ": its audio needs " + std::to_string((needed + kMiB - 1) / kMiB) + " MiB and " +
             std::to_string(kExtractionReserveBytes / kMiB) + " MiB must stay free, but " +
             std::to_string(free / kMiB) + " MiB are free");
}

// Files marked as being extracted in a folder no other import is writing
// to: an import that was stopped midway left them.
void remove_extraction_leftovers(int folder, const fs::path& shown) {
  for (const auto& staged : staged_names(folder, kExtractingInfix)) {
    struct stat info {};
    if (::fstatat(folder, staged.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlinkat(folder, staged.name.c_str(), 0) == 0)
      spdlog::info("[kiv:package] removed {}, left by an import that was stopped", (shown / staged.name).string());
  }
}

// Writes every planned asset to a file of its own beside its target; the
// files are renamed into place only once all of them are whole, and on any
// failure they are removed, with the folders made for them. The leftovers
// of stopped imports go from each folder below the root as it is opened,
// when this import is the folder's only writer.
Result<void> extract_assets(const ZipReader& package, const FolderHandle& root, const fs::path& shown,
                            const std::vector<PlannedAsset>& plan, bool sole_writer) {
  CreatedFolders created;
  std::map<std::string, FolderHandle> folders{{"", root}};  // by their path below the root
  std::vector<StagedFile> staged;
  for (const auto& planned : plan) {
    const std::vector<std::string> path(planned.target.begin(), planned.target.end() - 1);
    const std::string key = joined(path);
    auto known = folders.find(key);
    if (known == folders.end()) {
      auto folder = open_folders(root, path, created);
      if (!folder) return err("Failed to prepare asset dir: " + folder.error());
      if (sole_writer) remove_extraction_leftovers((*folder)->get(), shown / key);
      known = folders.emplace(key, *folder).first;
    }
    const FolderHandle& folder = known->second;
    const std::string& name = planned.target.back();
    // In the target's place a link or a folder fails as opening it for
    // writing would; a file there is replaced, never written through.
    struct stat existing {};
    if (::fstatat(folder->get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(existing.st_mode)) return err("Failed to create extracted asset: " + os_error_text(ELOOP));
      if (S_ISDIR(existing.st_mode)) return err("Failed to create extracted asset: " + os_error_text(EISDIR));
    }
    auto file = StagedFile::create(folder, name, kExtractingInfix);
    if (!file) return err("Failed to create extracted asset: " + file.error());
    std::optional<std::string> write_failure;
    auto read = package.read(planned.asset->entry_path, [&](std::string_view block) -> Result<void> {
      if (auto put = write_all(file->fd(), block); !put) {
        write_failure = put.error();
        return put;
      }
      return {};
    });
    if (write_failure) return err("Failed to write extracted asset: " + *write_failure);
    if (!read) return err("Failed to read package asset: " + read.error());
    if (auto finished = file->finish(); !finished) return err("Failed to write extracted asset: " + finished.error());
    staged.push_back(std::move(*file));
  }
  for (auto& file : staged)
    if (auto moved = file.commit(); !moved) return err("Failed to create extracted asset: " + moved.error());
  created.keep();
  return {};
}

// Refuses what is not a regular file before anything reads it: opening a
// FIFO for reading waits for a writer, and a device such as /dev/zero never
// ends. Opened without waiting, so the open itself cannot hang. A folder
// goes on to the archive reader, which names it.
Result<void> require_package_file(const std::string& kiv_path) {
  const std::string failed = "Failed to open .kiv package: ";
  Fd probe(::open(kiv_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (probe.fd < 0) return err(failed + os_error_text(errno));
  struct stat info {};
  if (::fstat(probe.fd, &info) != 0) return err(failed + os_error_text(errno));
  if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return {};
  const char* kind = S_ISFIFO(info.st_mode)   ? "a FIFO"
                     : S_ISCHR(info.st_mode)  ? "a character device"
                     : S_ISBLK(info.st_mode)  ? "a block device"
                     : S_ISSOCK(info.st_mode) ? "a socket"
                                              : "another kind of file";
  return err(failed + quoted(utf8_lossy(kiv_path)) + " is " + kind + ", not a regular file");
}

template <typename Record>
Result<Record> read_entry(const ZipReader& package, std::string_view entry, uint64_t cap,
                          Result<Record> (*decode)(std::string_view)) {
  const std::string name(entry);
  auto found = package.find(entry);
  if (!found) return err(name + " missing in package: " + found.error());
  auto text = package.read_text(entry, cap);
  if (!text) return err("Failed to read " + name + ": " + text.error());
  auto record = decode(*text);
  if (!record) return err("Invalid " + name + ": " + record.error());
  return record;
}

std::optional<std::string> compact(const std::optional<json>& value) {
  if (!value) return std::nullopt;
  try {
    return value->dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

template <typename List>
std::optional<std::string> compact_list(const std::optional<List>& list) {
  if (!list) return std::nullopt;
  return compact(json(*list));
}

// A length in seconds that a record may carry: finite and above 0.
std::optional<double> measured_length(const std::optional<double>& seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
  return seconds;
}

}  // namespace

Result<fs::path> package_extraction_folder(const std::string& kiv_path) {
  std::string_view whole = kiv_path;
  while (whole.size() > 1 && whole.back() == '/') whole.remove_suffix(1);
  const fs::path path(whole);
  if (whole.empty() || whole == "/" || !path.has_filename()) return err("Invalid .kiv path");
  std::string name = path.filename().string();
  if (name == ".." || name == ".") return err("Invalid .kiv path");
  const auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (stem.empty() || !is_valid_utf8(stem)) stem = "import";
  return path.parent_path() / ("." + stem + "_kiv_assets");
}

Result<std::string> open_transcript_from_kiv_package(AppServices& services, const std::string& kiv_path) {
  if (auto file = require_package_file(kiv_path); !file) return Error{file.error()};
  auto package = ZipReader::open_file(kiv_path);
  if (!package) return err("Invalid .kiv package: " + package.error());
  auto manifest =
      read_entry<KivPackageManifest>(*package, kPackageManifestEntry, kMaxManifestBytes, &decode_package_manifest);
  if (!manifest) return Error{manifest.error()};
  auto document = read_entry<KivPackageTranscriptPayload>(*package, kPackageTranscriptEntry,
                                                         kMaxTranscriptDocumentBytes, &decode_transcript_payload);
  if (!document) return Error{document.error()};

  auto folder = package_extraction_folder(kiv_path);
  if (!folder) return Error{folder.error()};
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return err("Failed to create assets folder: " + os_error_text(ec));
  // A link in place of the folder would carry every asset to wherever it points.
  Fd opened(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (opened.fd < 0) {
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR)
      return err("Failed to create assets folder: " + quoted(utf8_lossy(folder->string())) +
                 " is not a folder of its own");
    return err("Failed to create assets folder: " + os_error_text(error));
  }
  const FolderHandle root = folder_handle(std::exchange(opened.fd, -1));

  auto plan = plan_extraction(*package, manifest->assets);
  if (!plan) return Error{plan.error()};
  // Imports into one folder take turns (the lock goes with the descriptor),
  // so that a file marked as being extracted there is one an import that
  // was stopped left behind; those go before the free space is measured.
  int locked;
  while ((locked = ::flock(root->get(), LOCK_EX)) != 0 && errno == EINTR) {
  }
  const bool sole_writer = locked == 0;
  if (sole_writer) remove_extraction_leftovers(root->get(), *folder);
  if (auto room = check_free_space(root->get(), *folder, *plan); !room) return Error{room.error()};
  if (auto done = extract_assets(*package, root, *folder, *plan, sole_writer); !done) return Error{done.error()};
  ::flock(root->get(), LOCK_UN);

  std::map<std::string, std::string> extracted;  // original path -> extracted path
  std::vector<std::string> extracted_in_order;
  for (const auto& planned : *plan) {
    const std::string target = utf8_lossy((*folder / joined(planned.target)).string());
    extracted[planned.asset->original_path] = target;
    extracted_in_order.push_back(target);
  }

  std::string audio_path = document->audio_path;
  if (manifest->primary_audio_original_path) {
    if (auto hit = extracted.find(*manifest->primary_audio_original_path); hit != extracted.end())
      audio_path = hit->second;
  }
  if (is_white_space_only(audio_path)) {
    if (extracted_in_order.empty()) return err("No extracted audio found in package");
    audio_path = extracted_in_order.front();
  }

  auto rewritten = [&](const std::string& original) {
    auto hit = extracted.find(original);
    return hit == extracted.end() ? original : hit->second;
  };
  if (document->channel_files && document->channel_files->is_object()) {
    auto& files = *document->channel_files;
    auto paths = files.find("channelPaths");
    if (paths != files.end() && paths->is_array()) {
      for (auto& element : *paths)
        if (element.is_string()) element = rewritten(element.get<std::string>());
    }
    // The editor plays the mix before the file URL: a mix the package
    // carries must be named by its extracted copy, not by the sender's path.
    if (auto mix = files.find("allMixPath"); mix != files.end() && mix->is_string())
      *mix = rewritten(mix->get<std::string>());
  }
  if (document->audio_chunks) {
    for (auto& chunk : *document->audio_chunks) {
      chunk.file_path = rewritten(chunk.file_path);
      if (chunk.source_file) chunk.source_file = rewritten(*chunk.source_file);
    }
  }

  AudioProcessingRequest request;
  request.files = {audio_path};
  auto id = process_audio_files(services, request);
  if (!id) return Error{id.error()};

  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_transcripts_table(*db); !ready) return Error{ready.error()};

  std::string text;
  for (const auto& word : document->words) {
    if (!word.is_object()) continue;
    auto member = word.find("word");
    if (member == word.end() || !member->is_string()) continue;
    if (!text.empty()) text += ' ';
    text += member->get_ref<const std::string&>();
  }
  std::string words_json;
  try {
    words_json = json(document->words).dump();
  } catch (const json::exception& e) {
    return err(std::string("Failed to serialise words: ") + e.what());
  }
  std::optional<std::string> paragraphs_json;
  if (!document->paragraphs.empty()) {
    try {
      paragraphs_json = json(document->paragraphs).dump();
    } catch (const json::exception& e) {
      return err(std::string("Failed to serialise paragraphs: ") + e.what());
    }
  }

  auto update = db->prepare(
      "UPDATE simple_transcripts SET full_text = ?2, raw_json = ?3, rendered_text = ?4, status = ?5, "
      "reviewer_status = ?6, progress_percent = ?7, paragraphs_json = ?8, case_metadata = ?9, "
      "scheduled_start_at = ?10, selection_history_json = ?11, checkpoints_json = ?12, step_results = ?13, "
      "channel_files = ?14, activity_analysis = ?15, duration = COALESCE(duration, ?16) WHERE id = ?1");
  if (!update) return err("Failed to update imported transcript: " + update.error());
  update->bind(1, std::string_view(*id));
  update->bind(2, std::string_view(text));
  update->bind(3, std::string_view(words_json));
  update->bind(4, std::string_view(text));
  update->bind(5, std::string_view(document->status.value_or("COMPLETED")));
  update->bind(6, document->reviewer_status);
  update->bind(7, document->progress_percent);
  update->bind(8, paragraphs_json);
  update->bind(9, compact(document->case_metadata));
  update->bind(10, document->scheduled_start_at);
  update->bind(11, compact_list(document->selection_history));
  update->bind(12, compact_list(document->checkpoints));
  update->bind(13, compact_list(document->step_results));
  update->bind(14, compact(document->channel_files));
  update->bind(15, compact(document->activity_analysis));
  // The sender's length stands in until the probe of this machine's copy
  // measures it; a length the probe already stored is kept.
  update->bind(16, measured_length(document->duration));
  if (auto ran = update->run(); !ran) return err("Failed to update imported transcript: " + ran.error());

  if (document->waveform_peaks) {
    const auto& peaks = *document->waveform_peaks;
    if (auto saved = save_waveform_peaks(*id, peaks.bins, peaks.duration, float_list_json_text(peaks.min),
                                         float_list_json_text(peaks.max));
        !saved)
      return Error{saved.error()};
  }
  if (document->channel_peaks && document->channel_peaks->is_object() && !document->channel_peaks->empty()) {
    std::string channel_peaks;
    try {
      channel_peaks = document->channel_peaks->dump();
    } catch (const json::exception& e) {
      return err(std::string("Failed to serialise channel peaks: ") + e.what());
    }
    if (auto saved = update_transcript_channel_peaks(*id, channel_peaks); !saved) return Error{saved.error()};
  }
  if (document->audio_chunks) {
    if (auto saved = save_audio_chunks(*id, *document->audio_chunks); !saved) return Error{saved.error()};
  }
  return *id;
}

}  // namespace kiv
