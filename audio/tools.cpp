#include "audio/tools.h"

#include <charconv>
#include <chrono>
#include <cstdlib>

#include "core/jobs.h"
#include "core/kiv_paths.h"
#include "core/process.h"

namespace kiv {

namespace fs = std::filesystem;

fs::path audio_temp_dir() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
  std::error_code ec;
  fs::path system = fs::temp_directory_path(ec);
  return ec || system.empty() ? fs::path("/tmp") : system;
}

std::optional<std::string> file_stem(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (!is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::string lower_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return "";
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

int64_t seconds_stamp() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string name_tag() { return random_uuid_v4().substr(0, 8); }

std::string decimal_text(double value) {
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

Result<int> audio_channel_count(const std::string& file_path) {
  auto run = run_captured({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=channels",
                           "-of", "json", file_argument(file_path)});
  if (!run) return err("Failed to run ffprobe: " + run.error());
  if (!run->exit.success()) return err(utf8_lossy(run->err));
  auto doc = nlohmann::json::parse(run->out, nullptr, false);
  if (!doc.is_object() || !doc.contains("streams") || !doc["streams"].is_array() || doc["streams"].empty() ||
      !doc["streams"][0].contains("channels") || !doc["streams"][0]["channels"].is_number_integer())
    return err("No audio stream in " + file_path);
  return doc["streams"][0]["channels"].get<int>();
}

Result<nlohmann::json> ffprobe_audio(const std::string& file_path) {
  auto run = run_captured({"ffprobe", "-v", "error", "-show_entries",
                           "stream=index,codec_type,channels,channel_layout:format=duration", "-of",
                           "json", file_argument(file_path)});
  if (!run) return err("Failed to run ffprobe: " + run.error());
  if (!run->exit.success()) return err(utf8_lossy(run->err));
  try {
    return nlohmann::json::parse(run->out);
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string::npos)
      what.erase(0, end + 2);
    return err("ffprobe JSON parse error: " + what);
  }
}

}  // namespace kiv
