// Peak computation against the decode floor. The mix peaks of a one-hour
// 44.1 kHz stereo MP3 against `ffmpeg -i FILE -f null -` (decoding alone),
// with and without a declared length, and the channel-set computation of four
// one-hour mono MP3 channel files against one file's, each with its peak
// memory. The MP3 without a Xing header is also held to our own decoder
// feeding a sink that discards every sample (no binning): the floor of what
// the peaks could cost. Every measurement runs in a child process of its
// own, so its peak resident size is its own.

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures/audio_fixtures.h"
#include "waveform/decoder.h"
#include "waveform/peaks.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  double peak_mb = 0;
  bool ok = false;
};

Run finish(pid_t pid, Clock::time_point start) {
  int status = 0;
  struct rusage usage{};
  Run run;
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peak_mb = usage.ru_maxrss / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Runs `body` in a forked child, on `cores` CPUs when given; exit status 0
// when it returns true.
Run in_child(const std::function<bool()>& body, int cores = 0) {
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (cores > 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int i = 0; i < cores; ++i) CPU_SET(i, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    _exit(body() ? 0 : 1);
  }
  return finish(pid, start);
}

Run program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  return finish(pid, start);
}

// The faster of `rounds` runs (these machines are noisy), with its memory.
Run best(int rounds, const std::function<Run()>& measure) {
  Run out;
  for (int i = 0; i < rounds; ++i) {
    Run r = measure();
    if (!r.ok) return r;
    if (!out.ok || r.seconds < out.seconds) out = r;
  }
  return out;
}

// One hour by stream copy of twelve five-minute parts, so only five minutes
// are ever encoded. Without the Xing header the file declares no length.
fs::path hour_mp3(kiv::testing::AudioFixtures& files, const std::string& name, const std::string& exprs,
                  const std::string& bitrate, bool xing = true) {
  files.tone(name + "-part.mp3", {exprs}, 44100, 300, {"-c:a", "libmp3lame", "-b:a", bitrate});
  std::ofstream list(files.path(name + ".txt"));
  for (int i = 0; i < 12; ++i) list << "file '" << files.path(name + "-part.mp3").string() << "'\n";
  list.close();
  return files.ffmpeg(name + ".mp3", {"-f", "concat", "-safe", "0", "-i", files.path(name + ".txt").string(),
                                      "-c", "copy", "-write_xing", xing ? "1" : "0"});
}

// Decoding alone: every packet decoded and converted to float planes, then
// dropped.
class DiscardingSink final : public kiv::SampleSink {
 public:
  kiv::Result<void> begin(const kiv::AudioTrack&) override { return {}; }
  void samples(const float* const*, size_t frames) override { frames_ += frames; }
  size_t frames_ = 0;
};

bool decode_only(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  DiscardingSink sink;
  const bool ok = !kiv::ffmpeg_decoder()->decode(fd, "mp3", sink) && sink.frames_ > 0;
  ::close(fd);
  return ok;
}

bool count_only(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto frames = kiv::count_frames_without_decoding(fd, "mp3");
  ::close(fd);
  return frames && *frames > 0;
}

void print(const char* what, const Run& run) {
  std::printf("  %-44s %7.2f s  peak RSS %7.1f MB%s\n", what, run.seconds, run.peak_mb, run.ok ? "" : "  FAILED");
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  kiv::testing::AudioFixtures files;
  std::printf("generating a 1 h stereo MP3 and four 1 h mono channel MP3s...\n");
  const std::string stereo = "0.3*sin(2*PI*220*t)+0.05*random(0)|0.3*sin(2*PI*330*t)+0.05*random(1)";
  const std::string mix = hour_mp3(files, "mix", stereo, "128k").string();
  const std::string headerless = hour_mp3(files, "headerless", stereo, "128k", false).string();
  const fs::path channel = hour_mp3(files, "channel", "0.3*sin(2*PI*220*t)+0.05*random(0)", "96k");
  std::vector<std::string> channels;
  for (int i = 0; i < 4; ++i) {
    fs::path copy = files.path("channel" + std::to_string(i) + ".mp3");
    fs::copy_file(channel, copy);
    channels.push_back(copy.string());
  }
  const int rounds = 2;

  Run floor = best(rounds, [&] { return program({"ffmpeg", "-nostdin", "-v", "error", "-i", mix, "-f", "null", "-"}); });
  Run peaks = best(rounds, [&] {
    return in_child([&] { return kiv::decode_waveform_dto_from_path_sync(mix, 4000).ok(); });
  });
  std::printf("mix peaks, 1 h 44.1 kHz stereo MP3 (128 kb/s), 4000 bins\n");
  print("ffmpeg -i FILE -f null - (decode floor)", floor);
  print("decode_waveform_dto_from_path_sync", peaks);
  std::printf("  ratio to the decode floor: %.2fx (goal <= 1.0x)\n\n", peaks.seconds / floor.seconds);

  // Without a declared length the decoder first counts the packets (no
  // decoding), then the bins are filled while decoding as above. Our own
  // decode floor is measured on the copy with a Xing header: the same
  // packets, decoded without a count before them.
  Run bare_floor =
      best(rounds, [&] { return program({"ffmpeg", "-nostdin", "-v", "error", "-i", headerless, "-f", "null", "-"}); });
  Run own_floor = best(rounds, [&] { return in_child([&] { return decode_only(mix); }); });
  Run count = best(rounds, [&] { return in_child([&] { return count_only(headerless); }); });
  Run bare = best(rounds, [&] {
    return in_child([&] { return kiv::decode_waveform_dto_from_path_sync(headerless, 4000).ok(); });
  });
  std::printf("mix peaks, one hour MP3 without Xing header (no declared length), 4000 bins\n");
  print("ffmpeg -i FILE -f null - (decode floor)", bare_floor);
  print("our decoder, samples discarded (decode floor)", own_floor);
  print("the packet count alone, nothing decoded", count);
  print("decode_waveform_dto_from_path_sync", bare);
  std::printf("  ratio to our decode floor: %.2fx (goal <= 1.1x), to ffmpeg's: %.2fx\n",
              bare.seconds / own_floor.seconds, bare.seconds / bare_floor.seconds);
  std::printf("  peak memory: %.1f MB (goal < 64 MB)\n\n", bare.peak_mb);

  Run one = best(rounds, [&] {
    return in_child([&] { return kiv::compute_waveform_peaks_for_channel_sync(channels[0], 0, 1500).ok(); }, 4);
  });
  Run set = best(rounds, [&] {
    return in_child([&] { return kiv::decode_all_channel_peaks_parallel(channels, 1500).size() == 4; }, 4);
  });
  Run one_floor =
      best(1, [&] { return program({"ffmpeg", "-nostdin", "-v", "error", "-i", channels[0], "-f", "null", "-"}); });
  std::printf("channel set, 4 x 1 h 44.1 kHz mono MP3 (96 kb/s), 1500 bins each, on 4 of %u cores\n",
              std::thread::hardware_concurrency());
  print("ffmpeg decode floor of one channel file", one_floor);
  print("one channel file", one);
  print("channel set of four files", set);
  std::printf("  set against one file: %.2fx (goal <= 1.4x on 4 cores)\n", set.seconds / one.seconds);
  const bool all_ok = floor.ok && peaks.ok && bare_floor.ok && own_floor.ok && count.ok && bare.ok && one.ok &&
                      set.ok && one_floor.ok;
  return all_ok ? 0 : 1;
}
