/*
 * Converts one audio file to a mono 44.1 kHz MP3 with fades and reports facts about the source
 * with it. The output name is settled first, then the source is probed, because its duration
 * shapes the fade filter, and then ffmpeg runs. A failed probe only means fallback values, whereas
 * a cancelled one ends the conversion. The output's size is read back before success is reported.
 */
#include "audio/convert.h"

#include "audio/probe.h"
#include "audio/tools.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/process.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// The defaults are what the caller sees when the probe fails. Only the duration also affects the
// encode.
struct ProbeFacts {
  double duration = 0;
  int64_t size = 0;
  int32_t sample_rate = 44100;
  int32_t channels = 1;
  std::string codec = "unknown";
};

// The input's facts for the result, each with its fallback when the probe
// failed or lacks it; the conversion goes on either way. The first stream
// is taken whatever its kind, as the result has always reported it.
ProbeFacts probe_facts(const AudioProbe& probe) {
  ProbeFacts facts;
  if (!probe.ok()) return facts;
  facts.duration = probe.duration.value_or(0);
  facts.size = probe.size.value_or(0);
  if (!probe.streams.empty()) {
    const ProbedStream& first = probe.streams.front();
    facts.sample_rate = first.sample_rate.value_or(44100);
    facts.channels = first.channels ? static_cast<int32_t>(*first.channels) : 1;
    facts.codec = first.codec.value_or("unknown");
  }
  return facts;
}

// Finds a name the caller has not reserved: with a.mp3 and a_2.mp3 taken, a.mp3 becomes a_3.mp3.
// Only the set is consulted, not the disk, and the chosen name is not added to it, so a caller
// converting several files must do that itself. Without a set the wanted name is used as it is.
fs::path unclaimed(const fs::path& wanted, const std::set<std::string>* taken) {
  if (!taken || !taken->count(path_text(wanted))) return wanted;
  for (int n = 2;; ++n) {
    fs::path candidate = wanted.parent_path() / (wanted.stem().string() + "_" + std::to_string(n) + ".mp3");
    if (!taken->count(path_text(candidate))) return candidate;
  }
}

}  // namespace

// The duration is 0 when the probe could not tell it.
std::string fade_filter(double duration) { return afade_filter(duration, 0.25); }

Result<nlohmann::json> convert_to_mp3(const std::string& file_path,
                                      const std::optional<std::string>& transcript_id,
                                      const std::set<std::string>* taken, const CancelToken& cancel) {
  if (auto regular = require_regular_file("Cannot convert audio", file_path); !regular) return Error{regular.error()};
  fs::path output;
  // A transcript's MP3 has a fixed name made from the source's stem, so converting again replaces
  // it. Without a transcript, the stamp and tag give each call a file of its own.
  if (transcript_id) {
    auto dir = get_transcript_dir(*transcript_id);
    if (!dir) return Error{dir.error()};
    output = *dir / "converted" / (file_stem(file_path).value_or("final") + ".mp3");
  } else {
    const fs::path outputs = audio_temp_dir() / "kiv_outputs";
    std::error_code ec;
    fs::create_directories(outputs, ec);
    if (ec) return err("Failed to create temp dir: " + io_error_message(ec));
    output = outputs / (file_stem(file_path).value_or("output") + "_" + std::to_string(seconds_stamp()) + "_" +
                        name_tag() + ".mp3");
  }
  output = unclaimed(output, taken);

  const AudioProbe probe = probe_audio(file_path, cancel);
  if (probe.status == ProbeStatus::Cancelled) return err(kConvertCancelled);
  const ProbeFacts facts = probe_facts(probe);
  // Cancelled before the encode starts, an earlier conversion's file of the
  // same name stays as it is.
  if (cancel.cancelled()) return err(kConvertCancelled);
  // "-y" lets ffmpeg replace an existing file; without it, ffmpeg would ask or refuse when the
  // name is in use.
  auto run = run_status({"ffmpeg", "-y", "-i", file_argument(file_path), "-af", fade_filter(facts.duration), "-ar",
                         "44100", "-ac", "1", "-c:a", "libmp3lame", "-q:a", "2", file_argument(output.string())},
                        cancel);
  if (!run) return err("Failed to execute ffmpeg: " + run.error());
  // Comes before the exit status check, because a terminated run is not a success either and would
  // be reported with an exit code.
  if (run->cancelled) {
    // ffmpeg had opened (and cut) the output: whatever it holds is no MP3.
    std::error_code ignored;
    fs::remove(output, ignored);
    return err(kConvertCancelled);
  }
  if (!run->success()) return err("ffmpeg exited with code: " + run->code_text());
  auto size = written_output_size(output, "Failed to stat output file: ");
  if (!size) return Error{size.error()};
  // Describes the source, not the MP3: a stereo input reports 2 channels although the output has
  // one.
  nlohmann::json metadata = {{"channels", facts.channels},
                             {"codec", facts.codec},
                             {"duration", facts.duration},
                             {"original_file_size", facts.size},
                             {"sample_rate", facts.sample_rate}};
  return nlohmann::json{{"file_path", path_text(output)}, {"file_size", *size}, {"metadata", metadata}};
}

}  // namespace kiv
