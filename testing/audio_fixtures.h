#pragma once
// Audio files made at run time for tests and benchmarks: a temporary folder
// (removed with the object) and ffmpeg or sox run with an argument vector,
// never a shell, standard input from /dev/null.

#include <filesystem>
#include <string>
#include <vector>

namespace kiv::testing {

class AudioFixtures {
 public:
  AudioFixtures();
  ~AudioFixtures();
  AudioFixtures(const AudioFixtures&) = delete;
  AudioFixtures& operator=(const AudioFixtures&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  // `ffmpeg -nostdin -hide_banner -loglevel error -y ARGS... DIR/NAME`; throws
  // std::runtime_error with ffmpeg's error output when it fails.
  std::filesystem::path ffmpeg(const std::string& name, const std::vector<std::string>& args);

  // `sox BEFORE... DIR/NAME AFTER...` (input and its options before the
  // output, effects after it); throws like ffmpeg().
  std::filesystem::path sox(const std::string& name, const std::vector<std::string>& before,
                            const std::vector<std::string>& after = {});

  // A file holding exactly `bytes`.
  std::filesystem::path write(const std::string& name, const std::string& bytes);

  // One channel per expression of t (seconds), e.g. "0.5*sin(2*PI*440*t)",
  // so each channel's amplitude is known exactly before the codec; `codec`
  // are the output options (default 16-bit PCM, the container follows the
  // name's extension).
  std::filesystem::path tone(const std::string& name, const std::vector<std::string>& channels,
                             int sample_rate, double seconds,
                             const std::vector<std::string>& codec = {"-c:a", "pcm_s16le"});

  // A four-channel court recording (16-bit WAV content, any name, e.g.
  // "court.trm"): sines at amplitude 0.075, 0.0625, 0 (silent) and 0.000375,
  // at 44.1 kHz.
  std::filesystem::path four_channel_recording(const std::string& name, double seconds);

 private:
  std::filesystem::path dir_;
};

// A number as an ffmpeg argument: the shortest text that reads back the same,
// without an exponent, whatever the locale.
std::string number_argument(double value);

}  // namespace kiv::testing
