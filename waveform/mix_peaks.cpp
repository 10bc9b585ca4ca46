/*
 * Computes the waveform peaks of a transcript's audio, saves them and hands back saved ones
 * without decoding again. A computation looks for stored peaks, takes the transcript's lock, looks
 * again, resolves an audio file from the caller's hint and the transcript's record, then decodes
 * and saves. The compute command and the mix and import jobs share that path, while channel peaks
 * are handed to a separate function. The binding step also sets the hooks on the services, so it
 * has to run before those hooks are called.
 */
#include "core/text.h"
#include "waveform/mix_peaks.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>

#include "audio/repair.h"
#include "core/jobs.h"
#include "waveform/peak_commands.h"
#include "waveform/peaks.h"
#include "waveform/transcript_lock.h"

namespace kiv {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

void add_candidate(std::vector<std::string>& list, const std::string& raw) {
  std::string path = trim_blanks(raw);
  if (path.empty()) return;
  if (path.starts_with("file://")) path.erase(0, 7);
  if (path.empty()) return;
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Locks go by transcript, so that work on one need not wait for another. The static is set up
// once, even if two threads make the first call together.
std::shared_ptr<FifoLock> mix_peak_compute_mutex_for(const std::string& transcript_id) {
  // Never destroyed: a job still finishing at exit may ask for its lock.
  static auto* locks = new TranscriptLocks;
  return locks->lock_for(transcript_id);
}

// A stored row whose min list is empty counts as no peaks, so it is computed again and not
// returned.
bool cache_hit(const std::optional<WaveformPeaksDto>& stored) { return stored && !stored->min.empty(); }

}  // namespace

// The caller's hint comes first, then the mix and channel files, then the URL and the source file.
// Nothing is checked on disk here, which lets the error message reuse the list to show what was
// tried.
std::vector<std::string> waveform_peak_path_candidates(const Transcript& t, const std::string& hint) {
  std::vector<std::string> list;
  add_candidate(list, hint);
  if (t.channel_files) {
    // With exceptions turned off, malformed JSON gives a value that is not an object, so a damaged
    // field is passed over and the other sources still count.
    auto files = json::parse(*t.channel_files, nullptr, false);
    if (files.is_object()) {
      // The keys are alternative spellings, but the loop doesn't stop at the first: each one
      // present adds its path.
      for (const char* key : {"allMixPath", "all_mix_path", "all"})
        if (auto it = files.find(key); it != files.end() && it->is_string()) add_candidate(list, *it);
      for (const char* key : {"channelPaths", "channel_paths", "channels"})
        if (auto it = files.find(key); it != files.end() && it->is_array())
          for (const auto& path : *it)
            if (path.is_string()) add_candidate(list, path);
    }
  }
  if (t.file_url) add_candidate(list, *t.file_url);
  if (t.source_file_path) add_candidate(list, *t.source_file_path);
  return list;
}

std::optional<std::string> first_readable_waveform_path(const Transcript& t, const std::string& hint) {
  for (const auto& candidate : waveform_peak_path_candidates(t, hint)) {
    // Only this copy is trimmed and lowered, for the extension test; the path itself is used as it
    // stands, since file names can be case-sensitive.
    const std::string name = ascii_lower(trim_blanks(candidate));
    if (name.ends_with(".avi") || name.ends_with(".divx")) continue;
    std::error_code ec;
    (void)fs::status(candidate, ec);
    if (ec || !fs::exists(candidate, ec)) continue;
    std::ifstream in(candidate, std::ios::binary);
    char head[12];
    // A RIFF file names its kind in bytes 8 to 11. "AVI " there is skipped whatever the extension
    // says, while a WAV file has "WAVE" and passes. A file shorter than 12 bytes fails the read
    // and so isn't taken for AVI.
    if (in && in.read(head, 12) && in.gcount() == 12 && std::string_view(head, 4) == "RIFF" &&
        std::string_view(head + 8, 4) == "AVI ") {
      spdlog::warn("[kiv:waveform] skipping RIFF/AVI file for mix peaks (wrong extension or video source): {}",
                   candidate);
      continue;
    }
    return candidate;
  }
  return std::nullopt;
}

// Tries the record as it is, then once more after a repair if one is due, and only then fails. It
// may therefore do the repair work on the caller's thread.
Result<std::string> resolve_waveform_audio_path(AppServices& services, const std::string& transcript_id,
                                                const std::string& hint) {
  auto record = get_transcript(transcript_id);
  if (!record) return Error{record.error()};
  if (!*record) return err("Transcript not found");
  if (auto path = first_readable_waveform_path(**record, hint)) return *path;
  if (trm_playback_needs_regen(**record)) {
    auto repaired = ensure_trm_playback_assets(services, transcript_id);
    // A failed repair is logged and not returned: the lookup below may still find a file, and if
    // not, the final error lists the paths tried.
    if (repaired)
      spdlog::info("[kiv:audio] resolve_waveform_audio_path ensure_trm_playback_assets {}", repaired->dump());
    else
      spdlog::warn("[kiv:audio] resolve_waveform_audio_path ensure_trm_playback_assets failed: {}", repaired.error());
    // The repair may have changed the record, and the copy read above would not show new paths.
    auto fresh = get_transcript(transcript_id);
    if (!fresh) return Error{fresh.error()};
    if (*fresh) {
      if (auto path = first_readable_waveform_path(**fresh, hint)) return *path;
    }
  }
  // Read once more so that the error lists the paths of the record as it now stands, or says that
  // the transcript has gone in the meantime.
  auto last = get_transcript(transcript_id);
  if (!last) return Error{last.error()};
  if (!*last) return err("Transcript not found");
  const auto tried = waveform_peak_path_candidates(**last, hint);
  std::string joined;
  for (size_t i = 0; i < tried.size(); ++i) joined += (i ? ", " : "") + tried[i];
  return err("No readable audio file on disk for waveform peaks (transcript " + transcript_id +
             "). Caller hint was " + quoted(hint) + ". Tried (in order): " + (tried.empty() ? "(none)" : joined));
}

// `max_bins` counts only when a decode is needed: a caller asking for 500 bins gets stored peaks
// of 4000 bins as they are.
Result<WaveformPeaksDto> compute_and_save_waveform_peaks(AppServices& services, const std::string& transcript_id,
                                                         const std::string& hint, std::optional<int64_t> max_bins) {
  // This first look takes no lock, so callers whose peaks are stored return without waiting for a
  // computation.
  auto stored = get_waveform_peaks(transcript_id);
  if (!stored) return Error{stored.error()};
  if (cache_hit(*stored)) {
    spdlog::info("[kiv:waveform] compute_and_save skip_cache transcript_id={} bins={}", transcript_id, (*stored)->bins);
    spdlog::info("[kiv:audio] compute_and_save_waveform_peaks transcript_id={} skip decode (already in DB, bins={})",
                 transcript_id, (*stored)->bins);
    return **stored;
  }
  // Waiting blocks this thread: commands and jobs that compute mix peaks
  // hold theirs for the whole computation anyway.
  auto guard = mix_peak_compute_mutex_for(transcript_id)->acquire();
  // Another thread may have saved the peaks while this one waited; without this second look each
  // waiter would decode the audio again. The guard lasts to the end of the function, so the next
  // waiter gets in only after the save.
  stored = get_waveform_peaks(transcript_id);
  if (!stored) return Error{stored.error()};
  if (cache_hit(*stored)) {
    spdlog::info("[kiv:waveform] compute_and_save skip_cache_after_lock transcript_id={} bins={}", transcript_id,
                 (*stored)->bins);
    spdlog::info("[kiv:audio] compute_and_save_waveform_peaks transcript_id={} skip decode after wait (bins={})",
                 transcript_id, (*stored)->bins);
    return **stored;
  }
  auto path = resolve_waveform_audio_path(services, transcript_id, hint);
  if (!path) return Error{path.error()};
  spdlog::info("[kiv:audio] compute_and_save_waveform_peaks transcript_id={} hint={} resolved={}", transcript_id, hint,
               *path);
  using Clock = std::chrono::steady_clock;
  const auto decode_start = Clock::now();
  auto peaks = decode_waveform_dto_from_path_sync(*path, max_bins);
  if (!peaks) return Error{peaks.error()};
  const auto decode_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - decode_start).count();
  const auto save_start = Clock::now();
  // A failed save fails the whole call and drops the decoded peaks, so newly computed peaks are
  // returned only once they are stored.
  if (auto saved = save_waveform_peaks(transcript_id, peaks->bins, peaks->duration, float_list_json_text(peaks->min),
                                       float_list_json_text(peaks->max));
      !saved)
    return Error{saved.error()};
  const auto save_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - save_start).count();
  char duration2[32], duration1[32];
  // The two log lines show different precision: 83.456 seconds appears as 83.46 in the first and
  // 83.5 in the second.
  std::snprintf(duration2, sizeof duration2, "%.2f", peaks->duration);
  std::snprintf(duration1, sizeof duration1, "%.1f", peaks->duration);
  spdlog::info("[kiv:waveform] compute_and_save transcript_id={} decode_blocking_ms={} save_sql_ms={} bins={} duration_sec={}",
               transcript_id, decode_ms, save_ms, peaks->bins, duration2);
  spdlog::info("[kiv:audio] compute_and_save_waveform_peaks saved transcript_id={} duration={} bins={}", transcript_id,
               duration1, peaks->bins);
  return std::move(*peaks);
}

