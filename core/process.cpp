#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/files.h"

extern char** environ;

namespace kiv {

namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd (an old kernel) or an eventfd, the runner looks this often.
constexpr int kFallbackPollMs = 50;


struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Result<Spawned> spawn(const std::vector<std::string>& argv, bool capture) {
  if (argv.empty()) return err(os_error_text(EINVAL));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (capture && (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)) {
    int error = errno;
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) close(fd);
    return err(os_error_text(error));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  } else {
    // Never the application's own streams: a tool's progress would flood
    // whatever reads them, and a reader that stops draining them would stall
    // the tool.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors opened without close-on-exec elsewhere in the application
  // (a server's socket) must not live on in the tool; glibc closes them in
  // the child with close_range, falling back to /proc/self/fd.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The tool starts with no signal blocked and the stopping signals at their
  // defaults, whatever the calling thread blocks or the application ignores,
  // so SIGTERM ends it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  Spawned child;
  int rc = posix_spawnp(&child.pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (capture) {
    close(out_pipe[1]);
    close(err_pipe[1]);
    child.out = out_pipe[0];
    child.err = err_pipe[0];
  }
  if (rc != 0) {
    if (capture) {
      close(child.out);
      close(child.err);
    }
    return err(os_error_text(rc));
  }
  return child;
}

// Wakes the supervising poll when the token is cancelled. The callback owns
// it too, so a callback still running after the run ended never writes to a
// closed (or reused) descriptor.
struct Wakeup {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~Wakeup() {
    if (fd >= 0) close(fd);
  }
};

// Watches one started child until it is reaped: drains its pipes (when
// `out` is given) and, once the token is cancelled, sends SIGTERM and after
// the grace SIGKILL. The pid is signalled only while it is not reaped, so a
// reused pid is never hit.
class Supervisor {
 public:
  Supervisor(const Spawned& child, const CancelToken& cancel, std::string* out, std::string* err)
      : child_(child), cancel_(cancel), pipes_{child.out, child.err}, sinks_{out, err} {
    // Through syscall(): glibc 2.36 declares pidfd_open without C linkage.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
    subscription_ = cancel_.subscribe([wakeup = wakeup_] {
      const uint64_t one = 1;
      if (wakeup->fd >= 0) (void)!write(wakeup->fd, &one, sizeof one);
    });
  }
  ~Supervisor() {
    for (int& fd : pipes_)
      if (fd >= 0) close(fd);
    if (pidfd_ >= 0) close(pidfd_);
  }

  ProcessExit run() {
    while (true) {
      if (!terminating_ && cancel_.cancelled()) begin_termination();
      if (reaped_ && (terminating_ || !pipes_open())) break;
      if (!reaped_) poll_once();
      else drain_pipes();
      reap();
      if (terminating_ && !killed_ && !reaped_ && Clock::now() >= kill_at_) {
        ::kill(child_.pid, SIGKILL);
        killed_ = true;
      }
    }
    ProcessExit exit;
    if (cut_short_) {
      exit.cancelled = true;
    } else if (status_known_) {
      if (WIFEXITED(status_)) exit.code = WEXITSTATUS(status_);
      if (WIFSIGNALED(status_)) exit.signal = WTERMSIG(status_);
    }
    return exit;
  }

 private:
  bool pipes_open() const { return pipes_[0] >= 0 || pipes_[1] >= 0; }

  void begin_termination() {
    terminating_ = true;
    // A child that already ended by itself keeps its own exit; only the
    // output still in its pipes (held by a grandchild) is given up.
    cut_short_ = !reaped_ || pipes_open();
    if (reaped_) return;
    ::kill(child_.pid, SIGTERM);
    kill_at_ = Clock::now() + std::chrono::milliseconds(kTerminateGraceMs);
  }

  int timeout_ms() const {
    int timeout = -1;
    if (pidfd_ < 0 || (wakeup_->fd < 0 && !terminating_)) timeout = kFallbackPollMs;
    if (terminating_ && !killed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kill_at_ - Clock::now()).count();
      int grace = static_cast<int>(std::max<long long>(0, left));
      timeout = timeout < 0 ? grace : std::min(timeout, grace);
    }
    return timeout;
  }

  void poll_once() {
    pollfd fds[4];
    int n = 0;
    if (wakeup_->fd >= 0 && !terminating_) fds[n++] = {wakeup_->fd, POLLIN, 0};
    if (pidfd_ >= 0) fds[n++] = {pidfd_, POLLIN, 0};
    int first_pipe = n;
    for (int fd : pipes_)
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    if (poll(fds, n, timeout_ms()) < 0) return;  // EINTR: look again
    for (int i = first_pipe; i < n; ++i)
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_pipe(fds[i].fd);
  }

  // After the child is reaped, its pipes may still be held by a grandchild:
  // read them to their end, waking for the token too.
  void drain_pipes() {
    pollfd fds[3];
    int n = 0;
    if (wakeup_->fd >= 0) fds[n++] = {wakeup_->fd, POLLIN, 0};
    int first_pipe = n;
    for (int fd : pipes_)
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    if (poll(fds, n, wakeup_->fd >= 0 ? -1 : kFallbackPollMs) < 0) return;
    for (int i = first_pipe; i < n; ++i)
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_pipe(fds[i].fd);
  }

  void read_pipe(int fd) {
    const int i = fd == pipes_[0] ? 0 : 1;
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (sinks_[i]) sinks_[i]->append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(pipes_[i]);
      pipes_[i] = -1;
    }
  }

  void reap() {
    if (reaped_) return;
    const pid_t done = waitpid(child_.pid, &status_, WNOHANG);
    if (done == child_.pid) {
      reaped_ = true;
      status_known_ = true;
    } else if (done < 0 && errno != EINTR) {
      reaped_ = true;  // reaped elsewhere: nothing is known of its end
    }
  }

  Spawned child_;
  CancelToken cancel_;
  int pipes_[2];
  std::string* sinks_[2];
  int pidfd_ = -1;
  std::shared_ptr<Wakeup> wakeup_ = std::make_shared<Wakeup>();
  CancelToken::Subscription subscription_;
  bool reaped_ = false;
  bool status_known_ = false;
  int status_ = 0;
  bool terminating_ = false;
  bool killed_ = false;
  bool cut_short_ = false;
  Clock::time_point kill_at_{};
};

ProcessExit never_started() {
  ProcessExit exit;
  exit.cancelled = true;
  return exit;
}

}  // namespace

std::string ProcessExit::code_text() const {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

Result<CapturedRun> run_captured(const std::vector<std::string>& argv, const CancelToken& cancel) {
  CapturedRun run;
  if (cancel.cancelled()) {
    run.exit = never_started();
    return run;
  }
  auto child = spawn(argv, true);
  if (!child) return Error{child.error()};
  run.exit = Supervisor(*child, cancel, &run.out, &run.err).run();
  return run;
}

Result<ProcessExit> run_status(const std::vector<std::string>& argv, const CancelToken& cancel) {
  if (cancel.cancelled()) return never_started();
  auto child = spawn(argv, false);
  if (!child) return Error{child.error()};
  return Supervisor(*child, cancel, nullptr, nullptr).run();
}

Result<void> start_detached(const std::vector<std::string>& argv) {
  auto child = spawn(argv, false);
  if (!child) return Error{child.error()};
  // Nobody looks at the outcome, but the ended process must not linger.
  std::thread([pid = child->pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::string file_argument(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return "./" + path;
}

}  // namespace kiv
