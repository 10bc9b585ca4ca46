// The library page's poll of get_all_transcripts in the real window, on 200
// transcripts with about 100 KB of words each, against the sqlite3 program
// reading the same rows as JSON; then the same command through the browser
// bridge. Run by bench_library_poll.sh, inside a virtual display and a
// private session bus.
//
// Main-thread time is the scheduler's run time of the window's main thread
// (/proc/PID/task/PID/schedstat) over 20 polls, idle work included. The
// longest frame is bounded from below by the longest stretch in which a main
// thread stays runnable without a break, sampled every millisecond from its
// task state: the page cannot draw while its main thread is held, and the
// window cannot show what it drew while the shell's main thread is held.

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "store/db.h"
#include "store/transcripts_table.h"
#include "bench/words_fixture.h"

// Fills the database first, then measures three readers of the same rows one after another: a
// sqlite3 child, the window and the bridge. Each child is started through one spawn helper; the
// sqlite3 runs are reaped by wait4, which also yields their CPU time, and the two long-lived
// children by stop(). The window is stopped before the bridge starts, so their loads do not
// overlap. Results travel back as plain structs, and the ok flag of the window and bridge figures
// decides whether main prints them and what it exits with.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTranscripts = 200;
constexpr int kPolls = 20;
// Sampling lasts kPolls * kPollSeconds = 20 * 3.0 = 60 s. Nothing here counts the window's polls,
// so the per-poll figure holds only while the page polls at this interval.
constexpr double kPollSeconds = 3.0;

bool fill_database() {
  auto db = kiv::open_db();
  if (!db || !kiv::ensure_transcripts_table(*db).ok()) return false;
  auto insert = db->prepare(
      "INSERT INTO simple_transcripts (id, filename, status, created_at, full_text, raw_json, "
      "rendered_text, word_count_initial, word_count_final, duration) "
      "VALUES (?1, ?2, 'COMPLETED', ?3, ?4, ?5, ?4, 2000, 2000, 700.5)");
  if (!insert) return false;
  // One transaction around all the inserts spares SQLite a commit for each row. A failure on the
  // way returns without COMMIT.
  if (!db->exec("BEGIN").ok()) return false;
  for (int i = 0; i < kTranscripts; ++i) {
    std::string words = kiv::bench::words_json(i);
    insert->bind(1, std::string_view("id-" + std::to_string(i)));
    insert->bind(2, std::string_view("hearing-" + std::to_string(i) + ".trm"));
    // Starting at 10 keeps minutes and seconds at two digits, so the text sorts as time does: row
    // 0 gets 00:10:10 and row 199 gets 00:13:59. Values can repeat (row 50 is 00:10:10 too), so
    // ORDER BY created_at leaves the order of such rows open.
    insert->bind(3, std::string_view("2025-01-01T00:" + std::to_string(10 + i / 60) + ":" +
                                     std::to_string(10 + i % 50)));
    // A slice of the JSON stands in for plain text. The statement uses ?4 twice, for full_text and
    // rendered_text, so each row carries up to 40,000 bytes on top of raw_json.
    insert->bind(4, std::string_view(words.substr(0, 20000)));
    insert->bind(5, std::string_view(words));
    if (!insert->run().ok()) return false;
    insert->reset();
  }
  return db->exec("COMMIT").ok();
}

