/*
 * Creates audio files in one temporary directory that is removed with the object, so returned
 * paths must not be used after it. The tone and four-channel builders only assemble lavfi
 * arguments and pass them to the ffmpeg method, which, like the sox one, adds the output path and
 * runs the tool. Failures surface as std::runtime_error.
 */
#include "testing/audio_fixtures.h"

#include <stdlib.h>

#include <charconv>
#include <fstream>
#include <stdexcept>

#include "core/process.h"

namespace kiv::testing {

namespace fs = std::filesystem;

namespace {

// A tool that never started and one that exited with an error give different messages; the second
// carries the tool's error output.
void run_tool(std::vector<std::string> argv) {
  auto run = run_captured(argv);
  if (!run) throw std::runtime_error(argv[0] + " could not start: " + run.error());
  if (!run->exit.success())
    throw std::runtime_error(argv[0] + " failed (exit " + run->exit.code_text() + "): " + run->err);
}

}  // namespace

std::string number_argument(double value) {
  // Not a stream or printf: those write "2,5" under a comma locale.
  char buffer[64];
  // Without a precision, to_chars picks the shortest digits that read back equal, so 0.1 gives
  // "0.1". A value such as 1e100 needs 101 digits, overflows the buffer and throws below.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) throw std::runtime_error("number out of range for an ffmpeg argument");
  return std::string(buffer, end);
}

AudioFixtures::AudioFixtures() {
  std::string pattern = (fs::temp_directory_path() / "kiv-audio-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so afterwards the string holds the real directory name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  dir_ = pattern;
}

AudioFixtures::~AudioFixtures() {
  std::error_code ec;
  // The error_code overload reports failure without a filesystem_error, which would end the
  // program if it left a destructor.
  fs::remove_all(dir_, ec);
}

fs::path AudioFixtures::ffmpeg(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  // ffmpeg applies options to the next file named, so the output path goes last and trailing
  // options in args act on it.
  argv.push_back(path(name).string());
  run_tool(std::move(argv));
  return path(name);
}

fs::path AudioFixtures::sox(const std::string& name, const std::vector<std::string>& before,
                            const std::vector<std::string>& after) {
  std::vector<std::string> argv = {"sox"};
  argv.insert(argv.end(), before.begin(), before.end());
  argv.push_back(path(name).string());
  argv.insert(argv.end(), after.begin(), after.end());
  run_tool(std::move(argv));
  return path(name);
}

fs::path AudioFixtures::write(const std::string& name, const std::string& bytes) {
  std::ofstream out(path(name), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers it.
  if (!out) throw std::runtime_error("cannot write " + path(name).string());
  return path(name);
}

fs::path AudioFixtures::tone(const std::string& name, const std::vector<std::string>& channels,
                             int sample_rate, double seconds, const std::vector<std::string>& codec) {
  std::string exprs;
  // aevalsrc separates channels with "|": expressions "a" and "b" become "a|b", giving two
  // channels.
  for (const auto& channel : channels) exprs += (exprs.empty() ? "" : "|") + channel;
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(sample_rate) +
                                       ":d=" + number_argument(seconds)};
  args.insert(args.end(), codec.begin(), codec.end());
  return ffmpeg(name, args);
}

// Each amplitude is 1/8 times its volume: 0.6 gives 0.075 and 0.003 gives 0.000375, about 12 steps
// of a 16-bit sample, so the faint channel stays distinct from the silent one. The explicit wav
// format is needed because the name's extension need not imply a container.
fs::path AudioFixtures::four_channel_recording(const std::string& name, double seconds) {
  const std::string d = ":duration=" + number_argument(seconds);
  // The lavfi sine source plays at amplitude 1/8; `join` (unlike `amerge`)
  // negotiates a silent input.
  return ffmpeg(name, {"-f", "lavfi", "-i", "sine=frequency=300" + d, "-f", "lavfi", "-i",
                       "sine=frequency=500" + d, "-f", "lavfi", "-i", "sine=frequency=600" + d, "-f",
                       "lavfi", "-i", "sine=frequency=700" + d, "-filter_complex",
                       "[0]volume=0.6,aformat=sample_fmts=fltp[a];[1]volume=0.5,aformat=sample_fmts=fltp[b];"
                       "[2]volume=0,aformat=sample_fmts=fltp[c];[3]volume=0.003,aformat=sample_fmts=fltp[d];"
                       "[a][b][c][d]join=inputs=4:channel_layout=4.0:map=0.0-FL|1.0-FR|2.0-FC|3.0-BC[m]",
                       "-map", "[m]", "-c:a", "pcm_s16le", "-f", "wav"});
}

}  // namespace kiv::testing
