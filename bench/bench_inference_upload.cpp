// The file upload of the inference client against `curl -F` sending the
// same 1 GiB file to the stand-in (its own process) over loopback: median
// throughput of three alternating rounds each, as a ratio, and the peak
// resident size of each uploading process. The stand-in's log shows that
// both sent the same bytes.

#include <fcntl.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inference/upload.h"
#include "testing/fixtures/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr const char* kToken = "bench-token";
constexpr uint64_t kFileBytes = uint64_t(1) << 30;

// The defaults describe a failure, so a program that could not be spawned is reported with ok
// false.
struct Run {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
};

// Runs a program to its end: wall time, peak resident size, success.
Run run(const std::vector<std::string>& args) {
  // The pointers refer to the strings in `args`, which outlive the spawn, and the list must end in
  // a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input and output go to /dev/null, while standard error stays connected so that a failing
  // upload can still say why.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Run result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  // posix_spawn does not search PATH, so the first argument has to be a path to the program.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return result;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // wait4 reaps the child like waitpid but also fills in its resource usage; Linux gives ru_maxrss
  // in KiB.
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_kb = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// The stand-in program, started with a pipe on its standard output for its
// first line, the base URL.
struct StandIn {
  pid_t pid = -1;
  std::string base_url;
};

StandIn start_standin() {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {KIV_INFERENCE_STANDIN, "--token", kToken, "--lifetime", "1800", "--max-requests", "20",
                        nullptr};
  StandIn standin;
  if (posix_spawn(&standin.pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) return {};
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  // Reading single bytes stops exactly at the newline. End of file also ends the loop, and main
  // takes an empty URL to mean that the start failed.
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') standin.base_url += c;
  close(out[0]);
  return standin;
}

// Takes a copy, so the caller's order is kept. The list must not be empty. Times of 2.0, 1.5 and
// 3.0 sort to 1.5, 2.0, 3.0 and give 2.0; an even count gives the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The child side: one upload through the client, exit 0 on success.
int upload_once(const std::string& base_url, const std::string& path) {
  spdlog::set_level(spdlog::level::off);
  kiv::InferenceConfig config;
  config.base_url = base_url;
  auto url = kiv::upload_file_with_token(config, kToken, path, kiv::CancelToken());
  if (!url) std::fprintf(stderr, "upload failed: %s\n", url.error().c_str());
  return url ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmark starts itself again with these arguments for each client upload, so the peak
  // size is measured on a separate process, as it is for curl. This check comes first so that the
  // child does none of the setup below.
  if (argc == 4 && std::string(argv[1]) == "--upload") return upload_once(argv[2], argv[3]);
  if (access("/usr/bin/curl", X_OK) != 0) {
    std::printf("bench_inference_upload: curl is not installed; skipped\n");
    return 0;
  }
  kiv::testing::TempHome home;
  const fs::path file = home.root() / "three-hour-channel.mp3";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    // An xorshift generator fills the file with bytes that do not compress well. The state must
    // start nonzero, since zero would stay zero, and the fixed start value gives the same file on
    // every run.
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (uint64_t written = 0; written < kFileBytes; written += block.size()) {
      // Each step stores 8 bytes. The block size is a multiple of 8, so the last copy ends exactly
      // at the block's end, and 1024 blocks make exactly kFileBytes.
      for (size_t i = 0; i < block.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&block[i], &x, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const StandIn standin = start_standin();
  if (standin.base_url.empty()) {
    std::printf("bench_inference_upload: the stand-in did not start\n");
    return 1;
  }
  // Resolves to the running binary's full path, however it was started, which is what posix_spawn
  // needs.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> ours = {self, "--upload", standin.base_url, file.string()};
  // With -f an HTTP error gives a nonzero exit, which run reports as a failure. The empty
  // "Expect:" removes that header, so curl does not pause for a 100 Continue answer before sending
  // the body.
  const std::vector<std::string> curl = {"/usr/bin/curl", "-sS", "-f", "-o", "/dev/null", "-H",
                                         std::string("Authorization: Token ") + kToken, "-H", "Expect:", "-F",
                                         "content=@" + file.string() + ";type=application/octet-stream",
                                         standin.base_url + "/v1/files"};
  std::vector<double> our_times, curl_times;
  long our_peak = 0, curl_peak = 0;
  bool all_ok = true;
  for (int round = 0; round < 3; ++round) {
    // The two take turns, so a slow spell of the machine is likelier to touch both than to skew
    // one side.
    const Run a = run(ours);
    const Run b = run(curl);
    all_ok = all_ok && a.ok && b.ok;
    our_times.push_back(a.seconds);
    curl_times.push_back(b.seconds);
    // Memory keeps the worst round, whereas the times are reduced to their median.
    our_peak = std::max(our_peak, a.peak_kb);
    curl_peak = std::max(curl_peak, b.peak_kb);
  }

  // What the stand-in received from each: the same size and digest every time.
  const auto port = std::stoi(standin.base_url.substr(standin.base_url.rfind(':') + 1));
  httplib::Client control("127.0.0.1", port);
  std::string digest;
  bool same = all_ok;
  if (auto log = control.Get("/_standin/requests")) {
    for (const auto& request : nlohmann::json::parse(log->body)) {
      if (request["target"] != "/v1/files") continue;
      const auto& part = request["parts"].at(0);
      // The first upload has no digest to compare with; each later one is compared with the one
      // before, so a single differing upload makes `same` false for good.
      same = same && part["size"] == kFileBytes && (digest.empty() || part["sha256"] == digest);
      digest = part["sha256"];
    }
  } else {
    same = false;
  }
  control.Post("/_standin/stop");
  waitpid(standin.pid, nullptr, 0);

  // 1 GiB is about 1073.7 MB, so a median of 2 seconds gives about 536.9 MB/s.
  const double mb = static_cast<double>(kFileBytes) / 1e6;
  const double our_rate = mb / median(our_times);
  const double curl_rate = mb / median(curl_times);
  std::printf("upload of 1 GiB to the stand-in on loopback, median of 3 rounds\n");
  std::printf("  inference client  %8.1f MB/s   peak resident %7.1f MiB\n", our_rate, our_peak / 1024.0);
  std::printf("  curl -F           %8.1f MB/s   peak resident %7.1f MiB\n", curl_rate, curl_peak / 1024.0);
  std::printf("  throughput ratio (client / curl): %.2f\n", our_rate / curl_rate);
  std::printf("  same bytes received from both: %s\n", same ? "yes" : "NO");
  // A failed upload, an unreadable log or differing bytes all end in exit status 1, so a ratio
  // from unequal work does not pass as a result.
  return same ? 0 : 1;
}
