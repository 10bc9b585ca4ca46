/*
 * Turns one recording into a mono MP3 per channel and a mono mix by planning a list of ffmpeg runs
 * and carrying them out one by one. The plan follows from the probe and the paths and runs nothing
 * itself. The runs write intermediate WAVs, measure them and encode MP3s under temporary names
 * that are swapped for the final ones later. A lock per folder keeps splits in this process apart,
 * and a scope guard deletes the outputs unless it is told to keep them. With a transcript the
 * result is also stored and peak jobs are started.
 */
#include "audio/split.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "audio/siphash.h"
#include "audio/recovery.h"
#include "audio/tools.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/process.h"
#include "core/text.h"
#include "store/db.h"
#include "store/transcript_records.h"
#include "store/transcript_updates.h"

namespace kiv {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// fmt, unlike printf, writes a decimal point whatever the locale.
std::string one_decimal(double v) { return fmt::format("{:.1f}", v); }

// JSON has no number for infinity or NaN, so a channel measured at -inf dB is stored as null.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Two splits into one folder (a repair while a recipe splits the same
// recording) would write the same files at once: one at a time per folder.
std::mutex& folder_lock(const fs::path& folder) {
  // Guards the map alone. The caller locks the returned mutex after this one is released, so
  // waiting for one folder does not hold up the others.
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  // The key is the path's text, so callers pass a canonical path; two spellings of one folder
  // would get two locks. Entries are not erased, which keeps the returned reference valid.
  auto& slot = locks[folder.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The name a run's failure texts give it: "ffmpeg {name} failed: ...".
std::string step_name(const SplitRun& run) {
  const std::string n = std::to_string(run.channel);
  switch (run.step) {
    case SplitStep::ChannelWav: return "WAV split ch" + n;
    case SplitStep::MixWav: return "all-mix WAV";
    case SplitStep::Loudness: return "volumedetect ch" + n;
    case SplitStep::ChannelMp3: return "WAV\xE2\x86\x92MP3 ch" + n;
    case SplitStep::MixMp3: return "all-mix WAV\xE2\x86\x92MP3";
  }
  return "";
}

// Whatever a split wrote, removed when it ends without success: the folder
// is left as the split found it (a folder it made is removed once empty).
class PartialOutputs {
 public:
  PartialOutputs(fs::path folder, bool made_folder) : folder_(std::move(folder)), made_folder_(made_folder) {}
  // A file that was not written yet, or was already renamed, is simply not there to remove. The
  // folder goes last because fs::remove deletes a directory only when it is empty, so one that
  // holds other files stays.
  ~PartialOutputs() {
    if (kept_) return;
    std::error_code ignored;
    for (const auto& file : files_) fs::remove(file, ignored);
    if (made_folder_) fs::remove(folder_, ignored);
  }
  // A copy would run the removal a second time, even after the original was told to keep its
  // files.
  PartialOutputs(const PartialOutputs&) = delete;
  PartialOutputs& operator=(const PartialOutputs&) = delete;

  void add(const fs::path& file) { files_.push_back(file); }
  void keep() { kept_ = true; }

 private:
  fs::path folder_;
  bool made_folder_;
  std::vector<fs::path> files_;
  bool kept_ = false;
};

// Gives back the fixed text that split_audio_channels compares against to tell a cancel from a
// failure; the step is named in the log alone.
Error cancelled(const std::string& during) {
  spdlog::info("[kiv:audio] split_audio_channels cancelled during {}; its partial outputs are removed", during);
  return err(kSplitCancelled);
}

// Runs one step judged by its exit status and checks what it wrote.
Result<void> run_judged(const SplitRun& run, const CancelToken& cancel) {
  const std::string name = step_name(run);
  auto exit = run_status(run.argv, cancel);
  if (!exit) {
    spdlog::error("[kiv:audio] split_audio_channels {} failed: {}", name, exit.error());
    return err("ffmpeg " + name + " failed: " + exit.error());
  }
  // Checked before the exit status, because a program stopped by the cancel would otherwise be
  // reported as one that exited with an error.
  if (exit->cancelled) return cancelled(name);
  if (!exit->success()) {
    spdlog::error("[kiv:audio] split_audio_channels ffmpeg {} exited with error", name);
    return err("ffmpeg " + name + " exited with error");
  }
  // A zero exit status is not taken as proof of an output. The prefix is passed in, so the error
  // comes back as a complete message and is returned unchanged.
  if (auto written = written_output_size(run.output, "ffmpeg " + name + " failed: "); !written) {
    spdlog::error("[kiv:audio] split_audio_channels {}", written.error());
    return Error{written.error()};
  }
  return {};
}

// Runs one loudness step and measures the channel from ffmpeg's report; its
// exit status is not judged (a failed run reads as silence).
Result<json> run_loudness(const SplitRun& run, const CancelToken& cancel) {
  auto captured = run_captured(run.argv, cancel);
  if (!captured) {
    spdlog::error("[kiv:audio] split_audio_channels volumedetect ch{} failed: {}", run.channel, captured.error());
    return err("volumedetect ch" + std::to_string(run.channel) + " failed: " + captured.error());
  }
  if (captured->exit.cancelled) return cancelled(step_name(run));
  // ffmpeg prints the volumedetect report on standard error, not on standard output.
  const std::string report = utf8_lossy(captured->err);
  const double peak = parse_volumedetect_value(report, "max_volume");
  const double mean = parse_volumedetect_value(report, "mean_volume");
  const std::string assessment = assess_channel(mean);
  spdlog::info("[kiv:audio] Channel {}: peak={} dB, RMS={} dB \xE2\x86\x92 {}", run.channel, one_decimal(peak),
               one_decimal(mean), assessment);
  return json{{"assessment", assessment}, {"channel", run.channel}, {"peak_db", finite_or_null(peak)},
              {"rms_db", finite_or_null(mean)}};
}

// A null mean, which stands for infinity or NaN, counts as -100 dB, so a fully silent channel can
// still be compared with the others when the loudest is picked.
double rms_value(const json& entry) {
  auto it = entry.find("rms_db");
  return it != entry.end() && it->is_number() ? it->get<double>() : -100.0;
}

}  // namespace

// Goes line by line and returns the first value that parses; a line with the key but no readable
// number is passed over. For "mean_volume: loud dB" followed by "mean_volume:: -3 dB" the result
// is -3.
double parse_volumedetect_value(const std::string& text, const std::string& key) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // After the last line, start moves past the end of the text, which is what ends the loop.
    start = end == std::string::npos ? text.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t at = line.find(key);
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + key.size());
    // Drops the run of colons after the key. When nothing else follows, the search gives npos and
    // the whole rest is erased.
    rest.erase(0, rest.find_first_not_of(':'));
    rest = trim_blanks(rest);
    // The blank before the unit is required: "12.5dB" does not match and the search goes on with
    // the next line.
    size_t db = rest.find(" dB");
    if (db == std::string::npos) continue;
    if (auto value = parse_decimal(trim_blanks(rest.substr(0, db)))) return *value;
  }
  return -100;
}

