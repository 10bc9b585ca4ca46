// The audio tools on one-hour recordings against the same ffmpeg commands
// run directly: converting and segmenting, and the four-channel split
// against its own plan's runs made one after another. What is left is the
// tools' own overhead.

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "audio/convert.h"
#include "audio/probe.h"
#include "audio/segment.h"
#include "audio/split.h"
#include "core/pending_paths.h"
#include "core/process.h"
#include "testing/fixtures/temp_home.h"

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

// The recordings are made once and kept in the bench's own folder of the
// system's temporary folder: an hour of audio takes longer to make than to
// measure.
fs::path cache_dir() {
  const fs::path dir = fs::temp_directory_path() / "kiv_bench_audio";
  fs::create_directories(dir);
  return dir;
}

// `name` in the cache, made by ffmpeg with `args` when it is not there yet.
// It is written under another name first, so a cut run caches nothing.
fs::path cached(const fs::path& cache, const std::string& name, std::vector<std::string> args) {
  const fs::path file = cache / name;
  if (fs::exists(file)) return file;
  const fs::path partial = cache / (name + ".partial");
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-f", "wav", partial.string()});
  auto run = kiv::run_captured(argv);
  must(run.ok() && run->exit.success(), name.c_str());
  fs::rename(partial, file);
  return file;
}

void print_ratio(const char* what, double tools, double hand) {
  std::printf("  %-26s tools %7.2f s, ffmpeg by hand %7.2f s, ratio %.3f\n", what, tools, hand, tools / hand);
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::off);
  const fs::path cache = cache_dir();  // before TMPDIR points into this run's own folder
  kiv::testing::TempHome home;
  setenv("TMPDIR", home.root().c_str(), 1);

  const fs::path input = cached(cache, "hearing-1h-stereo.wav",
                                {"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=22050:duration=3600", "-ac", "2",
                                 "-c:a", "pcm_s16le"});
  const double ours_convert = seconds([&] { must(kiv::convert_to_mp3(input.string(), std::nullopt).ok(), "convert"); });
  const fs::path mp3 = home.root() / "by-hand.mp3";
  const double hand_convert = seconds([&] {
    must(kiv::run_status({"ffmpeg", "-y", "-loglevel", "error", "-i", input.string(), "-af",
                          "afade=t=in:st=0:d=0.25,afade=t=out:st=3599.7:d=0.25", "-ar", "44100", "-ac", "1", "-c:a",
                          "libmp3lame", "-q:a", "2", mp3.string()})
             ->success(),
         "ffmpeg convert");
  });
  const double ours_segment = seconds([&] { must(kiv::segment_audio_file(mp3.string(), 900, std::nullopt).ok(), "segment"); });
  fs::create_directories(home.root() / "hand_chunks");
  const double hand_segment = seconds([&] {
    must(kiv::run_status({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", mp3.string(), "-f", "segment",
                          "-segment_time", "900", "-reset_timestamps", "1",
                          (home.root() / "hand_chunks" / "chunk_%03d.mp3").string()})
             ->success(),
         "ffmpeg segment");
  });

  // Active, active, silent and weak channels, as a court recorder writes them.
  const std::string hour = ":sample_rate=22050:duration=3600";
  const fs::path court = cached(
      cache, "court-1h-4ch.trm",
      {"-f", "lavfi", "-i", "sine=frequency=300" + hour, "-f", "lavfi", "-i", "sine=frequency=500" + hour, "-f",
       "lavfi", "-i", "sine=frequency=600" + hour, "-f", "lavfi", "-i", "sine=frequency=700" + hour,
       "-filter_complex",
       "[0]volume=0.6,aformat=sample_fmts=fltp[a];[1]volume=0.5,aformat=sample_fmts=fltp[b];[2]volume=0,aformat="
       "sample_fmts=fltp[c];[3]volume=0.06,aformat=sample_fmts=fltp[d];[a][b][c][d]join=inputs=4:channel_layout=4.0:"
       "map=0.0-FL|1.0-FR|2.0-FC|3.0-BC[m]",
       "-map", "[m]", "-c:a", "pcm_s16le"});
  kiv::PendingOpenKivPaths pending;
  kiv::AppServices services{pending, nullptr};
  const double ours_split = seconds([&] {
    auto split = kiv::split_audio_channels(services, court.string(), std::nullopt);
    must(split.ok(), "split");
    fs::remove_all((*split)["dir"].get<std::string>());
  });
  // The same runs by hand: one probe, then the plan's argument vectors in
  // order (the loudness runs captured, as the split reads them), then the
  // intermediate WAVs removed.
  const fs::path by_hand = home.root() / "split_by_hand";
  fs::create_directories(by_hand);
  const kiv::SplitPlan plan = kiv::plan_channel_split(kiv::probe_audio(court.string()), court.string(), by_hand);
  must(plan.runs.size() == 14, "split plan of four channels");
  const double hand_split = seconds([&] {
    auto probe = kiv::run_captured({"ffprobe", "-v", "error", "-show_entries",
                                    "stream=index,codec_type,codec_name,sample_rate,channels,channel_layout:format="
                                    "duration,size",
                                    "-of", "json", court.string()});
    must(probe.ok() && probe->exit.success(), "ffprobe");
    for (const auto& run : plan.runs) {
      if (run.step == kiv::SplitStep::Loudness) {
        must(kiv::run_captured(run.argv).ok(), "ffmpeg volumedetect");
      } else {
        auto exit = kiv::run_status(run.argv);
        must(exit.ok() && exit->success(), "ffmpeg split run");
      }
    }
    for (const auto& wav : plan.channel_wavs) fs::remove(wav);
    fs::remove(plan.mix_wav);
  });

  std::printf("one-hour recordings (22.05 kHz WAV)\n");
  print_ratio("stereo, convert to MP3:", ours_convert, hand_convert);
  print_ratio("stereo, segment by 900 s:", ours_segment, hand_segment);
  print_ratio("four channels, split:", ours_split, hand_split);
  return 0;
}
