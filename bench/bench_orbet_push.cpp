// The sync batch push of 200 transcripts of 5,000 words each to the Orbet
// stand-in (its own process) against `sqlite3 -json` reading the same rows
// and `curl` posting a body of the same size (the push's own text, so that
// the stand-in does the same work for both): median wall time of three
// alternating rounds each, as a ratio, and the peak resident size of each
// process, the push's also over the body's size and beside the peak of the
// same push of an empty library (the floor of its process). A breakdown
// shows the time and memory of reading and assembling, in a process of
// their own, and the size of the body as it is held packed. The key is read from the Secret Service, so scripts/bench runs
// this inside a private session bus with an unlocked keyring.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/secret_store.h"
#include "store/db.h"
#include "store/transcripts_table.h"
#include "store/user_settings.h"
#include "sync/orbet_push.h"
#include "sync/sync_json.h"
#include "testing/fixtures/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr const char* kKey = "orb_bench_key";
constexpr int kTranscripts = 200;
constexpr int kWords = 5000;

struct Run {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
};

// The launcher side: runs a program with standard output to `out` and
// writes its peak resident size and exit status to `result`. A process
// started straight from the benchmark would report the benchmark's own
// peak, which exec carries over; this small launcher's is the floor instead.
int measure(const char* result, const char* out, char** argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY), to = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || to < 0 || dup2(in, 0) < 0 || dup2(to, 1) < 0) _exit(127);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
  std::ofstream(result) << usage.ru_maxrss << ' ' << (WIFEXITED(status) ? WEXITSTATUS(status) : 128) << '\n';
  return 0;
}

// Runs a program to its end through the launcher: wall time, peak resident
// size, success.
Run run(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  static const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string result_file = fs::temp_directory_path() / ("bench-orbet-push-" + std::to_string(getpid()));
  std::vector<std::string> launcher = {self, "--measure", result_file, out};
  launcher.insert(launcher.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const auto& a : launcher) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Run result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int exit_code = -1;
  std::ifstream(result_file) >> result.peak_kb >> exit_code;
  fs::remove(result_file);
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && exit_code == 0;
  return result;
}

struct StandIn {
  pid_t pid = -1;
  std::string base_url;
};

