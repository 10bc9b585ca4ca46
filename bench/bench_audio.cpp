// Converting and segmenting a one-hour recording through the audio tools,
// against the same ffmpeg commands run directly: the tools' own overhead.

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "audio/convert.h"
#include "audio/segment.h"
#include "core/process.h"
#include "testing/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

template <typename F>
double seconds(F&& body) {
  auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_audio: %s failed\n", what);
    std::exit(1);
  }
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::off);
  kiv::testing::TempHome home;
  setenv("TMPDIR", home.root().c_str(), 1);
  const fs::path input = home.root() / "hearing.trm";
  must(kiv::run_captured({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=220:sample_rate=22050:duration=3600", "-ac", "2", "-c:a", "pcm_s16le",
                          "-f", "wav", input.string()})
           .ok(),
       "fixture");

  const double ours_convert = seconds([&] { must(kiv::convert_to_mp3(input.string(), std::nullopt).ok(), "convert"); });
  const double hand_convert = seconds([&] {
    must(kiv::run_status({"ffmpeg", "-y", "-loglevel", "error", "-i", input.string(), "-af",
                          "afade=t=in:st=0:d=0.25,afade=t=out:st=3599.7:d=0.25", "-ar", "44100", "-ac", "1", "-c:a",
                          "libmp3lame", "-q:a", "2", (home.root() / "by-hand.mp3").string()})
             ->success(),
         "ffmpeg convert");
  });
  const fs::path mp3 = home.root() / "by-hand.mp3";
  const double ours_segment = seconds([&] { must(kiv::segment_audio_file(mp3.string(), 900, std::nullopt).ok(), "segment"); });
  fs::create_directories(home.root() / "hand_chunks");
  const double hand_segment = seconds([&] {
    must(kiv::run_status({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", mp3.string(), "-f", "segment",
                          "-segment_time", "900", "-reset_timestamps", "1",
                          (home.root() / "hand_chunks" / "chunk_%03d.mp3").string()})
             ->success(),
         "ffmpeg segment");
  });

  std::printf("one-hour recording (22.05 kHz stereo WAV)\n");
  std::printf("  convert to MP3:  tools %6.2f s, ffmpeg by hand %6.2f s, ratio %.3f\n", ours_convert, hand_convert,
              ours_convert / hand_convert);
  std::printf("  segment by 900s: tools %6.2f s, ffmpeg by hand %6.2f s, ratio %.3f\n", ours_segment, hand_segment,
              ours_segment / hand_segment);
  return 0;
}
