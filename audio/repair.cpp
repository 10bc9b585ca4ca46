/*
 * Decides whether a ".trm" transcript still has its playback files and, if not, splits the
 * recording again and stores the new paths. The decision reads both the record and the disk: first
 * the source recording, then the file URL, then the mix and channel paths kept as JSON. Without a
 * source on disk nothing counts as needing repair, since there is nothing to rebuild from. A
 * separate function lists the ".trm" files of a folder.
 */
#include "core/text.h"
#include "audio/repair.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>

#include "audio/split.h"
#include "audio/tools.h"
#include "core/files.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// A lookup that fails counts as missing and does not throw, because the error code overload is
// used.
bool exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

// The ordered JSON type keeps the keys as inserted, so the dumped text has "message" before
// "repaired".
nlohmann::ordered_json outcome(const char* message, bool repaired) {
  nlohmann::ordered_json out;
  out["message"] = message;
  out["repaired"] = repaired;
  return out;
}

}  // namespace

// The ending is compared in lower case but the path keeps its own case: "  /a/h.TRM " gives
// "/a/h.TRM".
std::optional<std::string> trm_source_path_for_repair(const Transcript& t) {
  if (!t.source_file_path) return std::nullopt;
  const std::string path = trim_blanks(*t.source_file_path);
  if (path.empty()) return std::nullopt;
  if (!ascii_lower(path).ends_with(".trm") || !exists(path)) return std::nullopt;
  return path;
}

// False has two meanings: the files are all there, or the transcript has no usable recording.
bool trm_playback_needs_regen(const Transcript& t) {
  if (!trm_source_path_for_repair(t)) return false;
  if (!t.file_url || !exists(trim_blanks(*t.file_url))) return true;
  if (!t.channel_files) return true;
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // treats as missing files.
  auto files = nlohmann::json::parse(*t.channel_files, nullptr, false);
  if (files.is_discarded() || !files.is_object()) return true;
  auto mix = files.find("allMixPath");
  // The mix path is tested as stored: a stray blank makes it missing.
  if (mix == files.end() || !mix->is_string()) return true;
  const std::string& mix_path = mix->get_ref<const std::string&>();
  if (trim_blanks(mix_path).empty() || !exists(mix_path)) return true;
  auto channels = files.find("channelPaths");
  if (channels == files.end() || !channels->is_array() || channels->empty()) return true;
  // One entry that is blank, gone or not a string is enough to rebuild the whole split.
  for (const auto& path : *channels) {
    if (!path.is_string()) return true;
    const std::string& text = path.get_ref<const std::string&>();
    if (trim_blanks(text).empty() || !exists(text)) return true;
  }
  return false;
}

Result<nlohmann::ordered_json> ensure_trm_playback_assets(AppServices& services, const std::string& transcript_id) {
  return ensure_trm_playback_assets(services, transcript_id, services.stopping);
}

Result<nlohmann::ordered_json> ensure_trm_playback_assets(AppServices& services, const std::string& transcript_id,
                                                          const CancelToken& cancel) {
  auto transcript = get_transcript(transcript_id);
  if (!transcript) return Error{transcript.error()};
  // The outer result tells whether the lookup worked, the inner optional whether the record
  // exists.
  if (!*transcript) return err("Transcript not found");
  if (!trm_playback_needs_regen(**transcript))
    return outcome("TRM playback paths are present or this session is not TRM-based.", false);
  // The check above already found the source, but this looks at the disk again, so a recording
  // that goes in between ends in a message and not in a split.
  auto source = trm_source_path_for_repair(**transcript);
  if (!source) return outcome("No readable .trm file on disk (source_file_path) to rebuild channel audio.", false);
  spdlog::info("[kiv:audio] ensure_trm_playback_assets rebuilding split transcript_id={} trm={}", transcript_id,
               *source);
  auto split = split_audio_channels(services, *source, transcript_id, cancel);
  if (!split) return Error{split.error()};
  if (auto stored = persist_trm_split_for_transcript(services, transcript_id, *split); !stored)
    return Error{stored.error()};
  return outcome("Rebuilt TRM channel split under Application Support (trm_split/).", true);
}

Result<std::vector<std::string>> list_trm_files_in_directory(const std::string& dir_path) {
  std::error_code ec;
  // A missing path and a plain file both fail here with the same message.
  if (!fs::is_directory(dir_path, ec)) return err("Path is not a directory");
  fs::directory_iterator it(dir_path, ec);
  if (ec) return err("Failed to read directory: " + os_error_text(ec));
  std::vector<std::string> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = fs::path(dir_path) / it->path().filename();
    std::error_code kind;
    // A folder can be named "d.trm" too, so the extension alone is not enough.
    if (!fs::is_regular_file(path, kind)) continue;
    if (lower_extension(path) != "trm") continue;
    found.push_back(path_text(path));
  }
  // Directory order is unspecified. The sort compares bytes, so "A.trm" comes before "b.TRM".
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace kiv