Result<json> enqueue_waveform_peaks_for_transcript(AppServices& services, const std::string& transcript_id,
                                                   const std::string& hint) {
  auto stored = get_waveform_peaks(transcript_id);
  if (!stored) return Error{stored.error()};
  if (cache_hit(*stored)) return json{{"alreadyHasPeaks", true}, {"bins", (*stored)->bins}, {"scheduled", false}};
  // Resolving happens here and not in the job, so the caller learns at once whether there is a
  // file; only the decode is put off.
  auto path = resolve_waveform_audio_path(services, transcript_id, hint);
  if (!path) {
    spdlog::warn("[kiv:audio] enqueue_waveform_peaks_for_transcript could not resolve audio for {}: {}", transcript_id,
                 path.error());
    // Audio that can't be resolved is a normal reply with an "error" field, whereas a failed read
    // of the stored peaks is returned as an Error.
    return json{{"alreadyHasPeaks", false}, {"error", path.error()}, {"scheduled", false}};
  }
  // The resolved path becomes the job's hint, which puts it first among the candidates when the
  // job resolves again.
  spawn_mix_waveform_peaks_background(services, transcript_id, *path);
  return json{{"alreadyHasPeaks", false}, {"path", *path}, {"scheduled", true}};
}

void spawn_mix_waveform_peaks_background(AppServices& services, const std::string& transcript_id,
                                         const std::string& mix_path) {
  if (mix_path.empty() || !services.jobs) return;
  // The strings are copied because the caller's references may end before the job runs. `services`
  // is held by reference and has to outlive the job.
  services.jobs->spawn(transcript_id, JobKind::Peaks, [&services, transcript_id, mix_path](JobHandle& handle) -> JobOutcome {
    handle.set_stage("peaks", 0);
    auto peaks = compute_and_save_waveform_peaks(services, transcript_id, mix_path, 4000);
    if (!peaks) {
      spdlog::warn("[kiv:audio] Mix waveform peaks precompute failed: {} \xE2\x80\x93 will compute on open", peaks.error());
      return Error{peaks.error()};
    }
    spdlog::info("[kiv:audio] Mix waveform peaks saved for transcript {}", transcript_id);
    return json{{"ok", true}};
  });
}

