#pragma once
// The native dialogs and the desktop's opener, as the core's commands see
// them. The window shell implements the dialogs on its main loop; the browser
// bridge has none. Each dialog answers through its callback exactly once,
// from any thread, when the user closes it.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kiv {

// A named choice of the dialog's file-type list. Extensions are lower case
// without the dot and match file names in any letter case.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;

  bool operator==(const FileFilter&) const = default;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // Several existing files; the chosen paths in the dialog's order, empty
  // when cancelled.
  virtual void open_files(std::vector<FileFilter> filters,
                          std::function<void(std::vector<std::string>)> done) = 0;
  // One folder, or nothing when cancelled.
  virtual void choose_folder(std::function<void(std::optional<std::string>)> done) = 0;
  // Where to save, starting from `proposed_name` in `start_folder` (the
  // platform's choice when none); nothing when cancelled.
  virtual void save_file(std::string proposed_name, std::vector<FileFilter> filters,
                         std::optional<std::string> start_folder,
                         std::function<void(std::optional<std::string>)> done) = 0;
  void save_file(std::string proposed_name, std::vector<FileFilter> filters,
                 std::function<void(std::optional<std::string>)> done) {
    save_file(std::move(proposed_name), std::move(filters), std::nullopt, std::move(done));
  }
};

// Opens a path with the desktop's default application.
class PathOpener {
 public:
  virtual ~PathOpener() = default;
  // Starts the opener and returns without waiting for it; fails only when it
  // cannot be started, with the system's reason.
  virtual Result<void> open(const std::string& path) = 0;
};

// Waits on the calling thread for the answer of the dialog that `show` opens
// with the callback it is handed (a dialog answers from any thread). A
// second answer changes nothing; a dialog that drops its callback unanswered
// ends the wait with std::future_error rather than hanging it, since only
// the callback's copies hold the promise.
template <typename T, typename Show>
T wait_for_dialog_answer(Show&& show) {
  auto answer = std::make_shared<std::promise<T>>();
  auto settled = answer->get_future();
  show([answer = std::move(answer)](T value) {
    try {
      answer->set_value(std::move(value));
    } catch (const std::future_error&) {
      // Already answered.
    }
  });
  return settled.get();
}

}  // namespace kiv
