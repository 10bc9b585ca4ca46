/*
 * Joins audio files into one mono MP3, or hands a single file straight back. The paths are checked
 * first, then each input's audio format is probed, and the outcome chooses how ffmpeg is fed.
 * Inputs of one format are named in a temporary list file for the demuxer; otherwise each becomes
 * an input of its own in a filter graph. Both routes share the encoder settings, the handling of a
 * cancelled run and the final reading of the output's size.
 */
#include "audio/concat.h"

#include <fstream>
#include <optional>
#include <tuple>

#include "audio/probe.h"
#include "audio/recovery.h"
#include "audio/tools.h"
#include "core/files.h"
#include "core/process.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// The codec, sample rate, channels and layout of an input's first audio stream.
using AudioFormat = std::tuple<std::optional<std::string>, std::optional<int32_t>, std::optional<int64_t>,
                               std::optional<std::string>>;

// Whether every input has one format: false too when a probe fails or
// finds no audio stream.
struct Formats {
  // Kept apart from `same` because the two lead to different ends: a cancelled probe stops the
  // join, while a failed one only sends it down the filter route.
  bool cancelled = false;
  bool same = false;
};

// Stops at the first input that settles the answer. Two mono 16 kHz WAVs of one codec and layout
// give {false, true}; a stereo MP3 followed by such a WAV gives {false, false}. A value missing
// from both inputs counts as equal, since two empty optionals compare equal.
Formats compare_formats(const std::vector<std::string>& paths, const CancelToken& cancel) {
  std::optional<AudioFormat> first;
  for (size_t i = 0; i < paths.size(); ++i) {
    const AudioProbe probe = probe_audio(paths[i], cancel);
    if (probe.status == ProbeStatus::Cancelled) return {true, false};
    const ProbedStream* audio = probe.ok() ? probe.first_audio() : nullptr;
    if (!audio) return {};
    AudioFormat format{audio->codec, audio->sample_rate, audio->channels, audio->channel_layout};
    if (i == 0) first = format;
    else if (format != *first) return {};
  }
  return {false, true};
}

// A successful exit alone is not taken as proof of a usable file: the output's size is read back,
// and a failure there becomes the join's error.
Result<nlohmann::json> sized(const fs::path& output) {
  auto size = written_output_size(output, "Failed to stat output file: ");
  if (!size) return Error{size.error()};
  return nlohmann::json{{"file_path", path_text(output)}, {"file_size", *size}};
}

// A join cut short leaves a partial MP3 under a name of its own.
Error cancelled(const fs::path& output) {
  // The file may not exist if ffmpeg was stopped before opening it, so the outcome of the removal
  // doesn't matter.
  std::error_code ignored;
  fs::remove(output, ignored);
  return err(kJoinCancelled);
}

const std::vector<std::string> kEncode = {"-ar", "44100", "-ac", "1", "-c:a", "libmp3lame", "-q:a", "2"};

}  // namespace

Result<std::string> concat_list_line(const std::string& path) {
  // The length 3 keeps the NUL in the set; built from the literal alone, the string would end
  // before it.
  if (path.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
    return err("Cannot join a file whose path holds a line break or NUL: " + path_text(path));
  std::string line = "file '";
  for (char c : file_argument(path)) {
    // A backslash is an ordinary character inside single quotes, so the quote is closed, an
    // escaped apostrophe written, and the quote opened again: O'Neil becomes 'O'\''Neil'.
    if (c == '\'') line += "'\\''";
    else line += c;
  }
  return line + "'\n";
}

Result<nlohmann::json> concatenate_audio_files(const std::vector<std::string>& file_paths,
                                               const CancelToken& cancel) {
  if (file_paths.empty()) return err("No files provided");
  // All paths are checked before any probe or output. A path that doesn't exist gets past this
  // check; given alone, it fails below with "Failed to stat file".
  for (const auto& path : file_paths)
    if (auto regular = require_regular_file("Cannot join audio", path); !regular) return Error{regular.error()};
  // Nothing is copied or encoded, so the returned path is the caller's own file in its own format.
  if (file_paths.size() == 1) {
    std::error_code ec;
    const auto size = fs::file_size(file_paths[0], ec);
    if (ec) return err("Failed to stat file: " + os_error_text(ec));
    return nlohmann::json{{"file_path", file_paths[0]}, {"file_size", size}};
  }

  // The stamp counts whole seconds, so the tag is what separates two joins begun in the same one.
  const std::string name = std::to_string(seconds_stamp()) + "_" + name_tag();
  const fs::path temp = audio_temp_dir();
  const fs::path outputs = temp / "kiv_outputs";
  const fs::path output = outputs / ("kiv_merged_" + name + ".mp3");

  const Formats formats = compare_formats(file_paths, cancel);
  if (formats.cancelled) return err(kJoinCancelled);
  if (!formats.same) {
    // Different codecs, rates or layouts: the demuxer would drop audio, so
    // each input is brought to one format and joined by the filter.
    std::error_code ec;
    fs::create_directories(outputs, ec);
    if (ec) return err("Failed to create outputs dir: " + io_error_message(ec));
    std::vector<std::string> argv = {"ffmpeg", "-y"};
    std::string graph;
    // Two inputs give [0:a:0]...[a0];[1:a:0]...[a1];[a0][a1]concat=n=2:v=0:a=1[out]. The second
    // loop lists the labels in index order, and that order is the order of the joined audio.
    for (size_t i = 0; i < file_paths.size(); ++i) {
      argv.insert(argv.end(), {"-i", file_argument(file_paths[i])});
      graph += "[" + std::to_string(i) + ":a:0]aresample=44100,aformat=sample_fmts=fltp:channel_layouts=mono[a" +
               std::to_string(i) + "];";
    }
    for (size_t i = 0; i < file_paths.size(); ++i) graph += "[a" + std::to_string(i) + "]";
    graph += "concat=n=" + std::to_string(file_paths.size()) + ":v=0:a=1[out]";
    argv.insert(argv.end(), {"-filter_complex", graph, "-map", "[out]"});
    argv.insert(argv.end(), kEncode.begin(), kEncode.end());
    argv.push_back(file_argument(output.string()));
    auto run = run_status(argv, cancel);
    if (!run) return err("Failed to execute ffmpeg: " + run.error());
    // Must be tested before the exit status, as a terminated ffmpeg has not succeeded either and
    // would be reported as a plain failure.
    if (run->cancelled) return cancelled(output);
    if (!run->success()) return err("ffmpeg exited with code: " + run->code_text());
    return sized(output);
  }

  // The text is complete before the file is created, so a refused path leaves no list behind.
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
    // Small writes stay in the stream's buffer, so a full disk may show up only at this flush. The
    // error number is saved next, before closing and removing can change it.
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
  // Without "-safe 0" the demuxer refuses absolute paths such as those in the list.
  std::vector<std::string> argv = {"ffmpeg", "-y", "-f", "concat", "-safe", "0", "-i",
                                   file_argument(list_file.string())};
  argv.insert(argv.end(), kEncode.begin(), kEncode.end());
  argv.push_back(file_argument(output.string()));
  auto run = run_status(argv, cancel);
  // Done before the result is examined, so the returns below all leave the list removed.
  fs::remove(list_file, ec);
  if (!run) return err("Failed to execute ffmpeg: " + run.error());
  if (run->cancelled) return cancelled(output);
  if (!run->success()) return err("ffmpeg exited with code: " + run->code_text());
  return sized(output);
}

}  // namespace kiv
