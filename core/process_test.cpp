#include "core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace kiv