// The comparisons are strict, so exactly -35 is "weak" and exactly -55 is "silent". NaN fails both
// and also ends as "silent".
std::string assess_channel(double mean_db) {
  if (mean_db > -35) return "active";
  if (mean_db > -55) return "weak";
  return "silent";
}

namespace {

// The transcript's folder for one recording, and whether this call made it.
Result<fs::path> make_trm_split_dir(const std::string& transcript_id, const std::string& source_path,
                                    bool& made) {
  auto transcript_dir = get_transcript_dir(transcript_id);
  if (!transcript_dir) return Error{transcript_dir.error()};
  const fs::path base = *transcript_dir / "trm_split";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return err("Failed to create trm_split base: " + os_error_text(ec));
  std::string stem = file_stem(source_path).value_or("trm");
  // The first 80 characters, not bytes.
  size_t chars = 0, cut = 0;
  // Steps over whole UTF-8 characters by the length their first byte announces, so valid text is
  // never cut inside a character. A stem of 100 two-byte characters is cut at byte 160.
  while (cut < stem.size() && chars < 80) {
    unsigned char c = static_cast<unsigned char>(stem[cut]);
    cut += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    ++chars;
  }
  // A character that is incomplete at the end of the stem can carry cut past its size, hence the
  // min.
  stem = stem.substr(0, std::min(cut, stem.size()));
  char hash[17];
  // The hash covers the whole source path, so recordings with the same stem in different folders
  // are kept apart. Zero padding holds it at 16 digits, which with the terminator fills the 17
  // bytes.
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(split_folder_hash(source_path)));
  const fs::path folder = base / (stem + "_" + hash);
  // create_directories returns true only when it made the folder, and that decides whether a
  // cleanup may delete it.
  made = fs::create_directories(folder, ec);
  if (ec) return err("Failed to create TRM split dir: " + os_error_text(ec));
  // Resolving the path needs an existing folder, so this follows the creation. The result also
  // serves as the key of the folder lock.
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) return err("Failed to canonicalize TRM split dir: " + os_error_text(ec));
  return canonical;
}

}  // namespace

