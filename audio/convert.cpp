#include "audio/convert.h"

#include <charconv>

#include "audio/tools.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/process.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

struct ProbeFacts {
  double duration = 0;
  int64_t size = 0;
  int32_t sample_rate = 44100;
  int32_t channels = 1;
  std::string codec = "unknown";
};

template <typename T>
std::optional<T> number_from_text(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  T out{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

ProbeFacts probe_facts(const std::string& file_path) {
  ProbeFacts facts;
  auto run = run_captured({"ffprobe", "-v", "error", "-show_entries",
                           "format=duration,size,bit_rate:stream=sample_rate,channels,codec_name", "-of",
                           "json", file_argument(file_path)});
  if (!run) return facts;
  auto doc = nlohmann::json::parse(run->out, nullptr, false);
  if (!doc.is_object()) return facts;
  if (auto format = doc.find("format"); format != doc.end() && format->is_object()) {
    if (auto d = number_from_text<double>(format->value("duration", nlohmann::json()))) facts.duration = *d;
    if (auto s = number_from_text<int64_t>(format->value("size", nlohmann::json()))) facts.size = *s;
  }
  if (auto streams = doc.find("streams"); streams != doc.end() && streams->is_array() && !streams->empty()) {
    const auto& first = (*streams)[0];
    if (first.is_object()) {
      if (auto r = number_from_text<int32_t>(first.value("sample_rate", nlohmann::json()))) facts.sample_rate = *r;
      if (auto c = first.find("channels"); c != first.end() && c->is_number_integer()) facts.channels = c->get<int32_t>();
      if (auto c = first.find("codec_name"); c != first.end() && c->is_string()) facts.codec = *c;
    }
  }
  return facts;
}

fs::path unclaimed(const fs::path& wanted, const std::set<std::string>* taken) {
  if (!taken || !taken->count(path_text(wanted))) return wanted;
  for (int n = 2;; ++n) {
    fs::path candidate = wanted.parent_path() / (wanted.stem().string() + "_" + std::to_string(n) + ".mp3");
    if (!taken->count(path_text(candidate))) return candidate;
  }
}

}  // namespace

std::string fade_filter(double duration) { return afade_filter(duration, 0.25); }

Result<nlohmann::json> convert_to_mp3(const std::string& file_path,
                                      const std::optional<std::string>& transcript_id,
                                      const std::set<std::string>* taken) {
  if (auto regular = require_regular_file("Cannot convert audio", file_path); !regular) return Error{regular.error()};
  fs::path output;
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

  const ProbeFacts facts = probe_facts(file_path);
  auto run = run_status({"ffmpeg", "-y", "-i", file_argument(file_path), "-af", fade_filter(facts.duration), "-ar",
                         "44100", "-ac", "1", "-c:a", "libmp3lame", "-q:a", "2", output.string()});
  if (!run) return err("Failed to execute ffmpeg: " + run.error());
  if (!run->success()) return err("ffmpeg exited with code: " + run->code_text());
  auto size = written_output_size(output, "Failed to stat output file: ");
  if (!size) return Error{size.error()};
  nlohmann::json metadata = {{"channels", facts.channels},
                             {"codec", facts.codec},
                             {"duration", facts.duration},
                             {"original_file_size", facts.size},
                             {"sample_rate", facts.sample_rate}};
  return nlohmann::json{{"file_path", path_text(output)}, {"file_size", *size}, {"metadata", metadata}};
}

}  // namespace kiv
