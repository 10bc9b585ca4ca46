#include "core/desktop_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/files.h"

extern char** environ;

namespace kiv {

namespace {

#ifdef __APPLE__
constexpr const char* kDesktopOpener = "open";
#else
constexpr const char* kDesktopOpener = "xdg-open";
#endif

}  // namespace

DesktopOpener::DesktopOpener() : program_(kDesktopOpener) {}

Result<void> DesktopOpener::open(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string program = program_;
  // A leading "-" would be read as an option of the opener, not a file.
  std::string argument = path.starts_with("-") ? "./" + path : path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return err(os_error_text({rc, std::system_category()}));
  // Nobody looks at the outcome, but the ended process must not linger.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace kiv
