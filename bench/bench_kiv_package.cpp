// Package export and import of a transcript holding 1 GiB of audio (a mix
// and four channel files) against `zip -6` and `unzip` on the same files:
// wall time of each as a ratio, and the peak resident size each needs.

#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "audio/import.h"
#include "core/pending_paths.h"
#include "store/transcript_updates.h"
#include "sync/package_export.h"
#include "sync/package_import.h"
#include "testing/fixtures/fake_file_dialogs.h"
#include "testing/fixtures/resident_memory.h"
#include "testing/fixtures/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench_kiv_package: %s failed\n", what.c_str());
    std::exit(1);
  }
}

struct Run {
  double seconds = 0;
  long peak_kb = 0;
};

// A program's wall time and its own peak resident size, as GNU time reads
// it: a child forked from this process would count our pages as its own.
Run run_program(std::vector<std::string> argv, const fs::path& scratch) {
  const fs::path report = scratch / "time.txt";
  argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", report.string()});
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  must(pid >= 0, "fork");
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  must(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0, argv[5]);
  Run run{std::chrono::duration<double>(Clock::now() - start).count(), -1};
  std::ifstream(report) >> run.peak_kb;
  return run;
}

// Our side: the wall time and how far the process's peak resident size rose.
template <typename F>
Run run_here(F&& body) {
  Run run;
  const auto start = Clock::now();
  auto growth = kiv::testing::peak_resident_growth_kb([&] { body(); });
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peak_kb = growth.value_or(-1);
  return run;
}

// Recorded-sounding audio (pink noise under a tone) compresses about as
// badly as a hearing does; made once and kept in the system's temporary folder.
fs::path cached_wav(const std::string& name, double seconds) {
  const fs::path dir = fs::temp_directory_path() / "kiv_bench_package";
  fs::create_directories(dir);
  const fs::path file = dir / name;
  if (fs::exists(file)) return file;
  const fs::path partial = dir / (name + ".partial.wav");
  const std::string d = std::to_string(seconds);
  must(run_program({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "anoisesrc=c=pink:a=0.05:d=" + d, "-f", "lavfi", "-i", "sine=frequency=220:duration=" + d,
                    "-filter_complex", "amix=inputs=2", "-ac", "1", "-ar", "44100", "-c:a", "pcm_s16le",
                    partial.string()},
                   dir)
           .seconds >= 0,
       "ffmpeg");
  fs::rename(partial, file);
  return file;
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::off);
  // 16-bit mono at 44.1 kHz: 88,200 bytes a second.
  const double mib_seconds = double(1 << 20) / 88200;
  std::vector<fs::path> audio = {cached_wav("mix.wav", 512 * mib_seconds)};
  for (int ch = 0; ch < 4; ++ch) audio.push_back(cached_wav("ch" + std::to_string(ch) + ".wav", 128 * mib_seconds));
  uint64_t total = 0;
  for (const auto& f : audio) total += fs::file_size(f);

  kiv::testing::TempHome home;
  kiv::PendingOpenKivPaths pending;
  kiv::AppServices services{pending, nullptr};
  kiv::AudioProcessingRequest request;
  request.files = {audio[0].string()};
  auto id = kiv::process_audio_files(services, request);
  must(id.ok(), "the import of the mix");
  std::string paths = "[";
  for (size_t i = 1; i < audio.size(); ++i) paths += (i > 1 ? ",\"" : "\"") + audio[i].string() + "\"";
  must(kiv::update_transcript_channel_files(*id, "{\"channelPaths\":" + paths + "]}").ok(), "the channel files");

  const fs::path out = home.root() / "out";
  fs::create_directories(out);
  kiv::testing::FakeFileDialogs dialogs;
  dialogs.will_answer(std::vector<std::string>{(out / "hearing.kiv").string()});
  std::optional<std::string> written;
  const Run ours_export = run_here([&] {
    auto exported = kiv::export_transcript_to_kiv_package(dialogs, *id);
    must(exported.ok() && *exported, "the export");
    written = **exported;
  });
  std::vector<std::string> zip = {"zip", "-6", "-q", "-j", (out / "reference.zip").string()};
  for (const auto& f : audio) zip.push_back(f.string());
  const Run zip_run = run_program(zip, out);

  const Run ours_import = run_here([&] { must(kiv::open_transcript_from_kiv_package(services, *written).ok(), "the import"); });
  const Run unzip_run =
      run_program({"unzip", "-q", "-o", (out / "reference.zip").string(), "-d", (out / "unzipped").string()}, out);

  std::printf("audio: %.0f MiB in %zu files; package %.0f MiB, zip -6 %.0f MiB\n", double(total) / (1 << 20),
              audio.size(), double(fs::file_size(*written)) / (1 << 20),
              double(fs::file_size(out / "reference.zip")) / (1 << 20));
  std::printf("export  %.2f s vs zip -6 %.2f s: ratio %.2f; peak resident rise %ld KiB vs zip's peak %ld KiB\n",
              ours_export.seconds, zip_run.seconds, ours_export.seconds / zip_run.seconds, ours_export.peak_kb,
              zip_run.peak_kb);
  std::printf("import  %.2f s vs unzip %.2f s: ratio %.2f; peak resident rise %ld KiB vs unzip's peak %ld KiB\n",
              ours_import.seconds, unzip_run.seconds, ours_import.seconds / unzip_run.seconds, ours_import.peak_kb,
              unzip_run.peak_kb);
  return 0;
}
