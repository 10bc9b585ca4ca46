#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kiv {

namespace {

std::string errno_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

ProcessExit wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProcessExit exit;
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  return exit;
}

struct Spawned {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Result<Spawned> spawn(const std::vector<std::string>& argv, bool capture) {
  if (argv.empty()) return err(errno_text(EINVAL));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (capture && (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)) {
    int error = errno;
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) close(fd);
    return err(errno_text(error));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  }
  // Descriptors opened without close-on-exec elsewhere in the application
  // (a server's socket) must not live on in the tool; glibc closes them in
  // the child with close_range, falling back to /proc/self/fd.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  Spawned child;
  int rc = posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ);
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
    return err(errno_text(rc));
  }
  return child;
}

}  // namespace

std::string ProcessExit::code_text() const {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

Result<CapturedRun> run_captured(const std::vector<std::string>& argv, const CancelToken&) {
  auto child = spawn(argv, true);
  if (!child) return Error{child.error()};
  CapturedRun run;
  pollfd fds[2] = {{child->out, POLLIN, 0}, {child->err, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_pipes = 2;
  char buffer[65536];
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  run.exit = wait_exit(child->pid);
  return run;
}

Result<ProcessExit> run_status(const std::vector<std::string>& argv, const CancelToken&) {
  auto child = spawn(argv, false);
  if (!child) return Error{child.error()};
  return wait_exit(child->pid);
}

std::string file_argument(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return "./" + path;
}

}  // namespace kiv