// Takes a copy, so the caller's samples keep their order. The list must not be empty. An even
// count gives the upper of the two middle values: with 20 samples, index 10, the 11th smallest.
double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Returns the child's pid, or -1 when it could not be started. The program is looked up in PATH,
// so a bare "sqlite3" works. out_fd receives both standard output and standard error, and the
// caller still has to close its own copy.
pid_t spawn(const std::vector<std::string>& args, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  std::vector<char*> argv;
  // These pointers refer to the strings in args, which must stay unchanged until the spawn call
  // returns.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Gives the child 100 * 50 ms = 5 s to leave after SIGTERM, then kills it; both ways reap it. The
// pid must be a positive one from spawn(), since kill(-1) would signal every process it may reach;
// the callers check this first.
void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct Reference {
  double cpu_ms;
  double wall_ms;
};

// The sqlite3 program printing the same rows as JSON into /dev/null; its CPU
// time from the kernel's account of the child.
Reference sqlite_reference() {
  std::string columns;
  {
    // LIMIT 0 yields the column names without reading a row. The block also ends this connection's
    // life before the sqlite3 child opens the same database.
    auto db = kiv::open_db().value();
    auto stmt = db.prepare("SELECT * FROM simple_transcripts LIMIT 0").value();
    for (int i = 0; i < stmt.column_count(); ++i)
      if (stmt.column_name(i) != "adhoc_steps") columns += (columns.empty() ? "" : ",") + stmt.column_name(i);
  }
  const std::string sql = "SELECT " + columns + " FROM simple_transcripts ORDER BY created_at DESC";
  const std::string path = kiv::database_path().value().string();
  std::vector<double> cpu, wall;
  int null_fd = open("/dev/null", O_WRONLY);
  for (int i = 0; i < 9; ++i) {
    auto start = Clock::now();
    pid_t pid = spawn({"sqlite3", "-json", path, sql}, null_fd);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where getrusage would add up all the children
    // reaped so far.
    wait4(pid, &status, 0, &usage);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // User plus system time in milliseconds: 0 s and 250,000 µs give 250 ms.
    cpu.push_back(usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
                  usage.ru_stime.tv_usec / 1e3);
  }
  close(null_fd);
  return {median(cpu), median(wall)};
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Nanoseconds the thread has run, as the scheduler counts them.
std::optional<uint64_t> run_time_ns(pid_t pid, pid_t tid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  if (text.empty()) return std::nullopt;
  // The conversion stops at the first space, so only the first field, the time spent running, is
  // taken.
  return std::stoull(text);
}

// The task state letter (R runnable, S sleeping, ...), or 0 when gone.
char task_state(pid_t pid, pid_t tid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  // The name in parentheses may itself hold spaces or brackets, so the search is for the last ')'.
  // In "12 (a) b) S 1" the state is the S two characters after it.
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

double rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The kernel gives this value in kB, hence the division. A process that is gone has no such line
  // and yields 0.
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

pid_t parent_of(pid_t pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = text.rfind(')');
  // 0 for a vanished process also ends the walk up the ancestors in find_web_process.
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  char state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The page's process: a WebKitWebProcess below the window's process.
pid_t find_web_process(pid_t root) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const pid_t pid = std::stoi(name);
    // The kernel cuts comm to 15 characters, so the last "s" of the name is missing here too.
    if (read_file("/proc/" + name + "/comm").rfind("WebKitWebProces", 0) != 0) continue;
    // Follows the whole chain of parents, because other processes may sit between the window and
    // the page's process.
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up))
      if (up == root) return pid;
  }
  return 0;
}

// The longest run of samples in which the thread stayed runnable, forgiving
// one sample off the processor (a short wait inside the same piece of work).
class BusyStretch {
 public:
  // With R at 0, 1 and 2 ms, S at 3, R at 4 and S at 5 and 6, the single S is forgiven and the
  // second S in a row closes a stretch of 4 ms. Length runs from the first to the last R sample,
  // so a lone R counts as 0.
  void sample(Clock::time_point now, char state) {
    if (state == 'R') {
      if (!start_) start_ = now;
      last_busy_ = now;
      gap_ = 0;
    } else if (start_ && ++gap_ > 1) {
      longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(*last_busy_ - *start_).count());
      start_.reset();
    }
  }
  double longest_ms() const {
    // A stretch still open when sampling ends has not reached longest_ yet and is counted here.
    double open = start_ ? std::chrono::duration<double, std::milli>(*last_busy_ - *start_).count() : 0;
    return std::max(longest_, open);
  }

 private:
  // last_busy_ is set whenever start_ is, so code that has checked start_ may read both.
  std::optional<Clock::time_point> start_, last_busy_;
  int gap_ = 0;
  double longest_ = 0;
};

struct WindowFigures {
  double main_ms_per_poll = 0;
  double longest_shell_ms = 0;
  double longest_page_ms = 0;
  double shell_rss_mb = 0;
  double page_rss_mb = 0;
  bool ok = false;
};