void spawn_trm_channel_peaks_background(AppServices& services, const std::string& transcript_id,
                                        const std::vector<std::string>& channel_paths) {
  if (channel_paths.empty() || !services.jobs) return;
  // Both arguments are copied into the job, and `services` isn't captured at all, unlike in the
  // two jobs that compute from a single path.
  services.jobs->spawn(transcript_id, JobKind::Peaks, [transcript_id, channel_paths](JobHandle& handle) -> JobOutcome {
    handle.set_stage("peaks", 0);
    auto stored = compute_and_save_all_channel_peaks_with_lock(transcript_id, channel_paths, 1500);
    if (!stored) {
      spdlog::warn("[kiv:audio] TRM channel peaks precompute failed: {} \xE2\x80\x93 waveforms may load on-demand",
                   stored.error());
      return Error{stored.error()};
    }
    spdlog::info("[kiv:audio] TRM channel peaks saved for transcript {}", transcript_id);
    return json{{"ok", true}};
  });
}

// Unlike the mix job, this one lets an empty path through: an empty hint is dropped from the
// candidates and the record's own paths are tried. A failure goes back as the job's outcome,
// without a warning logged here.
void spawn_import_peaks_job(AppServices& services, const std::string& transcript_id, const std::string& audio_path) {
  if (!services.jobs) return;
  services.jobs->spawn(transcript_id, JobKind::Peaks, [&services, transcript_id, audio_path](JobHandle& handle) -> JobOutcome {
    handle.set_stage("peaks", 0);
    auto peaks = compute_and_save_waveform_peaks(services, transcript_id, audio_path, 4000);
    if (!peaks) return Error{peaks.error()};
    return json::object();
  });
}

void bind_mix_peak_commands(CommandBinder& binder, AppServices& services) {
  // The hooks keep a reference to the same object that stores them, so `services` must stay at its
  // address while they are in use.
  services.spawn_mix_peaks = [&services](const std::string& id, const std::string& mix) {
    spawn_mix_waveform_peaks_background(services, id, mix);
  };
  services.spawn_channel_peaks = [&services](const std::string& id, const std::vector<std::string>& paths) {
    spawn_trm_channel_peaks_background(services, id, paths);
  };
  services.spawn_import_peaks = [&services](const std::string& id, const std::string& path) {
    spawn_import_peaks_job(services, id, path);
  };
  // The computation runs inside the command, which returns with the peaks or an error. The enqueue
  // command below leaves the decode to a job.
  binder.bind("compute_and_save_waveform_peaks", [&services](const Args& args) -> CommandResult {
    auto peaks = compute_and_save_waveform_peaks(services, args.str("transcriptId"), args.str("filePath"),
                                                 args.opt_integer("maxBins"));
    if (!peaks) return Error{peaks.error()};
    return to_value(*peaks);
  });
  binder.bind("enqueue_waveform_peaks_for_transcript", [&services](const Args& args) -> CommandResult {
    // A missing filePath becomes an empty hint, which leaves the choice to the transcript's own
    // paths.
    return enqueue_waveform_peaks_for_transcript(services, args.str("transcriptId"),
                                                 args.opt_str("filePath").value_or(""));
  });
}

}  // namespace kiv
