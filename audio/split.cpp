#include "core/text.h"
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
#include "core/kiv_paths.h"
#include "core/process.h"
#include "store/db.h"
#include "store/transcript_updates.h"

namespace kiv {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// fmt, unlike printf, writes a decimal point whatever the locale.
std::string one_decimal(double v) { return fmt::format("{:.1f}", v); }

json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Two splits into one folder (a repair while a recipe splits the same
// recording) would write the same files at once: one at a time per folder.
std::mutex& folder_lock(const fs::path& folder) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& slot = locks[folder.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Runs one judged ffmpeg step and checks what it wrote: the failure texts
// name the step.
Result<void> step(const std::vector<std::string>& argv, const std::string& log_failed,
                  const std::string& failed, const std::string& log_exited, const std::string& exited) {
  auto run = run_status(argv);
  if (!run) {
    spdlog::error("[kiv:audio] split_audio_channels {}: {}", log_failed, run.error());
    return err(failed + ": " + run.error());
  }
  if (!run->success()) {
    spdlog::error("[kiv:audio] split_audio_channels {}", log_exited);
    return err(exited);
  }
  // Every step writes its output last in the argument vector.
  if (auto written = written_output_size(argv.back(), failed + ": "); !written) {
    spdlog::error("[kiv:audio] split_audio_channels {}", written.error());
    return Error{written.error()};
  }
  return {};
}

double rms_value(const json& entry) {
  auto it = entry.find("rms_db");
  return it != entry.end() && it->is_number() ? it->get<double>() : -100.0;
}

}  // namespace

double parse_volumedetect_value(const std::string& text, const std::string& key) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t at = line.find(key);
    if (at == std::string::npos) continue;
    std::string rest = line.substr(at + key.size());
    rest.erase(0, rest.find_first_not_of(':'));
    rest = trim_blanks(rest);
    size_t db = rest.find(" dB");
    if (db == std::string::npos) continue;
    if (auto value = parse_decimal(trim_blanks(rest.substr(0, db)))) return *value;
  }
  return -100;
}

std::string assess_channel(double mean_db) {
  if (mean_db > -35) return "active";
  if (mean_db > -55) return "weak";
  return "silent";
}

Result<fs::path> trm_split_working_dir(const std::string& transcript_id, const std::string& source_path) {
  auto transcript_dir = get_transcript_dir(transcript_id);
  if (!transcript_dir) return Error{transcript_dir.error()};
  const fs::path base = *transcript_dir / "trm_split";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return err("Failed to create trm_split base: " + os_error_text(ec));
  std::string stem = file_stem(source_path).value_or("trm");
  // The first 80 characters, not bytes.
  size_t chars = 0, cut = 0;
  while (cut < stem.size() && chars < 80) {
    unsigned char c = static_cast<unsigned char>(stem[cut]);
    cut += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    ++chars;
  }
  stem = stem.substr(0, std::min(cut, stem.size()));
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(split_folder_hash(source_path)));
  const fs::path folder = base / (stem + "_" + hash);
  fs::create_directories(folder, ec);
  if (ec) return err("Failed to create TRM split dir: " + os_error_text(ec));
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) return err("Failed to canonicalize TRM split dir: " + os_error_text(ec));
  return canonical;
}

