/*
 * Cuts audio with ffmpeg in two ways: a whole file into numbered MP3 chunks in a folder made for
 * that call, or one time range into a mono WAV in the temp folder. Both check the input first, run
 * ffmpeg under the caller's cancel token, and look at cancellation before the exit status, so that
 * a stopped run is reported as cancelled and its output removed. Chunking then filters, sorts and
 * checks the pieces, and drops trailing ones without audio.
 */
#include "core/text.h"
#include "audio/segment.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

#include "audio/probe.h"
#include "audio/tools.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/jobs.h"
#include "core/process.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// chunk_NNN.mp3 -> NNN; ffmpeg widens the number past 999, so names do not
// sort as text.
long chunk_number(const fs::path& file) {
  // Skips the six characters of "chunk_" and reads up to the dot: "chunk_1000.mp3" gives 1000. A
  // name must therefore be at least six characters long, which the prefix filter in
  // segment_audio_file ensures for its own files.
  const std::string name = file.filename().string();
  return std::strtol(name.c_str() + 6, nullptr, 10);
}

// Whether a file holds audio: the segmenter's last piece can be a header
// without any frame, which ffprobe refuses to read. Nullopt when ffprobe
// cannot run, so nothing can be told.
std::optional<bool> holds_audio(const AudioProbe& probe) {
  switch (probe.status) {
    case ProbeStatus::NotStarted:
    case ProbeStatus::Cancelled: return std::nullopt;
    case ProbeStatus::Failed:
    case ProbeStatus::Unreadable: return false;
    case ProbeStatus::Ok: break;
  }
  // Needs both an audio stream and a length above zero. A duration that ffprobe does not report
  // counts as zero.
  return probe.first_audio() && probe.duration.value_or(0) > 0;
}

// Removal errors are ignored, so the caller is told of the cancellation either way.
Error cancelled_in(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return err(kSegmentCancelled);
}

}  // namespace

// Equal numbers, as in "chunk_1.mp3" and "chunk_001.mp3", fall back to comparing the paths, so the
// order does not depend on the input order.
void sort_chunk_paths(std::vector<fs::path>& chunks) {
  std::sort(chunks.begin(), chunks.end(), [](const fs::path& a, const fs::path& b) {
    const long na = chunk_number(a), nb = chunk_number(b);
    return na != nb ? na < nb : a < b;
  });
}

Result<nlohmann::ordered_json> segment_audio_file(const std::string& file_path,
                                                  std::optional<uint32_t> segment_seconds,
                                                  const std::optional<std::string>& transcript_id,
                                                  const CancelToken& cancel) {
  // Comes before the folder is made, so a bad path leaves nothing on disk.
  if (auto regular = require_regular_file("Cannot cut audio", file_path); !regular) return Error{regular.error()};
  // The time and a random id give each call its own folder, so removing it on cancellation does
  // not touch the chunks of another call.
  const std::string folder_name = "kiv_chunks_" + std::to_string(now_millis()) + "_" + random_uuid_v4();
  fs::path dir = audio_temp_dir() / folder_name;
  // An id of blanks counts as none, and the chunks then go to the temp folder.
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
  // %03d sets a minimum width: numbering runs from chunk_000 to chunk_999 and goes on with
  // chunk_1000.
  const std::string pattern = path_text(dir / "chunk_%03d.mp3");
  // Timestamps restart in each piece, so a chunk plays from about zero. At 600 seconds, an input
  // of 1500 seconds gives pieces of about 600, 600 and 300.
  auto run = run_status({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", file_argument(file_path), "-f",
                         "segment", "-segment_time", std::to_string(seconds), "-reset_timestamps", "1",
                         file_argument(pattern)},
                        cancel);
  // Covers a run that gave no result at all. One that was cancelled or exited with an error has a
  // result and is told apart below.
  if (!run) return err("ffmpeg segment failed: " + run.error());
  // The folder is this call's own: with a piece cut short, none is kept.
  if (run->cancelled) return cancelled_in(dir);
  if (!run->success()) return err("ffmpeg segment exited with error");

  fs::directory_iterator it(dir, ec);
  if (ec) return err("Failed to read chunk dir: " + os_error_text(ec));
  std::vector<fs::path> chunks;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    std::error_code status_error;
    if (!entry.is_regular_file(status_error) || status_error) continue;
    // The prefix is what chunk_number relies on. The UTF-8 check matters because the names end up
    // in JSON, and the library throws when it dumps invalid text.
    if (!is_valid_utf8(name) || !name.starts_with("chunk_") || !name.ends_with(".mp3")) continue;
    chunks.push_back(entry.path());
  }
  // Must come before the trailing check, which takes the back of the list as the last piece in
  // time.
  sort_chunk_paths(chunks);
  // A success without chunks, or with an empty one, is a write that failed.
  if (chunks.empty()) return err("Failed to write chunks into \"" + path_text(dir) + "\": ffmpeg wrote none");
  // This looks at file size, so a piece with just a header passes and is left to the loop below.
  for (const auto& chunk : chunks)
    if (auto written = written_output_size(chunk, "Failed to read chunk dir: "); !written)
      return Error{written.error()};
  // When the input ends on a segment boundary the segmenter still opens one
  // more file, which gets only a header; callers place chunk i at i segment
  // lengths and decode every one, so that piece is no chunk.
  while (!chunks.empty()) {
    const AudioProbe last = probe_audio(chunks.back().string(), cancel);
    if (last.status == ProbeStatus::Cancelled) return cancelled_in(dir);
    // Nullopt also differs from false, so a piece that could not be probed ends the loop and
    // stays. Only a definite "no audio" goes on to the removal.
    if (holds_audio(last) != false) break;
    std::error_code ec;
    if (fs::remove(chunks.back(), ec))
      spdlog::info("[kiv:audio] segment_audio_file: removed trailing piece without audio {}", path_text(chunks.back()));
    else
      spdlog::warn("[kiv:audio] segment_audio_file: could not remove trailing piece without audio {}: {}",
                   path_text(chunks.back()), os_error_text(ec));
    // Dropped from the list even when the file could not be deleted. Taking pieces from the end
    // alone keeps the positions of the others: at 600 seconds, the chunk at index 2 still starts
    // at 1200.
    chunks.pop_back();
  }
  nlohmann::ordered_json result;
  result["dir"] = path_text(dir);
  // Set up as an array beforehand, so that an empty list is written as [] and not as null.
  result["files"] = nlohmann::ordered_json::array();
  for (const auto& chunk : chunks) result["files"].push_back(path_text(chunk));
  result["segmentSeconds"] = seconds;
  return result;
}