Result<fs::path> trm_split_working_dir(const std::string& transcript_id, const std::string& source_path) {
  bool made = false;
  return make_trm_split_dir(transcript_id, source_path, made);
}

// Gives 3n + 2 runs for n channels: n channel WAVs, the mix WAV, n loudness runs, n channel MP3s
// and the mix MP3, so 14 for four channels. The order matters, because the later runs read the
// WAVs of the earlier ones.
SplitPlan plan_channel_split(const AudioProbe& probe, const std::string& input_path, const fs::path& folder) {
  SplitPlan plan;
  const ProbedStream* audio = probe.first_audio();
  if (audio && audio->channels) plan.reported_channels = static_cast<int32_t>(*audio->channels);
  plan.channels = plan.reported_channels;
  // The extension is compared without regard to case. A ".TRM" with two channels is planned as
  // four, while one with six keeps its six.
  if (ascii_lower(input_path).ends_with(".trm") && plan.channels <= 3) plan.channels = 4;
  // A channel of the recorder format past the decoded ones comes out of
  // ffmpeg's pan as silence, so its loudness run assesses it "silent".
  plan.layout = audio && audio->channel_layout ? *audio->channel_layout : "";
  // An unknown duration becomes 0, for which the filter has a fade-in but no fade-out.
  plan.duration = probe.duration.value_or(0);

  const std::string input = file_argument(input_path);
  auto arg = [](const fs::path& file) { return file_argument(file.string()); };
  for (int n = 1; n <= plan.channels; ++n) {
    const std::string ch = "ch" + std::to_string(n);
    plan.channel_wavs.push_back(folder / (ch + "_raw.wav"));
    plan.channel_mp3s.push_back({folder / (ch + ".mp3.partial"), folder / (ch + ".mp3")});
  }
  plan.mix_wav = folder / "all_mix_raw.wav";
  plan.mix_mp3 = {folder / "all_mix.mp3.partial", folder / "all_mix.mp3"};

  for (int n = 1; n <= plan.channels; ++n) {
    const fs::path& wav = plan.channel_wavs[n - 1];
    // Channels are numbered from 1 in names and results but from 0 in ffmpeg's pan, so channel 1
    // takes c0.
    plan.runs.push_back({SplitStep::ChannelWav, n,
                         {"ffmpeg", "-y", "-i", input, "-filter_complex", "pan=mono|c0=c" + std::to_string(n - 1),
                          "-ar", "44100", arg(wav)},
                         wav});
  }
  // The mix is made from the recording itself and not from the channel WAVs, so the silent
  // channels added by the recorder rule do not enter it.
  plan.runs.push_back(
      {SplitStep::MixWav, 0, {"ffmpeg", "-y", "-i", input, "-ac", "1", "-ar", "44100", arg(plan.mix_wav)}, plan.mix_wav});
  // These runs write no file, and their empty output path tells the failure handling that there is
  // nothing to delete.
  for (int n = 1; n <= plan.channels; ++n)
    plan.runs.push_back({SplitStep::Loudness, n,
                         {"ffmpeg", "-i", arg(plan.channel_wavs[n - 1]), "-af", "volumedetect", "-f", "null", "-"},
                         {}});
  // The staged names end in ".partial", so the muxer is named.
  const std::string channel_fade = afade_filter(plan.duration, 0.2);
  for (int n = 1; n <= plan.channels; ++n) {
    const StagedFile& mp3 = plan.channel_mp3s[n - 1];
    plan.runs.push_back({SplitStep::ChannelMp3, n,
                         {"ffmpeg", "-y", "-i", arg(plan.channel_wavs[n - 1]), "-af", channel_fade, "-c:a",
                          "libmp3lame", "-q:a", "2", "-f", "mp3", arg(mp3.written)},
                         mp3.written});
  }
  plan.runs.push_back({SplitStep::MixMp3, 0,
                       {"ffmpeg", "-y", "-i", arg(plan.mix_wav), "-af", afade_filter(plan.duration, 0.25), "-c:a",
                        "libmp3lame", "-q:a", "2", "-f", "mp3", arg(plan.mix_mp3.written)},
                       plan.mix_mp3.written});
  return plan;
}

