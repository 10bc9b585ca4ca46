/*
 * Runs ffprobe on one file and turns its JSON into an AudioProbe. probe_audio refuses unsuitable
 * paths, runs the program and sorts the ways it can fail into a status with a text; only a
 * successful run reaches probe_from_output. There each fact is read on its own, so a missing or
 * odd value leaves just that field unset, and the keys outside the command's answer are erased
 * from the JSON once they have been read.
 */
#include "audio/probe.h"

#include <signal.h>
#include <string.h>

#include <charconv>

#include "audio/tools.h"
#include "core/files.h"
#include "core/text.h"
#include "core/process.h"

namespace kiv {

using json = nlohmann::json;

namespace {

// The entries every tool reads. `ffprobe_audio` answers with the first set
// only, so the ones only the record needs are taken out of its JSON again.
constexpr const char* kEntries =
    "stream=index,codec_type,codec_name,sample_rate,channels,channel_layout:format=duration,size";
constexpr const char* kRecordOnlyStreamKeys[] = {"codec_name", "sample_rate"};
constexpr const char* kRecordOnlyFormatKeys[] = {"size"};

// For numbers that ffprobe writes as text. The whole string must be used up: "44100" gives 44100,
// while "12x", "44,1", an empty string and a value too large for T give nothing. from_chars
// ignores the locale.
template <typename T>
std::optional<T> integer_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const std::string& s = it->get_ref<const std::string&>();
  T out{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<std::string> text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Takes JSON integers only; a number in quotes, such as "2", gives nothing.
std::optional<int64_t> integer(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

std::string parse_error_text(const json::parse_error& e) {
  std::string what = e.what();
  // Cuts the library's own prefix, which ends at the first "] ", and keeps the readable rest.
  if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string::npos)
    what.erase(0, end + 2);
  return "ffprobe JSON parse error: " + what;
}

AudioProbe failed(ProbeStatus status, std::string error) {
  AudioProbe probe;
  probe.status = status;
  probe.error = std::move(error);
  return probe;
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// How ffprobe ended, for a failure it wrote nothing about.
std::string ended_text(const ProcessExit& exit) {
  if (!exit.signal) return "ffprobe exited with code: " + exit.code_text();
  // The name comes without its "SIG" prefix, and is null for a number that has none, in which case
  // only the number is shown.
  const char* name = ::sigabbrev_np(*exit.signal);
  return "ffprobe was ended by signal " + std::to_string(*exit.signal) +
         (name ? std::string(" (SIG") + name + ")" : std::string());
}

}  // namespace

bool AudioProbe::stopped() const {
  if (status == ProbeStatus::Cancelled) return true;
  if (!signal) return false;
  // Other signals, such as SIGSEGV, count as a failure of the probe itself and not as a stop.
  for (int stopping : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL})
    if (*signal == stopping) return true;
  return false;
}

// The pointer leads into streams, so it is valid only while this record lives and its streams are
// unchanged. Null when there is no audio stream.
const ProbedStream* AudioProbe::first_audio() const {
  for (const auto& stream : streams)
    if (stream.codec_type == "audio") return &stream;
  return nullptr;
}

AudioProbe probe_from_output(const std::string& output) {
  json doc;
  try {
    doc = json::parse(output);
  } catch (const json::parse_error& e) {
    return failed(ProbeStatus::Unreadable, parse_error_text(e));
  }
  AudioProbe probe;
  probe.status = ProbeStatus::Ok;
  // Valid JSON that is no object, such as [], still gives status Ok, with no facts set.
  if (doc.is_object()) {
    if (auto format = doc.find("format"); format != doc.end() && format->is_object()) {
      if (auto d = format->find("duration"); d != format->end()) {
        // Both 4.5 and "4.5" are accepted. Text that is no number leaves duration unset but stays
        // as it was in the JSON.
        if (d->is_number()) probe.duration = d->get<double>();
        else if (d->is_string()) probe.duration = parse_decimal(d->get_ref<const std::string&>());
      }
      probe.size = integer_text<int64_t>(*format, "size");
      // Erasing must follow the reading above, because the record and the answer share this one
      // document.
      for (const char* key : kRecordOnlyFormatKeys) format->erase(key);
    }
    if (auto streams = doc.find("streams"); streams != doc.end() && streams->is_array()) {
      for (auto& stream : *streams) {
        // Entries that are no objects are left out of streams but stay in the JSON.
        if (!stream.is_object()) continue;
        ProbedStream s;
        s.index = integer(stream, "index");
        s.codec_type = text(stream, "codec_type").value_or("");
        s.codec = text(stream, "codec_name");
        s.sample_rate = integer_text<int32_t>(stream, "sample_rate");
        s.channels = integer(stream, "channels");
        s.channel_layout = text(stream, "channel_layout");
        probe.streams.push_back(std::move(s));
        for (const char* key : kRecordOnlyStreamKeys) stream.erase(key);
      }
    }
  }
  probe.json = std::move(doc);
  return probe;
}

AudioProbe probe_audio(const std::string& file_path, const CancelToken& cancel) {
  // A FIFO or a device would hold ffprobe for ever.
  if (auto regular = require_regular_file("Cannot probe audio", file_path); !regular)
    return failed(ProbeStatus::NotStarted, regular.error());
  auto run = run_captured({"ffprobe", "-v", "error", "-show_entries", kEntries, "-of", "json", file_argument(file_path)},
                          cancel);
  if (!run) return failed(ProbeStatus::NotStarted, "Failed to run ffprobe: " + run.error());
  // Tested before the exit status, since a cancelled run is no success either and would otherwise
  // be reported as Failed.
  if (run->exit.cancelled) return failed(ProbeStatus::Cancelled, kProbeCancelled);
  if (!run->exit.success()) {
    AudioProbe probe = failed(ProbeStatus::Failed, utf8_lossy(run->err));
    // Keeps the promise that a failed probe has a text, even when ffprobe wrote only white space.
    if (blank(probe.error)) probe.error = ended_text(run->exit);
    probe.signal = run->exit.signal;
    return probe;
  }
  return probe_from_output(run->out);
}

}  // namespace kiv
