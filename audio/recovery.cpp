#include "audio/recovery.h"

#include <signal.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>

#include "audio/tools.h"
#include "core/folders.h"
#include "store/transcript.h"
#include "store/transcript_updates.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarkName = ".preparing";
// The intermediates in the system's temporary folder, named with their
// owner's process id after the prefix: split folders (whose raw WAVs are
// intermediates, their MP3s results) and concat lists. Cut segments and
// merged outputs are results the page holds, and stay.
constexpr const char* kOwnedTempPrefixes[] = {"kiv_channels_", "kiv_concat_"};
// Half-written files inside transcript folders: split intermediates and
// library copies still under their temporary name.
constexpr const char* kPartialSuffixes[] = {"_raw.wav", ".partial"};

bool process_alive(long pid) {
  if (pid <= 0 || pid > 0x3fffffff) return false;
  if (pid == static_cast<long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<long> leading_number(std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The owner of a temporary entry named "<prefix><pid>_...": nullopt when the
// name is not one of ours.
std::optional<long> owner_of(const std::string& name) {
  for (const char* prefix : kOwnedTempPrefixes) {
    if (!name.starts_with(prefix)) continue;
    // A name without an owner (written before owners were named) counts as
    // a dead owner's.
    return leading_number(std::string_view(name).substr(std::string_view(prefix).size())).value_or(0);
  }
  return std::nullopt;
}

bool ends_with_any(const std::string& name) {
  for (const char* suffix : kPartialSuffixes)
    if (name.ends_with(suffix)) return true;
  return false;
}

int remove_partials_under(const fs::path& dir) {
  int removed = 0;
  std::error_code ec;
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && ends_with_any(it->path().filename().string())) found.push_back(it->path());
  }
  for (const auto& file : found)
    if (fs::remove(file, ec)) ++removed;
  return removed;
}

}  // namespace

PreparationMark::PreparationMark(const std::string& transcript_id) {
  auto dir = get_transcript_dir(transcript_id);
  if (!dir) return;
  file_ = *dir / kMarkName;
  std::ofstream(file_) << ::getpid() << "\n";
}

PreparationMark::~PreparationMark() {
  if (file_.empty()) return;
  std::error_code ec;
  fs::remove(file_, ec);
}

std::string owner_tag() { return std::to_string(::getpid()) + "_"; }

RecoveryReport recover_interrupted_work() {
  RecoveryReport report;
  std::error_code ec;

  for (auto it = fs::directory_iterator(audio_temp_dir(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto owner = owner_of(name);
    if (!owner || process_alive(*owner)) continue;
    std::error_code gone;
    if (it->is_directory(gone)) {
      report.leftovers_removed += remove_partials_under(it->path());
    } else if (fs::remove(it->path(), gone)) {
      ++report.leftovers_removed;
    }
  }

  auto data = kiv_app_data_dir();
  if (!data) return report;
  ec.clear();
  for (auto it = fs::directory_iterator(*data, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    if (!it->is_directory(kind)) continue;
    const fs::path mark = it->path() / kMarkName;
    if (!fs::exists(mark, kind)) continue;
    long pid = 0;
    std::ifstream(mark) >> pid;
    if (process_alive(pid)) continue;
    const std::string id = it->path().filename().string();
    // An import killed while copying made the folder for a record it never
    // wrote: the folder is all there is of it.
    if (auto record = get_transcript(id); record && !*record) {
      std::error_code gone;
      fs::remove_all(it->path(), gone);
      ++report.leftovers_removed;
      continue;
    }
    report.leftovers_removed += remove_partials_under(it->path());
    if (auto marked = update_transcript_error(id, kPreparationCutShort); marked) {
      ++report.records_marked;
    } else {
      spdlog::warn("[kiv:audio] recovery could not mark transcript_id={} err={}", id, marked.error());
    }
    fs::remove(mark, kind);
  }
  if (report.records_marked || report.leftovers_removed)
    spdlog::info("[kiv:audio] recovery records_marked={} leftovers_removed={}", report.records_marked,
                 report.leftovers_removed);
  return report;
}

}  // namespace kiv