Result<json> split_audio_channels(AppServices& services, const std::string& file_path,
                                  const std::optional<std::string>& transcript_id) {
  return split_audio_channels(services, file_path, transcript_id, services.stopping);
}

Result<json> split_audio_channels(AppServices& services, const std::string& file_path,
                                  const std::optional<std::string>& transcript_id_arg, const CancelToken& cancel) {
  std::optional<std::string> transcript_id;
  // An id of blanks counts as no transcript, and blanks around a real one are dropped, so "  t1 "
  // works as "t1".
  if (transcript_id_arg && !trim_blanks(*transcript_id_arg).empty()) transcript_id = trim_blanks(*transcript_id_arg);
  spdlog::info("[kiv:audio] split_audio_channels file={} transcript_id={}", file_path,
               transcript_id ? "Some(\"" + *transcript_id + "\")" : std::string("None"));
  // Refused before a folder is made: a missing tool would only fail at the
  // first run, and a FIFO or device would hold ffprobe for ever.
  auto ready = require_regular_file("Cannot split channels", file_path);
  if (ready) ready = require_audio_tools();
  if (!ready) {
    spdlog::error("[kiv:audio] split_audio_channels {}", ready.error());
    return Error{ready.error()};
  }

  fs::path dir;
  bool made_dir = false;
  if (transcript_id) {
    auto working = make_trm_split_dir(*transcript_id, file_path, made_dir);
    if (!working) return Error{working.error()};
    dir = *working;
  } else {
    std::error_code ec;
    const fs::path temp = audio_temp_dir() / ("kiv_channels_" + owner_tag() + std::to_string(seconds_stamp()) + "_" + name_tag());
    made_dir = fs::create_directories(temp, ec);
    if (ec) {
      spdlog::error("[kiv:audio] split_audio_channels create_dir_all failed: {}", os_error_text(ec));
      return err("Failed to create dir: " + os_error_text(ec));
    }
    dir = fs::canonical(temp, ec);
    if (ec) {
      spdlog::error("[kiv:audio] split_audio_channels canonicalize failed: {}", os_error_text(ec));
      return err("Failed to canonicalize output dir: " + os_error_text(ec));
    }
  }
  // Held until the function returns, so storing the result and removing the WAVs also happen under
  // the lock. It is taken before the probe and before the folder is checked again.
  std::lock_guard one_split_per_folder(folder_lock(dir));
  // A split that held the lock before may have failed and removed the folder
  // it had made.
  {
    std::error_code ec;
    // The flag is only ever raised here: a folder this call made earlier still counts as its own
    // when it already exists at this point.
    if (fs::create_directories(dir, ec)) made_dir = true;
  }
  // Until the split ends, a start-up after a crash can tell it was cut short.
  std::optional<PreparationMark> preparing;
  if (transcript_id) preparing.emplace(*transcript_id);
  // Declared after the lock and the mark, so it is destroyed before them: the leftovers are
  // deleted while the folder is still locked against another split.
  PartialOutputs partial(dir, made_dir);

  const AudioProbe probe = probe_audio(file_path, cancel);
  // No file is registered yet, so leaving here removes at most an empty folder that this call
  // made.
  if (probe.status == ProbeStatus::Cancelled) return cancelled("ffprobe");
  if (!probe.ok()) {
    spdlog::error("[kiv:audio] split_audio_channels ffprobe failed: {}", probe.error);
    return err(probe.error);
  }
  const SplitPlan plan = plan_channel_split(probe, file_path, dir);
  if (plan.channels != plan.reported_channels)
    spdlog::info("[kiv:audio] TRM file reported {} channels, forcing 4 for recorder format", plan.reported_channels);
  spdlog::info("[kiv:audio] TRM probe: {} channels, layout={}, duration={}s, file={}", plan.channels, plan.layout,
               one_decimal(plan.duration), file_path);
  // Registered before the first run, so a file cut off halfway is covered too. For the MP3s only
  // the temporary names are listed, which lets the finished MP3s of an earlier split survive a
  // cancel.
  for (const auto& wav : plan.channel_wavs) partial.add(wav);
  partial.add(plan.mix_wav);
  for (const auto& mp3 : plan.channel_mp3s) partial.add(mp3.written);
  partial.add(plan.mix_mp3.written);

  // A run that fails leaves what the runs before it finished (the channel
  // WAVs, the MP3s made so far, under their own names) for a retry or a look
  // by hand; only its own half-written output goes. A cancelled split leaves
  // nothing of its own behind.
  auto failed_at = [&](const SplitRun& failed, Error error) -> Error {
    // Returning without keep() leaves the removal of the outputs to the guard.
    if (error.message == kSplitCancelled) return error;
    std::error_code ignored;
    if (!failed.output.empty()) fs::remove(failed.output, ignored);
    // Finished MP3s get their final names. If channel 2 fails while encoding, ch1.mp3 is put in
    // place and channels 3 and 4 have nothing to move. The mix is not looked at, since its MP3 is
    // the last run and cannot be finished when a run has failed.
    for (const StagedFile& mp3 : plan.channel_mp3s)
      if (mp3.written != failed.output && fs::exists(mp3.written, ignored))
        fs::rename(mp3.written, mp3.kept, ignored);
    partial.keep();
    return error;
  };
  json analysis = json::array();
  for (const SplitRun& run : plan.runs) {
    if (run.step == SplitStep::Loudness) {
      auto entry = run_loudness(run, cancel);
      if (!entry) return failed_at(run, Error{entry.error()});
      // Loudness runs come in channel order, so entry i belongs to channel i + 1; the choice of
      // the primary channel below relies on that.
      analysis.push_back(std::move(*entry));
    } else if (auto ok = run_judged(run, cancel); !ok) {
      return failed_at(run, Error{ok.error()});
    }
  }

  json channel_mp3s = json::array();
  std::vector<StagedFile> staged = plan.channel_mp3s;
  staged.push_back(plan.mix_mp3);
  for (const StagedFile& mp3 : staged) {
    std::error_code ec;
    // The rename takes the place of an MP3 left by an earlier split. If one fails, those already
    // moved stay under their final names while the guard removes the other temporary files and the
    // WAVs.
    fs::rename(mp3.written, mp3.kept, ec);
    if (ec) {
      spdlog::error("[kiv:audio] split_audio_channels could not move {} into place: {}", path_text(mp3.written),
                    os_error_text(ec));
      return err("Failed to move \"" + path_text(mp3.written) + "\" into place: " + os_error_text(ec));
    }
  }
  for (const StagedFile& mp3 : plan.channel_mp3s) channel_mp3s.push_back(path_text(mp3.kept));
  // Called only after the last rename. From here on the WAVs are no longer the guard's concern and
  // are removed one by one below.
  partial.keep();

  std::vector<fs::path> wavs = plan.channel_wavs;
  wavs.push_back(plan.mix_wav);
  for (const auto& wav : wavs) {
    std::error_code ec;
    // A file that is already gone returns false without an error code, so only a real failure is
    // logged. A WAV left behind does not fail the split.
    if (!fs::remove(wav, ec) && ec)
      spdlog::warn("[kiv:audio] split_audio_channels could not remove intermediate WAV {}: {}", path_text(wav),
                   os_error_text(ec));
  }
  spdlog::info("[kiv:audio] split_audio_channels removed intermediate WAV(s) under {}", path_text(dir));
  spdlog::info("[kiv:audio] split_audio_channels done out_dir={} channels={} all_mp3={}", path_text(dir),
               plan.channels, path_text(plan.mix_mp3.kept));

  size_t best = 0;
  // A later channel wins unless the best so far is strictly louder, so two equally loud channels 1
  // and 2 give channel 2.
  for (size_t i = 1; i < analysis.size(); ++i)
    if (!(rms_value(analysis[best]) > rms_value(analysis[i]))) best = i;
  const int primary = static_cast<int>(best) + 1;
  spdlog::info("[kiv:audio] Primary channel identified: {}", primary);

  // The list of WAVs is empty because they have just been removed; the key stays so that the shape
  // of the result does not change.
  json result = {{"all", path_text(plan.mix_mp3.kept)},
                 {"channelAnalysis", analysis},
                 {"channelCount", plan.channels},
                 {"channelLayout", plan.layout},
                 {"channelWavs", json::array()},
                 {"channels", channel_mp3s},
                 {"dir", path_text(dir)},
                 {"duration", finite_or_null(plan.duration)},
                 {"primaryChannel", primary},
                 {"probe", probe.json}};
  if (transcript_id) {
    // A failed store is only logged: the MP3s are complete, so the caller still gets the result.
    if (auto stored = persist_trm_split_for_transcript(services, *transcript_id, result); !stored)
      spdlog::warn("[kiv:audio] split_audio_channels persist failed transcript_id={} err={} \xE2\x80\x94 caller may retry persist",
                   *transcript_id, stored.error());
  }
  return result;
}

