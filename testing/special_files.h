#pragma once
// Files that are not regular files, for tests of the commands that must
// refuse them before opening them: a FIFO, and /dev/zero, which never ends.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace kiv::testing {

inline constexpr const char* kEndlessDevice = "/dev/zero";

// A FIFO whose writer answers every open for reading with an immediate end
// of file. Code that opens it by mistake then gets an empty input and a
// wrong answer, so such a test fails instead of waiting for ever.
class Fifo {
 public:
  explicit Fifo(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path_.string());
    writer_ = std::thread([this] {
      while (!done_.load()) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
        if (fd >= 0) ::close(fd);
      }
    });
  }
  ~Fifo() {
    done_.store(true);
    // A reader of our own lets the writer's pending open return.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) ::close(fd);
    std::filesystem::remove(path_);
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }

 private:
  std::filesystem::path path_;
  std::atomic<bool> done_{false};
  std::thread writer_;
};

}  // namespace kiv::testing
