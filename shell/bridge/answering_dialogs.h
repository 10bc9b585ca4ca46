#pragma once
// File dialogs that answer at once from what the browser bridge was started
// with, for browser tests of flows that ask the user for files: an open
// dialog chooses the given paths, a folder dialog the given folder, and a
// save dialog the proposed name inside that folder. Without a folder a save
// or folder dialog answers as cancelled. The window never uses these.

#include <optional>
#include <string>
#include <vector>

#include "core/dialogs.h"

namespace kiv {

class AnsweringFileDialogs : public FileDialogs {
 public:
  AnsweringFileDialogs(std::vector<std::string> open_paths, std::optional<std::string> folder)
      : open_paths_(std::move(open_paths)), folder_(std::move(folder)) {}

  void open_files(std::vector<FileFilter>, std::function<void(std::vector<std::string>)> done) override {
    done(open_paths_);
  }
  void choose_folder(std::function<void(std::optional<std::string>)> done) override { done(folder_); }
  using FileDialogs::save_file;
  void save_file(std::string proposed_name, std::vector<FileFilter>, std::optional<std::string>,
                 std::function<void(std::optional<std::string>)> done) override {
    if (!folder_) return done(std::nullopt);
    done(*folder_ + "/" + proposed_name);
  }

 private:
  std::vector<std::string> open_paths_;
  std::optional<std::string> folder_;
};

}  // namespace kiv