// Fills in a default for a missing key or, apart from channelAnalysis, a value of the wrong type.
// Entries of the path lists that are not strings are dropped, so two paths with a 7 between them
// give two paths.
std::string channel_files_text(const json& split) {
  auto strings = [&](const char* key) {
    json out = json::array();
    if (split.contains(key) && split[key].is_array())
      for (const auto& e : split[key])
        if (e.is_string()) out.push_back(e);
    return out;
  };
  auto integer = [&](const char* key, int64_t fallback) -> json {
    return split.contains(key) && split[key].is_number_integer() ? split[key] : json(fallback);
  };
  double duration = split.contains("duration") && split["duration"].is_number() ? split["duration"].get<double>() : 0;
  // Each key is tested with contains first, because reading a missing key from a const json object
  // is undefined.
  json files = {{"allMixPath", split.contains("all") && split["all"].is_string() ? split["all"] : json("")},
                {"channelAnalysis", split.contains("channelAnalysis") ? split["channelAnalysis"] : json(nullptr)},
                {"channelCount", integer("channelCount", 0)},
                {"channelLayout", split.contains("channelLayout") && split["channelLayout"].is_string()
                                      ? split["channelLayout"]
                                      : json("")},
                {"channelPaths", strings("channels")},
                {"channelWavPaths", strings("channelWavs")},
                {"duration", finite_or_null(duration)},
                {"primaryChannel", integer("primaryChannel", 1)}};
  // Bytes that are not valid UTF-8, as a path may hold, are replaced; the default handler would
  // throw.
  return files.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<void> persist_trm_split_for_transcript(AppServices& services, const std::string& transcript_id,
                                              const json& split) {
  const std::string text = channel_files_text(split);
  // Stored before a job starts, so a failure here leaves no peak job running for a split that is
  // not on the record.
  if (auto stored = update_transcript_channel_files(transcript_id, text); !stored) return stored;
  // Reading back the stored text means the jobs get exactly the values that were saved, with
  // defaults filled in, so the typed reads below find the types they need.
  const json files = json::parse(text);
  std::vector<std::string> channel_paths = files["channelPaths"].get<std::vector<std::string>>();
  if (!channel_paths.empty() && services.spawn_channel_peaks) services.spawn_channel_peaks(transcript_id, channel_paths);
  const std::string mix = files["allMixPath"];
  // Without a mix the channel files remain stored and the record's file_url is left alone.
  if (mix.empty()) return {};
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto pointed = set_transcript_file_url(*db, transcript_id, mix); !pointed) return pointed;
  spdlog::info("[kiv:audio] Updated file_url to allMixPath for TRM transcript {}", transcript_id);
  // The mix job waits for file_url to be set; the channel job above has already been started even
  // if that step fails.
  if (services.spawn_mix_peaks) services.spawn_mix_peaks(transcript_id, mix);
  return {};
}

}  // namespace kiv