// The stand-in program; its first line is its base URL. Bodies are logged
// cut short, so that six batches do not stay in its memory.
StandIn start_standin() {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {KIV_ORBET_STANDIN, "--key",  kKey, "--lifetime", "1800", "--idle", "600",
                        "--log-body-bytes", "256", nullptr};
  StandIn standin;
  if (posix_spawn(&standin.pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) return {};
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') standin.base_url += c;
  close(out[0]);
  return standin;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A hearing's words as the recipe stores them, and its plain text.
std::pair<std::string, std::string> words_of(int transcript) {
  std::string raw = "[", text;
  for (int i = 0; i < kWords; ++i) {
    const std::string word = "word" + std::to_string((transcript * 7919 + i * 31) % 9973);
    char entry[256];
    std::snprintf(entry, sizeof entry,
                  "%s{\"word\":\"%s\",\"start\":%.2f,\"end\":%.2f,\"speaker\":\"SPEAKER_%02d\",\"confidence\":0.%03d}",
                  i ? "," : "", word.c_str(), i * 0.5, i * 0.5 + 0.4, i / 40 % 4, (i * 37) % 1000);
    raw += entry;
    text += (i ? " " : "") + word;
  }
  return {raw + "]", text};
}

void fill_library() {
  auto db = kiv::Db::open(kiv::database_path().value()).value();
  if (!kiv::ensure_transcripts_table(db) || !kiv::ensure_user_settings_table(db)) std::abort();
  (void)db.exec("BEGIN");
  auto insert = db.prepare(
                      "INSERT INTO simple_transcripts (id, filename, status, created_at, duration, raw_json, full_text, "
                      "source_file_path, case_metadata, usage_events, word_count_initial) "
                      "VALUES (?1, ?2, 'COMPLETED', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
                    .value();
  for (int t = 0; t < kTranscripts; ++t) {
    auto [raw, text] = words_of(t);
    const std::string id = "hearing-" + std::to_string(t);
    insert.bind(1, std::string_view(id));
    insert.bind(2, std::string_view(id + ".trm"));
    insert.bind(3, std::string_view("2026-03-" + std::to_string(1 + t % 28) + " 09:" + std::to_string(10 + t % 50)));
    insert.bind(4, kWords * 0.5);
    insert.bind(5, std::string_view(raw));
    insert.bind(6, std::string_view(text));
    insert.bind(7, std::string_view("/recordings/" + id + ".trm"));
    insert.bind(8, std::string_view(R"({"judge":"Marsh","caseType":"criminal"})"));
    insert.bind(9, std::string_view("[{\"id\":\"usage-" + id + "\",\"costUsd\":0.42,\"kind\":\"asr\"}]"));
    insert.bind(10, int64_t{kWords});
    if (!insert.run()) std::abort();
    insert.reset();
  }
  (void)db.exec("COMMIT");
}

// The child side: one push through the command's code, exit 0 on success
// with `transcripts` accepted.
int push_once(int transcripts) {
  spdlog::set_level(spdlog::level::off);
  auto secrets = kiv::make_system_secret_store({"bench-orbet-push"});
  auto reply = kiv::orbet_push_local_transcripts({}, *secrets);
  if (!reply) std::fprintf(stderr, "push failed: %s\n", reply.error().c_str());
  return reply && (*reply)["accepted"]["transcripts"] == transcripts ? 0 : 1;
}

// This process's peak resident size so far, in KiB.
long peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The child side of the breakdown: the push's reading and assembling in a
// fresh process, each phase's time and the peak resident size after it.
int phases_once() {
  spdlog::set_level(spdlog::level::off);
  auto db = kiv::open_db();
  if (!db) return 1;
  const long opened = peak_resident_kb();
  const auto start = std::chrono::steady_clock::now();
  auto rows = kiv::read_sync_batch(*db);
  if (!rows) return 1;
  const auto read = std::chrono::steady_clock::now();
  const long after_read = peak_resident_kb();
  const auto body = kiv::sync_batch_body_pieces(std::move(*rows));
  const auto assembled = std::chrono::steady_clock::now();
  std::printf("%.3f %.3f %ld %ld %ld %llu\n", std::chrono::duration<double>(read - start).count(),
              std::chrono::duration<double>(assembled - read).count(), opened, after_read, peak_resident_kb(),
              static_cast<unsigned long long>(body.held_bytes()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--push") return push_once(kTranscripts);
  if (argc == 2 && std::string(argv[1]) == "--push-empty") return push_once(0);
  if (argc == 2 && std::string(argv[1]) == "--phases") return phases_once();
  if (argc > 4 && std::string(argv[1]) == "--measure") return measure(argv[2], argv[3], argv + 4);
  for (const char* tool : {"/usr/bin/curl", "/usr/bin/sqlite3"}) {
    if (access(tool, X_OK) != 0) {
      std::printf("bench_orbet_push: %s is not installed; skipped\n", tool);
      return 0;
    }
  }
  kiv::testing::TempHome home;
  fill_library();
  auto secrets = kiv::make_system_secret_store({"bench-orbet-push"});
  if (auto stored = secrets->set(kiv::kOrbetApiKeyField, kKey); !stored) {
    std::printf("bench_orbet_push: no Secret Service (%s); run it through scripts/bench\n", stored.error().c_str());
    return 1;
  }
  const StandIn standin = start_standin();
  if (standin.base_url.empty()) {
    std::printf("bench_orbet_push: the stand-in did not start\n");
    return 1;
  }
  setenv("ORBET_BASE_URL", standin.base_url.c_str(), 1);

  // The reference posts a body of the push's size: the push's own text,
  // so that the stand-in does the same work for both.
  const std::string body_file = (home.root() / "body.json").string();
  size_t body_bytes = 0;
  {
    auto db = kiv::open_db().value();
    const std::string body = kiv::sync_batch_body(kiv::read_sync_batch(db).value());
    body_bytes = body.size();
    std::ofstream(body_file, std::ios::binary) << body;
  }
  const std::string db_path = kiv::database_path().value().string();
  const std::string rows_file = (home.root() / "rows.json").string();
  const std::string query = kiv::push_rows_query();
  const std::vector<std::string> ours = {fs::read_symlink("/proc/self/exe").string(), "--push"};
  const Run floor = run({"/bin/true"});
  const std::vector<std::string> sqlite = {"/usr/bin/sqlite3", "-json", db_path, query};
  const std::vector<std::string> curl = {"/usr/bin/curl", "-sS", "-o", "/dev/null", "-H", "Expect:",
                                         "-H", std::string("Authorization: Bearer ") + kKey, "-H",
                                         "Content-Type: application/json", "--data-binary", "@" + body_file,
                                         standin.base_url + "/api/v1/sync/batch"};
  std::vector<double> our_times, ref_times, read_times, post_times;
  long our_peak = 0, sqlite_peak = 0, curl_peak = 0;
  bool all_ok = true;
  for (int round = 0; round < 3; ++round) {
    const Run a = run(ours);
    const Run read = run(sqlite, rows_file);
    const Run post = run(curl);
    all_ok = all_ok && a.ok && read.ok && post.ok;
    our_times.push_back(a.seconds);
    ref_times.push_back(read.seconds + post.seconds);
    read_times.push_back(read.seconds);
    post_times.push_back(post.seconds);
    our_peak = std::max(our_peak, a.peak_kb);
    sqlite_peak = std::max(sqlite_peak, read.peak_kb);
    curl_peak = std::max(curl_peak, post.peak_kb);
  }

  // The floor of the push's process: the same push of an empty library,
  // with every library loaded, the key read and the client started.
  const std::string empty_data = (home.root() / "empty-data").string();
  fs::create_directories(empty_data);
  const std::string data = getenv("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", empty_data.c_str(), 1);
  const Run empty = run({fs::read_symlink("/proc/self/exe").string(), "--push-empty"});
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  all_ok = all_ok && empty.ok;

  // Where the push's time and memory go before it sends.
  const std::string phases_file = (home.root() / "phases.txt").string();
  const Run phases = run({fs::read_symlink("/proc/self/exe").string(), "--phases"}, phases_file);
  double read_seconds = 0, assemble_seconds = 0;
  long opened_kb = 0, read_kb = 0, assembled_kb = 0;
  unsigned long long packed_bytes = 0;
  std::ifstream(phases_file) >> read_seconds >> assemble_seconds >> opened_kb >> read_kb >> assembled_kb >>
      packed_bytes;
  all_ok = all_ok && phases.ok;

  httplib::Client control("127.0.0.1", std::stoi(standin.base_url.substr(standin.base_url.rfind(':') + 1)));
  size_t batches = 0;
  if (auto log = control.Get("/_standin/requests")) {
    for (const auto& request : nlohmann::json::parse(log->body))
      if (request["target"] == "/api/v1/sync/batch" && request["bodySize"] == body_bytes) ++batches;
  }
  control.Post("/_standin/stop");
  waitpid(standin.pid, nullptr, 0);
  (void)secrets->remove_all();

  std::printf("sync batch push of %d transcripts x %d words (%.1f MB body) to the stand-in, median of 3 rounds\n",
              kTranscripts, kWords, body_bytes / 1e6);
  std::printf("  push (read, build, send)     %7.2f s   peak resident %7.1f MiB\n", median(our_times),
              our_peak / 1024.0);
  std::printf("    of which, in a process of its own: reading the rows and writing their JSON %.2f s, assembling "
              "the body %.2f s;\n      peak resident %.1f MiB with the database open, %.1f MiB after reading, "
              "%.1f MiB assembled;\n      the body held packed in %.1f MB (%.2f of its size)\n",
              read_seconds, assemble_seconds, opened_kb / 1024.0, read_kb / 1024.0, assembled_kb / 1024.0,
              packed_bytes / 1e6, static_cast<double>(packed_bytes) / body_bytes);
  std::printf("  sqlite3 -json + curl         %7.2f s   peak resident %7.1f MiB (sqlite3) / %.1f MiB (curl)\n",
              median(ref_times), sqlite_peak / 1024.0, curl_peak / 1024.0);
  std::printf("    of which sqlite3 %.2f s, curl %.2f s\n", median(read_times), median(post_times));
  std::printf("  time ratio (push / reference): %.2f   (goal: at most 1.10)\n",
              median(our_times) / median(ref_times));
  std::printf("  peak ratio (push / body): %.2f   (goal: under 1.20)\n", our_peak * 1024.0 / body_bytes);
  std::printf("    the push of an empty library peaks at %.1f MiB; (push - that) / body: %.2f\n", empty.peak_kb / 1024.0,
              (our_peak - empty.peak_kb) * 1024.0 / body_bytes);
  std::printf("  peak ratio (push / larger of sqlite3 and curl): %.2f   (launcher floor %.1f MiB)\n",
              static_cast<double>(our_peak) / std::max(sqlite_peak, curl_peak), floor.peak_kb / 1024.0);
  std::printf("  every run succeeded, six bodies of the same size received: %s\n",
              all_ok && batches == 6 ? "yes" : "NO");
  return all_ok && batches == 6 ? 0 : 1;
}
