#include "audio/concat.h"

#include <fstream>

#include "audio/recovery.h"
#include "audio/tools.h"
#include "core/files.h"
#include "core/process.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// codec, sample rate and channel layout of the first audio stream; empty
// when the probe fails.
std::string audio_format(const std::string& path) {
  auto run = run_captured({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=codec_name,sample_rate,channels,channel_layout", "-of", "json",
                           file_argument(path)});
  if (!run || !run->exit.success()) return "";
  auto doc = nlohmann::json::parse(run->out, nullptr, false);
  if (!doc.is_object() || !doc.contains("streams") || !doc["streams"].is_array() || doc["streams"].empty())
    return "";
  return doc["streams"][0].dump();
}

bool same_format(const std::vector<std::string>& paths) {
  const std::string first = audio_format(paths[0]);
  if (first.empty()) return false;
  for (size_t i = 1; i < paths.size(); ++i)
    if (audio_format(paths[i]) != first) return false;
  return true;
}

Result<nlohmann::json> sized(const fs::path& output) {
  auto size = written_output_size(output, "Failed to stat output file: ");
  if (!size) return Error{size.error()};
  return nlohmann::json{{"file_path", path_text(output)}, {"file_size", *size}};
}

const std::vector<std::string> kEncode = {"-ar", "44100", "-ac", "1", "-c:a", "libmp3lame", "-q:a", "2"};

}  // namespace

Result<std::string> concat_list_line(const std::string& path) {
  if (path.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
    return err("Cannot join a file whose path holds a line break or NUL: " + path_text(path));
  std::string line = "file '";
  for (char c : file_argument(path)) {
    if (c == '\'') line += "'\\''";
    else line += c;
  }
  return line + "'\n";
}

Result<nlohmann::json> concatenate_audio_files(const std::vector<std::string>& file_paths) {
  if (file_paths.empty()) return err("No files provided");
  for (const auto& path : file_paths)
    if (auto regular = require_regular_file("Cannot join audio", path); !regular) return Error{regular.error()};
  if (file_paths.size() == 1) {
    std::error_code ec;
    const auto size = fs::file_size(file_paths[0], ec);
    if (ec) return err("Failed to stat file: " + os_error_text(ec));
    return nlohmann::json{{"file_path", file_paths[0]}, {"file_size", size}};
  }

  const std::string name = std::to_string(seconds_stamp()) + "_" + name_tag();
  const fs::path temp = audio_temp_dir();
  const fs::path outputs = temp / "kiv_outputs";
  const fs::path output = outputs / ("kiv_merged_" + name + ".mp3");

  if (!same_format(file_paths)) {
    // Different codecs, rates or layouts: the demuxer would drop audio, so
    // each input is brought to one format and joined by the filter.
    std::error_code ec;
    fs::create_directories(outputs, ec);
    if (ec) return err("Failed to create outputs dir: " + io_error_message(ec));
    std::vector<std::string> argv = {"ffmpeg", "-y"};
    std::string graph;
    for (size_t i = 0; i < file_paths.size(); ++i) {
      argv.insert(argv.end(), {"-i", file_argument(file_paths[i])});
      graph += "[" + std::to_string(i) + ":a:0]aresample=44100,aformat=sample_fmts=fltp:channel_layouts=mono[a" +
               std::to_string(i) + "];";
    }
    for (size_t i = 0; i < file_paths.size(); ++i) graph += "[a" + std::to_string(i) + "]";
    graph += "concat=n=" + std::to_string(file_paths.size()) + ":v=0:a=1[out]";
    argv.insert(argv.end(), {"-filter_complex", graph, "-map", "[out]"});
    argv.insert(argv.end(), kEncode.begin(), kEncode.end());
    argv.push_back(output.string());
    auto run = run_status(argv);
    if (!run) return err("Failed to execute ffmpeg: " + run.error());
    if (!run->success()) return err("ffmpeg exited with code: " + run->code_text());
    return sized(output);
  }

  std::string list;
  for (const auto& path : file_paths) {
    auto line = concat_list_line(path);
    if (!line) return Error{line.error()};
    list += *line;
  }
  const fs::path list_file = temp / ("kiv_concat_" + owner_tag() + name + ".txt");
  {
    std::ofstream out(list_file, std::ios::binary | std::ios::trunc);
    if (!out) return err("Failed to create list file: " + io_error_message({errno, std::generic_category()}));
    out << list;
    out.flush();
    if (!out) {
      const std::error_code failure(errno, std::generic_category());
      out.close();
      std::error_code ignored;
      fs::remove(list_file, ignored);  // a cut list would join only some of the inputs
      return err("Failed to write list file: " + io_error_message(failure));
    }
  }
  std::error_code ec;
  fs::create_directories(outputs, ec);
  if (ec) {
    fs::remove(list_file, ec);
    return err("Failed to create outputs dir: " + io_error_message(ec));
  }
  std::vector<std::string> argv = {"ffmpeg", "-y", "-f", "concat", "-safe", "0", "-i", list_file.string()};
  argv.insert(argv.end(), kEncode.begin(), kEncode.end());
  argv.push_back(output.string());
  auto run = run_status(argv);
  fs::remove(list_file, ec);
  if (!run) return err("Failed to execute ffmpeg: " + run.error());
  if (!run->success()) return err("ffmpeg exited with code: " + run->code_text());
  return sized(output);
}

}  // namespace kiv