WindowFigures window_run(const std::string& kivaro) {
  WindowFigures figures;
  int log = open("window.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t shell = spawn({kivaro}, log);
  close(log);
  if (shell <= 0) return figures;
  pid_t page = 0;
  // Waits up to 600 * 100 ms = 60 s for the page's process.
  for (int i = 0; i < 600 && !page; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    page = find_web_process(shell);
  }
  if (!page) {
    std::fprintf(stderr, "no web process appeared; the window said:\n%s\n", read_file("window.log").c_str());
    stop(shell);
    return figures;
  }
  // The page loads, shows the library and has polled a few times.
  std::this_thread::sleep_for(std::chrono::seconds(10));

  BusyStretch shell_busy, page_busy;
  const auto start = Clock::now();
  const auto end = start + std::chrono::milliseconds(static_cast<int>(kPolls * kPollSeconds * 1000));
  // On Linux the main thread's id equals the process id, which is why the same number is passed
  // twice. The two readings bracket the sampling loop, leaving start-up out.
  const auto first = run_time_ns(shell, shell);
  while (Clock::now() < end) {
    const auto now = Clock::now();
    shell_busy.sample(now, task_state(shell, shell));
    page_busy.sample(now, task_state(page, page));
    std::this_thread::sleep_for(std::chrono::microseconds(900));
  }
  const auto last = run_time_ns(shell, shell);
  if (first && last) {
    // Nanoseconds to milliseconds, then per poll: 2,400,000,000 ns over 20 polls is 120 ms.
    figures.main_ms_per_poll = (*last - *first) / 1e6 / kPolls;
    figures.longest_shell_ms = shell_busy.longest_ms();
    figures.longest_page_ms = page_busy.longest_ms();
    // Memory has to be read before stop(), while the /proc entries still describe running
    // processes.
    figures.shell_rss_mb = rss_mb(shell);
    figures.page_rss_mb = rss_mb(page);
    figures.ok = true;
  }
  stop(shell);
  return figures;
}

struct BridgeFigures {
  std::vector<double> call_ms;
  double rss_mb = 0;
  size_t bytes = 0;
  bool ok = false;
};

BridgeFigures bridge_run(const std::string& kivaro) {
  BridgeFigures figures;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return figures;
  pid_t bridge = spawn({kivaro, "--bridge", "--port", "0"}, pipe_fds[1]);
  // With this copy of the write end left open, reading the pipe would not reach end of file after
  // the bridge exits.
  close(pipe_fds[1]);
  if (bridge <= 0) return figures;
  FILE* out = fdopen(pipe_fds[0], "r");
  char line[1024] = {};
  int port = 0;
  std::string token;
  // Port 0 lets the system pick a free port, so the port and the token are both learned from the
  // line the bridge prints. The token runs from "token=" to the next '&'.
  while (fgets(line, sizeof line, out)) {
    const std::string text = line;
    const std::string prefix = "bridge listening on http://127.0.0.1:";
    auto at = text.find(prefix);
    if (at == std::string::npos) continue;
    port = std::stoi(text.substr(at + prefix.size()));
    auto token_at = text.find("token=");
    token = text.substr(token_at + 6, text.find('&', token_at) - token_at - 6);
    break;
  }
  // The bridge keeps writing; its output is not needed any more.
  std::thread drain([out] {
    char rest[4096];
    // Without a reader the pipe would fill up and block the bridge in a write. The loop ends at
    // end of file, and this thread then closes the stream.
    while (fgets(rest, sizeof rest, out)) {
    }
    fclose(out);
  });
  if (port) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    const httplib::Headers headers = {{"X-Kiv-Token", token}};
    // Stays false when no port was found; a failed call clears it again. True on return therefore
    // means call_ms holds all kPolls entries.
    figures.ok = true;
    for (int i = 0; i < kPolls; ++i) {
      const auto start = Clock::now();
      auto answer = client.Post("/invoke/get_all_transcripts", headers, "{}", "application/json");
      figures.call_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!answer || answer->status != 200 || answer->body.rfind("{\"ok\":true", 0) != 0) {
        std::fprintf(stderr, "bridge call %d failed\n", i + 1);
        figures.ok = false;
        break;
      }
      figures.bytes = answer->body.size();
    }
    figures.rss_mb = rss_mb(bridge);
  }
  // Must come before the join: the drain thread finishes only once the bridge's end of the pipe is
  // closed.
  stop(bridge);
  drain.join();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s KIVARO_BINARY (run through bench_library_poll.sh)\n", argv[0]);
    return 2;
  }
  spdlog::set_level(spdlog::level::off);
  if (!fill_database()) {
    std::fprintf(stderr, "could not fill the database\n");
    return 1;
  }
  const Reference reference = sqlite_reference();
  const WindowFigures window = window_run(argv[1]);
  const BridgeFigures bridge = bridge_run(argv[1]);

  std::printf("library poll, %d transcripts of about 100 KB of words each\n", kTranscripts);
  std::printf("  sqlite3 -json (same rows):           %8.1f ms CPU, %.1f ms wall (median of 9)\n",
              reference.cpu_ms, reference.wall_ms);
  if (window.ok) {
    std::printf("  window, %d polls:\n", kPolls);
    std::printf("    shell main thread per poll:        %8.1f ms   ratio to sqlite3: %.2f (goal <= 1.0)\n",
                window.main_ms_per_poll, window.main_ms_per_poll / reference.cpu_ms);
    std::printf("    longest shell main-thread stretch: %8.1f ms   (goal < 50)\n", window.longest_shell_ms);
    std::printf("    longest page main-thread stretch:  %8.1f ms   (goal < 50)\n", window.longest_page_ms);
    std::printf("    resident after %d polls:           %8.1f MB shell, %.1f MB page\n", kPolls,
                window.shell_rss_mb, window.page_rss_mb);
  } else {
    std::printf("  window: no figures (see window.log)\n");
  }
  if (bridge.ok) {
    std::printf("  bridge, %d calls, %.1f MB answered each:\n", kPolls, bridge.bytes / 1e6);
    // Reading the first three entries by index relies on bridge.ok, which guarantees 20 of them.
    std::printf("    first calls:                       %8.1f, %.1f, %.1f ms; median %.1f ms\n",
                bridge.call_ms[0], bridge.call_ms[1], bridge.call_ms[2], median(bridge.call_ms));
    std::printf("    resident after %d calls:           %8.1f MB\n", kPolls, bridge.rss_mb);
  } else {
    std::printf("  bridge: no figures\n");
  }
  return window.ok && bridge.ok ? 0 : 1;
}
