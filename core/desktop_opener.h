#pragma once
// The desktop's own opener program started with one path: "open" on macOS,
// "xdg-open" elsewhere.

#include <string>

#include "core/dialogs.h"

namespace kiv {

class DesktopOpener : public PathOpener {
 public:
  DesktopOpener();
  // Another program in the opener's place, found on the search path.
  explicit DesktopOpener(std::string program) : program_(std::move(program)) {}

  // Starts the program with `path` as its only argument through the process
  // runner (no shell, standard input from /dev/null); it is reaped when it
  // ends and left running when the application closes.
  Result<void> open(const std::string& path) override;

 private:
  std::string program_;
};

}  // namespace kiv
