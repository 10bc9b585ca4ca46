#include "core/text.h"
#include "audio/segment.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "audio/tools.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/jobs.h"
#include "core/kiv_paths.h"
#include "core/process.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// chunk_NNN.mp3 -> NNN; ffmpeg widens the number past 999, so names do not
// sort as text.
long chunk_number(const fs::path& file) {
  const std::string name = file.filename().string();
  return std::strtol(name.c_str() + 6, nullptr, 10);
}

}  // namespace

void sort_chunk_paths(std::vector<fs::path>& chunks) {
  std::sort(chunks.begin(), chunks.end(), [](const fs::path& a, const fs::path& b) {
    const long na = chunk_number(a), nb = chunk_number(b);
    return na != nb ? na < nb : a < b;
  });
}

Result<nlohmann::ordered_json> segment_audio_file(const std::string& file_path,
                                                  std::optional<uint32_t> segment_seconds,
                                                  const std::optional<std::string>& transcript_id) {
  const std::string folder_name = "kiv_chunks_" + std::to_string(now_millis()) + "_" + random_uuid_v4();
  fs::path dir = audio_temp_dir() / folder_name;
  const std::string id = transcript_id ? trim_blanks(*transcript_id) : "";
  if (!id.empty()) {
    if (auto transcript_dir = get_transcript_dir(id)) {
      dir = *transcript_dir / "chunks" / folder_name;
    } else {
      spdlog::warn("[kiv:audio] segment_audio_file: get_transcript_dir failed ({}), using system temp",
                   transcript_dir.error());
    }
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("Failed to create dir: " + io_error_message(ec));

  const uint32_t seconds = segment_seconds.value_or(600);
  const std::string pattern = path_text(dir / "chunk_%03d.mp3");
  auto run = run_status({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", file_argument(file_path), "-f",
                         "segment", "-segment_time", std::to_string(seconds), "-reset_timestamps", "1", pattern});
  if (!run) return err("ffmpeg segment failed: " + run.error());
  if (!run->success()) return err("ffmpeg segment exited with error");

  fs::directory_iterator it(dir, ec);
  if (ec) return err("Failed to read chunk dir: " + os_error_text(ec));
  std::vector<fs::path> chunks;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    std::error_code status_error;
    if (!entry.is_regular_file(status_error) || status_error) continue;
    if (!is_valid_utf8(name) || !name.starts_with("chunk_") || !name.ends_with(".mp3")) continue;
    chunks.push_back(entry.path());
  }
  sort_chunk_paths(chunks);
  nlohmann::ordered_json result;
  result["dir"] = path_text(dir);
  result["files"] = nlohmann::ordered_json::array();
  for (const auto& chunk : chunks) result["files"].push_back(path_text(chunk));
  result["segmentSeconds"] = seconds;
  return result;
}

Result<std::string> extract_audio_segment(const std::string& file_path, double start_sec, double end_sec,
                                          std::optional<int32_t> channel_index) {
  spdlog::info("[kiv:audio] extract_audio_segment file={} start={} end={} channel={}", file_path,
               decimal_text(start_sec), decimal_text(end_sec),
               channel_index ? "Some(" + std::to_string(*channel_index) + ")" : std::string("None"));
  if (!(start_sec < end_sec)) {
    spdlog::error("[kiv:audio] extract_audio_segment invalid range");
    return err("Invalid range");
  }
  if (channel_index) {
    // ffmpeg writes silence, and succeeds, for a channel the file lacks.
    auto channels = audio_channel_count(file_path);
    if (channels && (*channel_index < 0 || *channel_index >= *channels)) {
      spdlog::error("[kiv:audio] extract_audio_segment channel {} out of range ({} channels)", *channel_index,
                    *channels);
      return err("Channel index " + std::to_string(*channel_index) + " out of range (" +
                 std::to_string(*channels) + " channels)");
    }
  }
  const auto whole = [](double v) { return std::to_string(static_cast<long long>(std::trunc(v))); };
  const fs::path output =
      audio_temp_dir() / ("kiv_seg_" + whole(start_sec) + "_" + whole(end_sec) + "_" + name_tag() + ".wav");
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                   "-ss", decimal_text(start_sec), "-to", decimal_text(end_sec),
                                   "-i", file_argument(file_path)};
  if (channel_index) {
    argv.insert(argv.end(), {"-filter_complex", "[0:a]pan=mono|c0=c" + std::to_string(*channel_index) + "[a]",
                             "-map", "[a]"});
  } else {
    argv.insert(argv.end(), {"-ac", "1"});
  }
  argv.insert(argv.end(), {"-ar", "48000", "-f", "wav", output.string()});
  auto run = run_status(argv);
  if (!run) {
    const std::string message = "ffmpeg extract failed: " + run.error();
    spdlog::error("[kiv:audio] {}", message);
    return err(message);
  }
  if (!run->success()) {
    spdlog::error("[kiv:audio] extract_audio_segment ffmpeg exited with error");
    return err("ffmpeg extract exited with error");
  }
  std::error_code ec;
  const auto size = fs::file_size(output, ec);
  if (ec) spdlog::info("[kiv:audio] extract_audio_segment OK out={}", path_text(output));
  else spdlog::info("[kiv:audio] extract_audio_segment OK out={} size={}", path_text(output), size);
  return path_text(output);
}

}  // namespace kiv