Result<json> split_audio_channels(AppServices& services, const std::string& file_path,
                                  const std::optional<std::string>& transcript_id_arg) {
  std::optional<std::string> transcript_id;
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
  if (transcript_id) {
    auto working = trm_split_working_dir(*transcript_id, file_path);
    if (!working) return Error{working.error()};
    dir = *working;
  } else {
    std::error_code ec;
    const fs::path temp = audio_temp_dir() / ("kiv_channels_" + owner_tag() + std::to_string(seconds_stamp()) + "_" + name_tag());
    fs::create_directories(temp, ec);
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
  std::lock_guard one_split_per_folder(folder_lock(dir));
  // Until the split ends, a start-up after a crash can tell it was cut short.
  std::optional<PreparationMark> preparing;
  if (transcript_id) preparing.emplace(*transcript_id);

  auto probe = ffprobe_audio(file_path);
  if (!probe) {
    spdlog::error("[kiv:audio] split_audio_channels ffprobe failed: {}", probe.error());
    return Error{probe.error()};
  }
  const json* audio = nullptr;
  if (probe->contains("streams") && (*probe)["streams"].is_array())
    for (const auto& stream : (*probe)["streams"])
      if (stream.is_object() && stream.value("codec_type", "") == "audio") {
        audio = &stream;
        break;
      }
  int32_t channels = 1;
  if (audio && audio->contains("channels") && (*audio)["channels"].is_number_integer())
    channels = static_cast<int32_t>((*audio)["channels"].get<int64_t>());
  if (ascii_lower(file_path).ends_with(".trm") && channels <= 3) {
    spdlog::info("[kiv:audio] TRM file reported {} channels, forcing 4 for recorder format", channels);
    channels = 4;
  }
  // A channel of the recorder format past the decoded ones comes out of
  // ffmpeg's pan as silence, so its loudness run assesses it "silent".
  const std::string layout = audio && audio->contains("channel_layout") && (*audio)["channel_layout"].is_string()
                                 ? (*audio)["channel_layout"].get<std::string>()
                                 : "";
  double duration = 0;
  if (probe->contains("format") && (*probe)["format"].is_object() && (*probe)["format"].contains("duration")) {
    const json& d = (*probe)["format"]["duration"];
    if (d.is_number()) duration = d.get<double>();
    else if (d.is_string()) duration = parse_decimal(d.get_ref<const std::string&>()).value_or(0);
  }
  spdlog::info("[kiv:audio] TRM probe: {} channels, layout={}, duration={}s, file={}", channels, layout,
               one_decimal(duration), file_path);

  const std::string input = file_argument(file_path);
  std::vector<fs::path> wavs;
  for (int i = 0; i < channels; ++i) {
    const std::string n = std::to_string(i + 1);
    wavs.push_back(dir / ("ch" + n + "_raw.wav"));
    if (auto ok = step({"ffmpeg", "-y", "-i", input, "-filter_complex", "pan=mono|c0=c" + std::to_string(i), "-ar",
                        "44100", wavs.back().string()},
                       "WAV split ch" + n + " failed", "ffmpeg WAV split ch" + n + " failed",
                       "ffmpeg WAV split ch" + n + " exited with error", "ffmpeg WAV split ch" + n + " exited with error");
        !ok)
      return Error{ok.error()};
  }
  const fs::path mix_wav = dir / "all_mix_raw.wav";
  if (auto ok = step({"ffmpeg", "-y", "-i", input, "-ac", "1", "-ar", "44100", mix_wav.string()},
                     "all-mix WAV failed", "ffmpeg all-mix WAV failed", "ffmpeg all-mix WAV exited with error",
                     "ffmpeg all-mix WAV exited with error");
      !ok)
    return Error{ok.error()};

  json analysis = json::array();
  for (int i = 0; i < channels; ++i) {
    const std::string n = std::to_string(i + 1);
    auto run = run_captured({"ffmpeg", "-i", wavs[i].string(), "-af", "volumedetect", "-f", "null", "-"});
    if (!run) {
      spdlog::error("[kiv:audio] split_audio_channels volumedetect ch{} failed: {}", n, run.error());
      return err("volumedetect ch" + n + " failed: " + run.error());
    }
    const std::string report = utf8_lossy(run->err);
    const double peak = parse_volumedetect_value(report, "max_volume");
    const double mean = parse_volumedetect_value(report, "mean_volume");
    const std::string assessment = assess_channel(mean);
    spdlog::info("[kiv:audio] Channel {}: peak={} dB, RMS={} dB \xE2\x86\x92 {}", n, one_decimal(peak),
                 one_decimal(mean), assessment);
    analysis.push_back({{"assessment", assessment}, {"channel", i + 1}, {"peak_db", finite_or_null(peak)},
                        {"rms_db", finite_or_null(mean)}});
  }

  const std::string channel_fade = afade_filter(duration, 0.2);
  json channel_mp3s = json::array();
  for (int i = 0; i < channels; ++i) {
    const std::string n = std::to_string(i + 1);
    const fs::path mp3 = dir / ("ch" + n + ".mp3");
    if (auto ok = step({"ffmpeg", "-y", "-i", wavs[i].string(), "-af", channel_fade, "-c:a", "libmp3lame", "-q:a", "2",
                        mp3.string()},
                       "WAV\xE2\x86\x92MP3 ch" + n + " failed", "ffmpeg WAV\xE2\x86\x92MP3 ch" + n + " failed",
                       "ffmpeg WAV\xE2\x86\x92MP3 ch" + n + " exited with error",
                       "ffmpeg WAV\xE2\x86\x92MP3 ch" + n + " exited with error");
        !ok)
      return Error{ok.error()};
    channel_mp3s.push_back(path_text(mp3));
  }
  const fs::path mix_mp3 = dir / "all_mix.mp3";
  if (auto ok = step({"ffmpeg", "-y", "-i", mix_wav.string(), "-af",
                      afade_filter(duration, 0.25), "-c:a", "libmp3lame", "-q:a", "2",
                      mix_mp3.string()},
                     "all-mix WAV\xE2\x86\x92MP3 failed", "ffmpeg all-mix WAV\xE2\x86\x92MP3 failed",
                     "ffmpeg all-mix WAV\xE2\x86\x92MP3 exited with error",
                     "ffmpeg all-mix WAV\xE2\x86\x92MP3 exited with error");
      !ok)
    return Error{ok.error()};

  wavs.push_back(mix_wav);
  for (const auto& wav : wavs) {
    std::error_code ec;
    if (!fs::remove(wav, ec) && ec)
      spdlog::warn("[kiv:audio] split_audio_channels could not remove intermediate WAV {}: {}", path_text(wav),
                   os_error_text(ec));
  }
  spdlog::info("[kiv:audio] split_audio_channels removed intermediate WAV(s) under {}", path_text(dir));
  spdlog::info("[kiv:audio] split_audio_channels done out_dir={} channels={} all_mp3={}", path_text(dir), channels,
               path_text(mix_mp3));

  size_t best = 0;
  for (size_t i = 1; i < analysis.size(); ++i)
    if (!(rms_value(analysis[best]) > rms_value(analysis[i]))) best = i;
  const int primary = static_cast<int>(best) + 1;
  spdlog::info("[kiv:audio] Primary channel identified: {}", primary);

  json result = {{"all", path_text(mix_mp3)},
                 {"channelAnalysis", analysis},
                 {"channelCount", channels},
                 {"channelLayout", layout},
                 {"channelWavs", json::array()},
                 {"channels", channel_mp3s},
                 {"dir", path_text(dir)},
                 {"duration", finite_or_null(duration)},
                 {"primaryChannel", primary},
                 {"probe", *probe}};
  if (transcript_id) {
    if (auto stored = persist_trm_split_for_transcript(services, *transcript_id, result); !stored)
      spdlog::warn("[kiv:audio] split_audio_channels persist failed transcript_id={} err={} \xE2\x80\x94 caller may retry persist",
                   *transcript_id, stored.error());
  }
  return result;
}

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
  return files.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<void> persist_trm_split_for_transcript(AppServices& services, const std::string& transcript_id,
                                              const json& split) {
  const std::string text = channel_files_text(split);
  if (auto stored = update_transcript_channel_files(transcript_id, text); !stored) return stored;
  const json files = json::parse(text);
  std::vector<std::string> channel_paths = files["channelPaths"].get<std::vector<std::string>>();
  if (!channel_paths.empty() && services.spawn_channel_peaks) services.spawn_channel_peaks(transcript_id, channel_paths);
  const std::string mix = files["allMixPath"];
  if (mix.empty()) return {};
  auto db = open_db();
  if (!db) return Error{db.error()};
  auto stmt = db->prepare("UPDATE simple_transcripts SET file_url = ?1 WHERE id = ?2");
  if (!stmt) return Error{stmt.error()};
  stmt->bind(1, std::string_view(mix));
  stmt->bind(2, std::string_view(transcript_id));
  if (auto done = stmt->run(); !done) return done;
  spdlog::info("[kiv:audio] Updated file_url to allMixPath for TRM transcript {}", transcript_id);
  if (services.spawn_mix_peaks) services.spawn_mix_peaks(transcript_id, mix);
  return {};
}

}  // namespace kiv
