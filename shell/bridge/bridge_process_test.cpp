// The real `kivaro --bridge`, started as the page's browser tests start it,
// stopped by a signal while it works: it must end promptly and leave no tool
// and no half-written file behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/fixtures/audio_fixtures.h"

// POSIX leaves this declaration to the program. The list ends with a null pointer, which stops the
// copy loop in BridgeProcess.
extern char** environ;

namespace kiv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// A file that is missing or cannot be opened reads as an empty string. The /proc readers below
// count on this, since a process can end between being listed and being read.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The processes whose parent is `pid`, from every thread's list.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  // A child is listed under the thread that started it, so the main thread's entry alone would
  // miss an ffmpeg started by another thread. A pid already gone sets `ec` and gives an empty
  // list.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream list(read_text(task.path() / "children"));
    for (pid_t child; list >> child;) found.push_back(child);
  }
  return found;
}

std::string command_name(pid_t pid) {
  std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Alive, that is present and not a zombie waiting to be reaped.
bool alive(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The text looks like `42 (a) b) S 1`: the name stands in parentheses and may hold some itself,
  // so only the last `)` marks its end. Here that is index 8, and the state letter is at 10. A
  // process that is gone reads as empty text and counts as not alive.
  const size_t state = stat.rfind(')');
  return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
}

// kivaro --bridge on a port of its own, with HOME, the data folders and the
// temporary folder inside `home`.
class BridgeProcess {
 public:
  explicit BridgeProcess(const fs::path& home) : home_(home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      // Inherited values are dropped, not just followed by new ones: with two entries of one name,
      // a lookup usually finds the first, and the test would work in the user's real folders.
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_") && !entry.starts_with("TMPDIR=") &&
          !entry.starts_with("KIV_DEBUG="))
        env.push_back(entry);
    }
    for (const char* folder : {"data", "config", "cache", "tmp"}) fs::create_directories(home / folder);
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("TMPDIR=" + (home / "tmp").string());
    std::vector<char*> envp;
    // The pointers borrow the strings' own buffers, so `env` must not grow after this point.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that adddup2 puts on
    // descriptor 1 does not carry the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Errors go to a file, not a second pipe, so nobody has to drain them while the bridge runs
    // and stderr_text() can read them even after it has ended.
    posix_spawn_file_actions_addopen(&actions, 2, (home / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::string program = KIV_KIVARO_BINARY;
    std::vector<std::string> args = {program, "--bridge", "--port", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this copy of the write end is open, read() cannot report the end of the pipe when the
    // child dies, and read_listening_line() would wait out its whole deadline.
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start " + program);
    }
    stdout_ = out[0];
    read_listening_line();
  }

  ~BridgeProcess() {
    // Once waitpid has collected the process, its pid may be given to another one, so it must not
    // be signalled again.
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string stderr_text() const { return read_text(home_ / "stderr.log"); }

  // The answer's body as JSON; null when the connection failed or closed.
  json invoke(const std::string& command, const json& args) const {
    // A client for each call lets the split and the poller wait for their answers at the same
    // time; one shared client would send the requests one after the other.
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(120, 0);
    auto res = client.Post(("/invoke/" + command).c_str(), {{"X-Kiv-Token", token_}}, args.dump(),
                           "application/json");
    if (!res) return nullptr;
    return json::parse(res->body, nullptr, false);
  }

  // Ends a bridge that hangs, so the test can go on to report the rest.
  void kill_now() {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

  // Waits for the process to end, up to `deadline`.
  bool exits_within(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return true;
      }
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

 private:
  void read_listening_line() {
    std::string text;
    // The line may arrive in pieces, so the closing `&` matters: without it, a read that ends
    // inside the token, say at `token=3f`, would already match and keep a cut token.
    const std::regex listening(R"(bridge listening on http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)&)");
    std::smatch found;
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!std::regex_search(text, found, listening)) {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("no listening line: " + text);
      pollfd fd{stdout_, POLLIN, 0};
      if (poll(&fd, 1, 1000) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(stdout_, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("kivaro ended before listening: " + text + stderr_text());
      text.append(buffer, static_cast<size_t>(n));
    }
    port_ = std::stoi(found[1]);
    token_ = found[2];
  }

  fs::path home_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  bool reaped_ = false;
  int port_ = 0;
  std::string token_;
};

// Polls the way the page does while a split runs, until the bridge is gone;
// keeps every answer.
class Poller {
 public:
  explicit Poller(const BridgeProcess& bridge)
      : thread_([this, &bridge] {
          while (!stop_) {
            json answer = bridge.invoke("jobs_status", {{"transcriptId", "t"}});
            if (answer.is_null()) break;  // the bridge stopped serving
            // The lock covers only the storing, not the request, so count() does not have to wait
            // for an answer on its way.
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(answer));
          }
        }) {}
  ~Poller() { finish(); }

  std::vector<json> finish() {
    stop_ = true;
    // Joining comes before locking, because the thread may still need the mutex to store its last
    // answer. A second call, such as the destructor's, finds nothing to join and returns the same
    // answers.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<json> answers_;
  // Declared last because the thread starts in the constructor's initializer and uses the members
  // above at once. The bridge it polls must outlive it.
  std::thread thread_;
};

// Every answer is the command's own or the shutting-down refusal.
void expect_answered_or_refused(const std::vector<json>& answers) {
  for (const auto& answer : answers) {
    const bool ok = answer.value("ok", false) && answer["value"].is_array();
    const bool refused = answer == json{{"ok", false}, {"error", "the application is shutting down"}};
    EXPECT_TRUE(ok || refused) << answer.dump();
  }
}

class BridgeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tools orphaned by a bridge that exits without stopping them become
    // this process's children, where the test can see (and end) them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    char pattern[] = "/tmp/kiv-bridge-exit-XXXXXX";
    home = mkdtemp(pattern);
  }
  void TearDown() override {
    // This includes orphans adopted from a bridge. They are ended before the folder is removed, so
    // that none writes into it meanwhile.
    for (pid_t child : children_of(getpid())) {
      ::kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    fs::remove_all(home);
  }

  fs::path home;
};

TEST_F(BridgeProcessTest, SigtermDuringASplitEndsTheBridgeWithinTwoSecondsLeavingNothingBehind) {
  testing::AudioFixtures fixtures;
  // Long enough that the split runs for many seconds: each of its ffmpeg
  // steps reads the whole recording.
  const std::string d = ":sample_rate=8000:duration=900";
  // Made before the bridge starts, so the ffmpeg that writes it cannot be taken for the split's.
  // At 8000 samples a second, 900 s of four 16-bit channels come to 57,600,000 bytes.
  const fs::path recording = fixtures.ffmpeg(
      "court.trm", {"-f", "lavfi", "-i", "sine=frequency=300" + d, "-f", "lavfi", "-i", "sine=frequency=500" + d,
                    "-f", "lavfi", "-i", "sine=frequency=600" + d, "-f", "lavfi", "-i", "sine=frequency=700" + d,
                    "-filter_complex",
                    "[0]volume=0.6,aformat=sample_fmts=fltp[a];[1]volume=0.5,aformat=sample_fmts=fltp[b];"
                    "[2]volume=0,aformat=sample_fmts=fltp[c];[3]volume=0.003,aformat=sample_fmts=fltp[d];"
                    "[a][b][c][d]join=inputs=4:channel_layout=4.0:map=0.0-FL|1.0-FR|2.0-FC|3.0-BC[m]",
                    "-map", "[m]", "-c:a", "pcm_s16le", "-f", "wav"});

  BridgeProcess bridge(home);
  auto split = std::async(std::launch::async, [&] {
    return bridge.invoke("split_audio_channels", {{"filePath", recording.string()}});
  });
  Poller poller(bridge);

  pid_t tool = 0;
  for (int i = 0; i < 12000 && !tool; ++i) {
    for (pid_t child : children_of(bridge.pid()))
      if (command_name(child) == "ffmpeg") tool = child;
    if (!tool) {
      // The wait doubles as the pause between looks, 12000 times 10 ms or about two minutes in
      // all. A split that is already answered can start no tool any more, so the test fails here
      // at once.
      ASSERT_EQ(split.wait_for(10ms), std::future_status::timeout)
          << "the split ended before any ffmpeg ran: " << split.get().dump() << bridge.stderr_text();
    }
  }
  ASSERT_NE(tool, 0) << "no ffmpeg child appeared";
  ASSERT_GT(poller.count(), 0u) << "the page's polls are answered while the split runs";

  ASSERT_EQ(::kill(bridge.pid(), SIGTERM), 0);
  const bool exited = bridge.exits_within(2000ms);
  EXPECT_TRUE(exited) << "kivaro --bridge still runs 2 s after SIGTERM";
  if (!exited) bridge.kill_now();

  EXPECT_FALSE(alive(tool)) << "the split's ffmpeg outlived the bridge";
  for (pid_t left : children_of(getpid())) {
    // Stricter than alive(): a zombie keeps its name in /proc, so this also fails when the bridge
    // killed its ffmpeg but ended without reaping it.
    EXPECT_NE(command_name(left), "ffmpeg") << "an orphaned ffmpeg " << left;
  }

  const json answer = split.get();
  EXPECT_TRUE(answer.is_null() || answer.value("ok", true) == false)
      << "the interrupted split does not answer success: " << answer.dump();
  expect_answered_or_refused(poller.finish());

  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(home / "tmp"))
    if (!entry.is_directory()) written.push_back(entry.path().string());
  EXPECT_TRUE(written.empty()) << "half-written outputs left in the split's folder: " << written.front();
}

TEST_F(BridgeProcessTest, ASignalWhileThePagePollsEndsTheBridgeWithinTwoSeconds) {
  for (int sig : {SIGTERM, SIGINT}) {
    BridgeProcess bridge(home);
    Poller poller(bridge);
    // Three answers show that polling is under way, so the signal lands among live requests. The
    // wait is limited to 12000 times 5 ms, about a minute.
    for (int i = 0; i < 12000 && poller.count() < 3; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(poller.count(), 3u) << bridge.stderr_text();
    ASSERT_EQ(::kill(bridge.pid(), sig), 0);
    const bool exited = bridge.exits_within(2000ms);
    EXPECT_TRUE(exited) << strsignal(sig) << ": kivaro --bridge still runs 2 s later";
    if (!exited) bridge.kill_now();
    expect_answered_or_refused(poller.finish());
  }
}

}  // namespace
}  // namespace kiv
