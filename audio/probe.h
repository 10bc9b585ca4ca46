#pragma once
// The one ffprobe run of the audio tools: a file's duration, size and
// streams read once into a record, from which every tool takes what it needs.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"

namespace kiv {

enum class ProbeStatus {
  Ok,
  NotStarted,  // ffprobe could not be started (or the path is no regular file)
  Failed,      // ffprobe exited with an error or was ended by a signal
  Unreadable,  // its output is not JSON
  Cancelled,   // the token was cancelled before or while it ran
};

struct ProbedStream {
  std::optional<int64_t> index;
  std::string codec_type;              // "" when ffprobe gave none
  std::optional<std::string> codec;    // codec_name
  std::optional<int32_t> sample_rate;  // from ffprobe's decimal text
  std::optional<int64_t> channels;
  std::optional<std::string> channel_layout;
};

struct AudioProbe {
  ProbeStatus status = ProbeStatus::NotStarted;
  // The text a failed probe reports: "Failed to run ffprobe: ...", ffprobe's
  // own standard error (how it ended when that holds nothing, as in "ffprobe
  // exited with code: Some(1)"), "ffprobe JSON parse error: ..." or the
  // cancellation. Never empty for a failed probe.
  std::string error;
  // The signal that ended ffprobe, when one did.
  std::optional<int> signal;

  std::optional<double> duration;  // format.duration, in seconds
  std::optional<int64_t> size;     // format.size, in bytes
  std::vector<ProbedStream> streams;  // in ffprobe's order
  // What the `ffprobe_audio` command answers: the streams' index,
  // codec_type, channels and channel_layout and the format's duration, keys
  // in ascending order.
  nlohmann::json json;

  bool ok() const { return status == ProbeStatus::Ok; }
  // Cancelled, or ended by a signal that stops programs from outside (SIGTERM,
  // SIGINT, SIGHUP, SIGQUIT, SIGKILL: the session or the terminal closing),
  // so the file is not at fault.
  bool stopped() const;
  // The first stream whose codec_type is "audio".
  const ProbedStream* first_audio() const;
};

// The text of a probe that was cancelled.
inline constexpr const char* kProbeCancelled = "Probing audio was cancelled";

// Runs ffprobe once on `file_path` under `cancel`. Never throws; the status
// tells what went wrong and the facts are left unset.
AudioProbe probe_audio(const std::string& file_path, const CancelToken& cancel = CancelToken());

// The record from ffprobe's JSON output, as `probe_audio` reads it.
AudioProbe probe_from_output(const std::string& output);

}  // namespace kiv