Result<std::string> extract_audio_segment(const std::string& file_path, double start_sec, double end_sec,
                                          std::optional<int32_t> channel_index, const CancelToken& cancel) {
  spdlog::info("[kiv:audio] extract_audio_segment file={} start={} end={} channel={}", file_path,
               decimal_text(start_sec), decimal_text(end_sec),
               channel_index ? "Some(" + std::to_string(*channel_index) + ")" : std::string("None"));
  // Written as a negation so that NaN is refused too: a comparison with NaN is false. Equal times
  // also fail, as the range would be empty.
  if (!(start_sec < end_sec)) {
    spdlog::error("[kiv:audio] extract_audio_segment invalid range");
    return err("Invalid range");
  }
  if (auto regular = require_regular_file("Cannot cut audio", file_path); !regular) {
    spdlog::error("[kiv:audio] extract_audio_segment {}", regular.error());
    return Error{regular.error()};
  }
  if (channel_index) {
    // ffmpeg writes silence, and succeeds, for a channel the file lacks.
    auto channels = audio_channel_count(file_path, cancel);
    // An unknown channel count stops the call just when it comes from a cancellation. Otherwise
    // the range check is skipped and ffmpeg is tried.
    if (!channels && cancel.cancelled()) return err(kExtractCancelled);
    // Indexes start at zero: with 4 channels, 3 passes and 4 is refused.
    if (channels && (*channel_index < 0 || *channel_index >= *channels)) {
      spdlog::error("[kiv:audio] extract_audio_segment channel {} out of range ({} channels)", *channel_index,
                    *channels);
      return err("Channel index " + std::to_string(*channel_index) + " out of range (" +
                 std::to_string(*channels) + " channels)");
    }
  }
  // Whole seconds are for the file name alone, so a cut from 5.2 to 9.8 is named "kiv_seg_5_9_..."
  // while ffmpeg gets the exact times.
  const auto whole = [](double v) { return std::to_string(static_cast<long long>(std::trunc(v))); };
  const fs::path output =
      audio_temp_dir() / ("kiv_seg_" + whole(start_sec) + "_" + whole(end_sec) + "_" + name_tag() + ".wav");
  // Both times stand before -i, which makes them positions in the input: 10 and 15 give five
  // seconds of audio. After -i they would apply to the output.
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                   "-ss", decimal_text(start_sec), "-to", decimal_text(end_sec),
                                   "-i", file_argument(file_path)};
  // The pan filter copies the one chosen channel into a mono stream, whereas -ac 1 mixes all
  // channels down to one.
  if (channel_index) {
    argv.insert(argv.end(), {"-filter_complex", "[0:a]pan=mono|c0=c" + std::to_string(*channel_index) + "[a]",
                             "-map", "[a]"});
  } else {
    argv.insert(argv.end(), {"-ac", "1"});
  }
  argv.insert(argv.end(), {"-ar", "48000", "-f", "wav", file_argument(output.string())});
  auto run = run_status(argv, cancel);
  if (!run) {
    const std::string message = "ffmpeg extract failed: " + run.error();
    spdlog::error("[kiv:audio] {}", message);
    return err(message);
  }
  // ffmpeg may have written part of the WAV by now, so it is removed before returning.
  if (run->cancelled) {
    std::error_code ignored;
    fs::remove(output, ignored);
    spdlog::info("[kiv:audio] extract_audio_segment cancelled");
    return err(kExtractCancelled);
  }
  if (!run->success()) {
    spdlog::error("[kiv:audio] extract_audio_segment ffmpeg exited with error");
    return err("ffmpeg extract exited with error");
  }
  std::error_code ec;
  const auto size = fs::file_size(output, ec);
  // A size that cannot be read does not fail the call. The path is returned and the log line goes
  // without a size.
  if (ec) {
    spdlog::info("[kiv:audio] extract_audio_segment OK out={}", path_text(output));
    return path_text(output);
  }
  // A size that can be read must be that of a whole file: a full disk leaves an empty one.
  if (auto written = written_output_size(output, "Failed to stat output file: "); !written) {
    spdlog::error("[kiv:audio] extract_audio_segment {}", written.error());
    return Error{written.error()};
  }
  spdlog::info("[kiv:audio] extract_audio_segment OK out={} size={}", path_text(output), size);
  return path_text(output);
}

}  // namespace kiv
