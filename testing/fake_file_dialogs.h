#pragma once
// Scripted file dialogs for tests: each request is recorded and answered,
// from a thread of its own as a real dialog would, with the next scripted
// answer (cancelled when none is left).

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/dialogs.h"

namespace kiv::testing {

class FakeFileDialogs : public FileDialogs {
 public:
  struct Request {
    std::string dialog;  // "open_files", "choose_folder" or "save_file"
    std::vector<FileFilter> filters;
    std::string proposed_name;
    std::optional<std::string> start_folder = std::nullopt;
  };

  ~FakeFileDialogs() override {
    for (auto& thread : answering_) thread.join();
  }

  // The next dialog's answer: chosen paths, or none for a cancel.
  void will_answer(std::optional<std::vector<std::string>> paths) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(paths));
  }

  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  void open_files(std::vector<FileFilter> filters,
                  std::function<void(std::vector<std::string>)> done) override {
    auto answer = record({"open_files", std::move(filters), ""});
    answer_later([done, answer] { done(answer.value_or(std::vector<std::string>{})); });
  }

  void choose_folder(std::function<void(std::optional<std::string>)> done) override {
    auto answer = record({"choose_folder", {}, ""});
    answer_later([done, answer] { done(first(answer)); });
  }

  using FileDialogs::save_file;
  void save_file(std::string proposed_name, std::vector<FileFilter> filters,
                 std::optional<std::string> start_folder,
                 std::function<void(std::optional<std::string>)> done) override {
    auto answer = record({"save_file", std::move(filters), std::move(proposed_name), std::move(start_folder)});
    answer_later([done, answer] { done(first(answer)); });
  }

 private:
  static std::optional<std::string> first(const std::optional<std::vector<std::string>>& paths) {
    if (!paths || paths->empty()) return std::nullopt;
    return paths->front();
  }

  std::optional<std::vector<std::string>> record(Request request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    if (script_.empty()) return std::nullopt;
    auto next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  void answer_later(std::function<void()> answer) {
    std::lock_guard lock(mutex_);
    answering_.emplace_back(std::move(answer));
  }

  std::mutex mutex_;
  std::deque<std::optional<std::vector<std::string>>> script_;
  std::vector<Request> requests_;
  std::vector<std::thread> answering_;
};

}  // namespace kiv::testing
