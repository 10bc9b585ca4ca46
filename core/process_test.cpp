#include "core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace kiv {
namespace {

// Descriptors the application holds open without close-on-exec (a server's
// socket, a file) stay out of the children; the standard three are there.
TEST(Process, ChildrenInheritOnlyTheStandardDescriptors) {
  const int file = open("/dev/null", O_RDONLY);
  const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  int pair[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int high = fcntl(file, F_DUPFD, 200);
  ASSERT_TRUE(file >= 3 && socket_fd >= 3 && high >= 200);

  struct Case { const char* what; int fd; bool inherited; };
  for (auto [what, fd, inherited] : {Case{"standard input", 0, true}, Case{"standard output", 1, true},
                                     Case{"standard error", 2, true}, Case{"file", file, false},
                                     Case{"socket", socket_fd, false}, Case{"socket pair", pair[0], false},
                                     Case{"socket pair", pair[1], false}, Case{"high descriptor", high, false}}) {
    // The test builtin looks at the shell's own table without opening anything.
    const std::string check = "test -e /proc/self/fd/" + std::to_string(fd);
    auto captured = run_captured({"sh", "-c", check});
    ASSERT_TRUE(captured.ok()) << captured.error();
    EXPECT_EQ(captured->exit.success(), inherited) << what << " " << fd << " in a captured run";
    auto status = run_status({"sh", "-c", check});
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->success(), inherited) << what << " " << fd << " in a status run";
  }
  for (int fd : {file, socket_fd, pair[0], pair[1], high}) close(fd);
}

TEST(Process, CapturesBothStreamsAndTellsTheEnds) {
  auto run = run_captured({"sh", "-c", "printf out; printf err >&2; read x || exit 7"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->out, "out");
  EXPECT_EQ(run->err, "err");
  EXPECT_EQ(run->exit.code_text(), "Some(7)") << "standard input is empty";
  auto killed = run_status({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->code_text(), "None");
  EXPECT_EQ(run_status({"kiv-no-such-program"}).error(), "No such file or directory (os error 2)");
}

// The children of a status run and of a detached start write nowhere the
// application reads: their progress would flood the application's own
// streams, and stall them once whoever reads those stops draining them.
TEST(Process, ChildrenWithoutCaptureNeverWriteToTheApplicationsStreams) {
  int streams[2] = {-1, -1};
  ASSERT_EQ(pipe2(streams, O_CLOEXEC | O_NONBLOCK), 0);
  char pattern[] = "/tmp/kiv-process-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const std::string done = (dir / "done").string();
  fflush(stdout);
  fflush(stderr);
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  dup2(streams[1], 1);
  dup2(streams[1], 2);
  auto status = run_status({"sh", "-c", "echo status progress; echo status error >&2"});
  auto detached = start_detached({"sh", "-c", "echo opener progress; echo opener error >&2; : > \"$1\"", "sh", done});
  // The detached child ends on its own; the test waits for its mark.
  for (int waited = 0; detached.ok() && !std::filesystem::exists(done) && waited < 60000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(streams[1]);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status->success());
  ASSERT_TRUE(detached.ok()) << detached.error();
  EXPECT_TRUE(std::filesystem::exists(done));
  std::string seen;
  char buffer[4096];
  for (ssize_t got; (got = read(streams[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(got));
  close(streams[0]);
  EXPECT_EQ(seen, "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both runners, so every case holds for a captured run and a status run.
enum class Mode { Captured, Status };

Result<ProcessExit> run_in(Mode mode, const std::vector<std::string>& argv, const CancelToken& cancel = {}) {
  if (mode == Mode::Status) return run_status(argv, cancel);
  auto run = run_captured(argv, cancel);
  if (!run) return Error{run.error()};
  return run->exit;
}

const char* name_of(Mode mode) { return mode == Mode::Captured ? "captured" : "status"; }

class ProcessCancel : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kiv-process-XXXXXX";
    dir = mkdtemp(pattern);
  }
  void TearDown() override {
    // A grandchild a case left behind on purpose.
    std::ifstream leftover(dir / "grandchild.pid");
    if (int pid = 0; leftover >> pid && pid > 0) ::kill(pid, SIGKILL);
    fs::remove_all(dir);
  }

  // Runs `script` and cancels the token once the script has written its
  // marker, that is once the child surely runs. The run must end long before
  // the child's own sleep would.
  Result<ProcessExit> run_and_cancel(Mode mode, const std::string& script) {
    const fs::path marker = dir / "started";
    fs::remove(marker);
    CancelToken cancel;
    std::thread canceller([&] {
      while (!fs::exists(marker)) std::this_thread::sleep_for(5ms);
      cancel.cancel();
    });
    auto running = std::async(std::launch::async, [&] {
      return run_in(mode, {"sh", "-c", script, "sh", marker.string(), (dir / "grandchild.pid").string()}, cancel);
    });
    const bool ended = running.wait_for(60s) == std::future_status::ready;
    if (!ended) {
      ADD_FAILURE() << "the cancelled child still runs";
      std::abort();  // the sleeping child would hold the test for ten minutes
    }
    canceller.join();
    return running.get();
  }

  fs::path dir;
};

TEST_F(ProcessCancel, TheEndOfARunIsAnExitCodeAnOutsideSignalOrACancellation) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::optional<int> code, signal;
  };
  const std::vector<Case> cases = {
      {"exit code", {"sh", "-c", "exit 3"}, 3, std::nullopt},
      {"success", {"true"}, 0, std::nullopt},
      {"killed from outside", {"sh", "-c", "kill -9 $$"}, std::nullopt, 9},
      {"terminated from outside", {"sh", "-c", "kill -15 $$"}, std::nullopt, 15},
  };
  for (Mode mode : {Mode::Captured, Mode::Status}) {
    for (const auto& c : cases) {
      auto exit = run_in(mode, c.argv);
      ASSERT_TRUE(exit.ok()) << exit.error();
      EXPECT_EQ(exit->code, c.code) << c.what << ", " << name_of(mode);
      EXPECT_EQ(exit->signal, c.signal) << c.what << ", " << name_of(mode);
      EXPECT_FALSE(exit->cancelled) << c.what << ", " << name_of(mode);
    }
  }
}

TEST_F(ProcessCancel, ACancelledChildIsTerminatedAndTheRunSaysCancelled) {
  struct Case {
    const char* what;
    const char* script;  // $1: the marker to write once running; $2: a pid file
  };
  const std::vector<Case> cases = {
      {"a child that ends on SIGTERM", "touch \"$1\"; exec sleep 600"},
      {"a child that ignores SIGTERM gets SIGKILL", "trap '' TERM; touch \"$1\"; exec sleep 600"},
      {"a grandchild holding the output open", "sleep 600 & echo $! > \"$2\"; touch \"$1\"; wait"},
  };
  for (Mode mode : {Mode::Captured, Mode::Status}) {
    for (const auto& c : cases) {
      auto exit = run_and_cancel(mode, c.script);
      ASSERT_TRUE(exit.ok()) << exit.error();
      EXPECT_TRUE(exit->cancelled) << c.what << ", " << name_of(mode);
      EXPECT_EQ(exit->code, std::nullopt) << c.what << ", " << name_of(mode);
      EXPECT_EQ(exit->signal, std::nullopt) << "a cancellation is not an outside signal: " << c.what;
      EXPECT_FALSE(exit->success());
    }
  }
}

TEST_F(ProcessCancel, ATokenCancelledBeforeTheStartNeverStartsTheChild) {
  CancelToken cancelled;
  cancelled.cancel();
  const fs::path marker = dir / "ran";
  for (Mode mode : {Mode::Captured, Mode::Status}) {
    auto exit = run_in(mode, {"sh", "-c", "touch \"$1\"", "sh", marker.string()}, cancelled);
    ASSERT_TRUE(exit.ok()) << exit.error();
    EXPECT_TRUE(exit->cancelled) << name_of(mode);
    EXPECT_FALSE(fs::exists(marker)) << name_of(mode);
  }
  // A child token of a cancelled one is cancelled from the start as well.
  auto exit = run_in(Mode::Status, {"sh", "-c", "touch \"$1\"", "sh", marker.string()}, cancelled.child());
  EXPECT_TRUE(exit->cancelled);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessCancel, RunsUnderALongLivedTokenLeaveNothingBehind) {
  // One token (the application's) serves many short runs: none may leave a
  // callback, and with it a descriptor, on it.
  auto open_descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  CancelToken app;
  ASSERT_TRUE(run_status({"true"}, app).ok());
  const auto before = open_descriptors();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(run_status({"true"}, app).ok());
    ASSERT_TRUE(run_captured({"true"}, app).ok());
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace kiv
