#pragma once
// A fresh temporary folder that is HOME, XDG_DATA_HOME's parent and the
// working directory for the life of a test, so each test gets its own
// database and data folder.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kiv::testing {

class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/kiv-test-XXXXXX";
    root_ = mkdtemp(pattern);
    old_cwd_ = std::filesystem::current_path();
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    std::filesystem::current_path(root_);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::current_path(old_cwd_, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Where the database lands when no project folder is around.
  std::filesystem::path data_db() const { return root_ / "data" / "Kivaro" / "kiv.db"; }

 private:
  std::filesystem::path root_;
  std::filesystem::path old_cwd_;
};

}  // namespace kiv::testing
