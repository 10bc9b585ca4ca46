/*
 * Turns a JSON import request into a stored audio-only transcript and queues background work on
 * its recording. The readers check the JSON value by value and stop at the first fault.
 * process_audio_files then checks the first file, opens the database, copies the audio if asked,
 * writes the record, points it at the audio and queues the jobs. The record must exist before the
 * jobs start, because they write their results to it by identifier. Further files in the list are
 * logged but not imported.
 */
#include "audio/import.h"

#include <spdlog/spdlog.h>

#include <cmath>

#include "audio/probe.h"
#include "audio/recovery.h"
#include "audio/split.h"
#include "audio/tools.h"
#include "core/args.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/jobs.h"
#include "core/record_reader.h"
#include "core/text.h"
#include "store/db.h"
#include "store/transcript_records.h"
#include "store/transcript_updates.h"
#include "store/transcripts_table.h"

namespace kiv {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// One element of another type refuses the whole list, so no partial list gets out. An empty array
// is accepted.
Result<std::vector<std::string>> strings(const json& v) {
  if (!v.is_array()) return type_mismatch(v, "a sequence");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return type_mismatch(e, "a string");
    out.push_back(e);
  }
  return out;
}

// A missing value and an explicit null both give an empty optional, while an empty string stays a
// present value.
Result<std::optional<std::string>> optional_text(const json* v) {
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return type_mismatch(*v, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

// A missing value counts as false, but an explicit null is refused, unlike in optional_text.
Result<bool> boolean(const json* v) {
  if (!v) return false;
  if (!v->is_boolean()) return type_mismatch(*v, "a boolean");
  return v->get<bool>();
}

// Lowers A to Z across the whole path, not just its end, and leaves other bytes alone, so
// multi-byte UTF-8 characters survive. The result serves to compare the extension: "Court.TRM"
// gives "court.trm".
std::string lower_utf8_tail(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Tools end their messages with a line break.
std::string trim_trailing_space(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Quotes and backslashes inside a name are escaped, so the borders between names stay clear in the
// log: the names a and b"c give ["a", "b\"c"].
std::string debug_list(const std::vector<std::string>& files) {
  std::string out = "[";
  for (size_t i = 0; i < files.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : files[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

}  // namespace

Result<CaseMetadata> read_case_metadata(const json& value) {
  // The eighth value may be left out of an array, but a keyed record must
  // name its speakers.
  auto f = RecordFields::read(value, "CaseMetadata",
                              {{"defendant", false}, {"prosecutor", false}, {"victims", false},
                               {"judge", false}, {"places", false}, {"slang", false},
                               {"caseType", false}, {"knownSpeakers", true}},
                              {}, 8);
  if (!f) return Error{f.error()};
  CaseMetadata m;
  // The order must follow the first seven keys above, because the loop pairs value and member by
  // index: value 3 is judge and goes to m.judge. Moving a key without its pointer would store a
  // fact under another's label.
  std::optional<std::string>* texts[] = {&m.defendant, &m.prosecutor, &m.victims, &m.judge,
                                         &m.places,    &m.slang,      &m.case_type};
  for (size_t i = 0; i < 7; ++i) {
    auto text = optional_text(f->value(i));
    if (!text) return Error{text.error()};
    *texts[i] = std::move(*text);
  }
  // A keyed record without knownSpeakers has been turned away by now. A null in its place is not
  // an array and fails in strings.
  auto speakers = strings(*f->value(7));
  if (!speakers) return Error{speakers.error()};
  m.known_speakers = std::move(*speakers);
  return m;
}

Result<AudioProcessingRequest> read_audio_processing_request(const json& value) {
  // Values are fetched below by their position in this list, 0 for files up to 3 for
  // skipTrmBackgroundSplit, and the array form uses the same order. A key inserted in the middle
  // would shift both.
  auto f = RecordFields::read(value, "AudioProcessingRequest",
                              {{"files", true}, {"metadata", true}, {"copySourceAudioToLibrary", false},
                               {"skipTrmBackgroundSplit", false}},
                              {}, 2);
  if (!f) return Error{f.error()};
  AudioProcessingRequest request;
  auto files = strings(*f->value(0));
  if (!files) return Error{files.error()};
  request.files = std::move(*files);
  auto metadata = read_case_metadata(*f->value(1));
  if (!metadata) return Error{metadata.error()};
  request.metadata = std::move(*metadata);
  auto copy = boolean(f->value(2));
  if (!copy) return Error{copy.error()};
  auto skip = boolean(f->value(3));
  if (!skip) return Error{skip.error()};
  request.copy_source_audio_to_library = *copy;
  request.skip_trm_background_split = *skip;
  return request;
}

// Facts come out in a fixed order with the speakers last. Line breaks stand between lines and not
// at the end, so metadata without facts gives an empty string.
std::string case_metadata_text(const CaseMetadata& m) {
  std::vector<std::string> lines;
  const std::pair<const char*, const std::optional<std::string>*> facts[] = {
      {"Defendant: ", &m.defendant}, {"Prosecutor: ", &m.prosecutor}, {"Victims: ", &m.victims},
      {"Judge: ", &m.judge},         {"Places: ", &m.places},         {"Slang: ", &m.slang},
      {"Case Type: ", &m.case_type}};
  for (auto [label, value] : facts)
    if (*value) lines.push_back(label + **value);
  if (!m.known_speakers.empty()) {
    std::string names;
    for (size_t i = 0; i < m.known_speakers.size(); ++i) names += (i ? ", " : "") + m.known_speakers[i];
    lines.push_back("Known Speakers: " + names);
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// With a.mp3 and a_1.mp3 taken, the answer is a_2.mp3; the search gives up after _999. Nothing is
// created here, so the name is not reserved until the caller writes the file.
Result<fs::path> unique_library_copy_dest(const fs::path& folder, const fs::path& source) {
  const fs::path name = source.filename();
  // Joined to the folder, these names would point at the folder itself or its parent instead of a
  // file in it.
  if (name.empty() || name == "." || name == "..") return err("Invalid source file path");
  // The link itself is examined, not its target, so a dangling symlink counts as taken.
  auto free = [](const fs::path& p) {
    std::error_code ec;
    (void)fs::symlink_status(p, ec);
    return static_cast<bool>(ec);
  };
  if (free(folder / name)) return folder / name;
  const std::string stem = file_stem(name).value_or("file");
  const std::string text = name.string();
  const size_t dot = text.rfind('.');
  // A leading dot marks a hidden name, not an extension, so ".notes" has none. The extension is
  // held without its dot, which is added back only when there is one.
  std::string ext = dot == std::string::npos || dot == 0 ? "" : text.substr(dot + 1);
  if (!is_valid_utf8(ext)) ext.clear();
  for (int n = 1; n <= 999; ++n) {
    const fs::path candidate = folder / (stem + "_" + std::to_string(n) + (ext.empty() ? "" : "." + ext));
    if (free(candidate)) return candidate;
  }
  return err("Could not find unique destination for library copy");
}

// The analysis text is stored first and the length second, so a failed length write fails the job
// but leaves the analysis in place.
JobOutcome ffprobe_job(JobHandle& handle, const std::string& transcript_id, const std::string& audio_path) {
  handle.set_stage("ffprobe", 0);
  const AudioProbe probe = probe_audio(audio_path, handle.cancel_token());
  if (!probe.ok()) {
    // A recording that is gone or that ffprobe cannot read goes no further; the
    // record says why instead of waiting in the audio stage for ever. A probe
    // stopped from outside (the application or the session closing, which may
    // reach ffprobe before the job is cancelled) says nothing of the
    // recording, so the record stays as it was.
    if (!handle.cancelled() && !probe.stopped()) {
      // The record gets the trimmed text. If marking fails, that is just logged, so the job still
      // reports the probe's own error.
      const std::string reason = trim_trailing_space(probe.error);
      if (auto marked = update_transcript_error(transcript_id, reason); !marked)
        spdlog::error("[kiv:audio] could not mark transcript {} failed: {}", transcript_id, marked.error());
    }
    return Error{probe.error};
  }
  // Tags in a recording may hold bytes that are not UTF-8. The replace handler substitutes them,
  // where the default one would throw.
  if (auto stored = update_transcript_audio_analysis(transcript_id, probe.json.dump(-1, ' ', false, json::error_handler_t::replace));
      !stored)
    return Error{stored.error()};
  // The header, the library's run line and the sync read the length from the
  // record, not from the analysis text. A length ffprobe could not tell
  // leaves the column as it is.
  if (probe.duration && std::isfinite(*probe.duration) && *probe.duration > 0) {
    if (auto stored = update_transcript_duration(transcript_id, *probe.duration); !stored) return Error{stored.error()};
  }
  return json::object();
}

// A failed split becomes the job's error, but unlike ffprobe_job this body does not mark the
// transcript as failed: the single file remains usable.
JobOutcome channel_split_job(AppServices& services, JobHandle& handle, const std::string& transcript_id,
                             const std::string& audio_path) {
  handle.set_stage("split", 0);
  spdlog::info("[kiv:audio] process_audio_files TRM channel split job transcript_id={} file={}", transcript_id,
               audio_path);
  auto split = split_audio_channels(services, audio_path, transcript_id, handle.cancel_token());
  if (!split) {
    spdlog::warn("[kiv:audio] TRM split failed for audio-only (will use single file): {}", split.error());
    return Error{split.error()};
  }
  spdlog::info(
      "[kiv:audio] TRM 4ch split done for audio-only transcript {} (persist + peaks scheduled by split_audio_channels)",
      transcript_id);
  return json{{"ok", true}};
}

namespace {

// The library copy of the source: the transcript's `source` folder, a free
// name in it, the data copied whole. Nothing of it stays behind on failure.
Result<std::string> copy_into_library(const std::string& id, const std::string& source) {
  auto dir = get_transcript_dir(id);
  if (!dir) return Error{dir.error()};
  // A copy cut short by a crash is found and removed at the next start.
  PreparationMark copying(id);
  // The folder was made for this new identifier alone.
  auto failed = [&](std::string text) -> Result<std::string> {
    // A failed clean-up is ignored, so the caller sees the error that stopped the copy.
    std::error_code ignored;
    fs::remove_all(*dir, ignored);
    return err(std::move(text));
  };
  const fs::path source_dir = *dir / "source";
  std::error_code ec;
  fs::create_directories(source_dir, ec);
  if (ec) return failed(os_error_text(ec));
  auto dest = unique_library_copy_dest(source_dir, source);
  if (!dest) return failed(dest.error());
  if (auto error = copy_file_whole(source, *dest))
    return failed("Failed to copy source audio into library: " + io_error_message(error));
  return path_text(*dest);
}

}  // namespace

// Returns once the jobs are queued, without waiting for them. An error can still leave a record:
// when the audio tools are missing, it stays and carries the reason.
Result<std::string> process_audio_files(AppServices& services, const AudioProcessingRequest& request) {
  // An empty list is a valid request that gives a record without audio or jobs, so later uses of
  // files[0] carry the same guard.
  if (!request.files.empty())
    if (auto regular = require_regular_file("Cannot import audio", request.files[0]); !regular)
      return Error{regular.error()};
  // Database trouble ends the import here, before anything is copied into the library.
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_transcripts_table(*db); !ready) return Error{ready.error()};
  const std::string id = random_uuid_v4();
  const std::string created_at = now_rfc3339();
  const std::string case_text = case_metadata_text(request.metadata);
  std::string filename = "Unknown";
  if (!request.files.empty()) {
    const fs::path first = request.files[0];
    const std::string last = first.filename().string();
    if (!last.empty() && last != "." && last != ".." && is_valid_utf8(last)) filename = last;
  }
  // The copy comes before the record, so that a failed copy leaves no
  // record without audio behind.
  std::string audio_path = request.files.empty() ? std::string() : request.files[0];
  if (!request.files.empty() && request.copy_source_audio_to_library) {
    auto copy = copy_into_library(id, audio_path);
    if (!copy) return Error{copy.error()};
    // From here on the path names the copy, so the record, probe, split and peaks all use the
    // library's file and no longer depend on the source.
    audio_path = std::move(*copy);
    spdlog::info("[kiv:audio] Copied source audio to library transcript_id={} dest={}", id, audio_path);
  }
  if (auto created = create_transcript_record(*db, {id, filename, "AUDIO_ONLY", created_at, case_text}); !created)
    return Error{created.error()};
  if (!request.files.empty()) {
    if (auto pointed = set_transcript_audio_paths(*db, id, audio_path, audio_path); !pointed)
      return Error{pointed.error()};

    // Without the tools every job would fail where only the job list shows
    // it; the record says why instead.
    if (auto tools = require_audio_tools(); !tools) {
      spdlog::error("[kiv:audio] process_audio_files transcript_id={}: {}", id, tools.error());
      if (auto marked = update_transcript_error(id, tools.error()); !marked) return Error{marked.error()};
      return Error{tools.error()};
    }

    // Without a job manager nothing below runs, peaks included, yet the import succeeds.
    if (services.jobs) {
      services.jobs->spawn(id, JobKind::Ffprobe,
                           [id, audio_path](JobHandle& handle) { return ffprobe_job(handle, id, audio_path); });
      if (lower_utf8_tail(audio_path).ends_with(".trm")) {
        if (request.skip_trm_background_split) {
          spdlog::info("[kiv:audio] process_audio_files skipping eager TRM split (recipe will own it) transcript_id={}", id);
        } else {
          // The identifier and path are copied because the job may outlast this call. services is
          // held by reference and must outlive the job.
          services.jobs->spawn(id, JobKind::ChannelSplit, [&services, id, audio_path](JobHandle& handle) {
            return channel_split_job(services, handle, id, audio_path);
          });
        }
      } else if (services.spawn_import_peaks) {
        // Peaks are requested here for recordings other than .trm; those leave them to the split,
        // and a skipped split requests none here.
        services.spawn_import_peaks(id, audio_path);
      }
    }
  }
  spdlog::info("Created audio-only transcript record: {} for files: {}", id, debug_list(request.files));
  spdlog::info("Case metadata: {}", case_text);
  return id;
}

}  // namespace kiv
