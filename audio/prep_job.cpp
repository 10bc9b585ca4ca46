/*
 * Checks a list of audio files, registers a background job for them and, inside that job, turns
 * them into one file. start_audio_prep_job does its checks before anything is registered, then
 * hands copies of its arguments to audio_prep_job, which works through the files in the order
 * given. Progress, log lines, the error and the result all travel through the JobHandle, and the
 * first error ends the job.
 */
#include "audio/prep_job.h"

#include <limits>
#include <set>

#include "audio/concat.h"
#include "audio/convert.h"
#include "audio/tools.h"
#include "core/audio_prep_view.h"
#include "core/clock.h"
#include "core/files.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

uint64_t size_or_zero(const std::string& path) {
  // With an error_code, file_size does not throw, so a file that has vanished counts as 0 bytes
  // and the job goes on.
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::string line(const std::string& text) { return "[" + now_rfc3339() + "] " + text; }

// Puts one error in the log, on the handle and in the returned outcome. The stage is left alone,
// so a failed job still shows where it stopped.
JobOutcome fail(JobHandle& handle, const std::string& error) {
  handle.append_log(line("failed: " + error));
  handle.set_error(error);
  return err(error);
}

}  // namespace

Result<nlohmann::json> start_audio_prep_job(JobManager& jobs, const std::vector<std::string>& file_paths,
                                            const std::optional<std::string>& transcript_id) {
  if (file_paths.empty()) return err("No files provided");
  // A bad path is reported to the caller directly, and no job is created for it.
  for (const auto& path : file_paths)
    if (auto regular = require_regular_file("Cannot prepare audio", path); !regular) return Error{regular.error()};
  const std::string id = "prep_" + random_uuid_v4();
  const std::string queued_at = now_rfc3339();
  // The lambda captures by value because the body may run after this call has returned and the
  // caller's references are gone.
  jobs.spawn_with_id(id, transcript_id.value_or(""), JobKind::AudioPrep, init_audio_prep_payload(),
                     [file_paths, transcript_id, queued_at](JobHandle& handle) {
                       return audio_prep_job(handle, file_paths, transcript_id, queued_at);
                     });
  return nlohmann::json{{"jobId", id}};
}

JobOutcome audio_prep_job(JobHandle& handle, const std::vector<std::string>& file_paths,
                          const std::optional<std::string>& transcript_id, const std::string& queued_at) {
  const size_t n = file_paths.size();
  handle.append_log("[" + queued_at + "] queued " + std::to_string(n) + " file(s)");
  handle.set_stage("queued", 0);

  std::vector<std::string> prepared;
  std::set<std::string> taken;  // converted outputs of this job: two inputs of one stem stay apart
  int64_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string& path = file_paths[i];
    // Conversion takes the range from 0 up to 80, set before each file: with two files, i = 0
    // gives 0 and i = 1 gives 40.
    handle.set_stage("converting", static_cast<float>(80.0 * static_cast<double>(i) / static_cast<double>(n)));
    handle.append_log(line("convert " + std::to_string(i + 1) + "/" + std::to_string(n) + ": " + path));
    const std::string ext = lower_extension(path);
    nlohmann::json result;
    if (ext == "trm" || ext == "m4a") {
      auto converted = convert_to_mp3(path, transcript_id, &taken, handle.cancel_token());
      if (!converted) return fail(handle, converted.error());
      result = std::move(*converted);
    } else {
      result = {{"file_path", path}, {"file_size", size_or_zero(path)}};
    }
    if (!result.contains("file_path") || !result["file_path"].is_string()) {
      handle.append_log(line("failed: converter returned no file_path"));
      handle.set_error("converter returned no file_path");
      return err("converter returned no file_path");
    }
    const std::string out = result["file_path"];
    prepared.push_back(out);
    // Files taken as they are go into the set too, so a later conversion is told about every path
    // already in use.
    taken.insert(out);
    const auto& size = result["file_size"];
    // A missing size reads as null and is not counted. An unsigned value above the int64_t maximum
    // is left out because it would turn negative in the sum.
    if (size.is_number_integer() &&
        (size.is_number_unsigned() ? size.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()) : true))
      total += size.get<int64_t>();
  }

  handle.set_stage("concatenating", 85);
  handle.append_log(line("concatenating " + std::to_string(prepared.size()) + " file(s)"));
  nlohmann::json job_result;
  if (prepared.size() >= 2) {
    auto joined = concatenate_audio_files(prepared, handle.cancel_token());
    if (!joined) return fail(handle, joined.error());
    job_result = std::move(*joined);
  } else {
    // Exactly one file is left here, since an empty list was refused before the job began. A total
    // of 0 means no usable size was reported, so the file is measured again.
    job_result = {{"file_path", prepared[0]},
                  {"file_size", total > 0 ? static_cast<uint64_t>(total) : size_or_zero(prepared[0])}};
  }
  handle.append_log(line("completed"));
  handle.set_stage("done", 100);
  handle.set_result(job_result);
  return nlohmann::json::object();
}

}  // namespace kiv
