#pragma once
// The native file dialogs of the window: GtkFileChooserNative, shown on the
// GTK main loop. Requests may come from any thread; they hop to the main
// loop through the window's queue and answer from there.

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <mutex>

#include "core/dialogs.h"
#include "shell/gtk/main_queue.h"

namespace kiv {

class GtkFileDialogs : public FileDialogs {
 public:
  // `parent` is read on the main loop when a dialog opens; it may be null.
  GtkFileDialogs(MainQueue& queue, GtkWindow** parent) : queue_(queue), parent_(parent) {}

  void open_files(std::vector<FileFilter> filters,
                  std::function<void(std::vector<std::string>)> done) override;
  void choose_folder(std::function<void(std::optional<std::string>)> done) override;
  using FileDialogs::save_file;
  void save_file(std::string proposed_name, std::vector<FileFilter> filters,
                 std::optional<std::string> start_folder,
                 std::function<void(std::optional<std::string>)> done) override;

  // On the main thread, when the loop ends: open dialogs close and answer
  // as cancelled, and so does every later request, at once, so no caller
  // waits for a loop that no longer runs.
  void shut_down();

  struct Request;
  struct Shown;

 private:
  void request(std::shared_ptr<Request> request);
  void show(std::shared_ptr<Request> request);  // main thread
  static void on_response(GtkNativeDialog* dialog, int response, gpointer data);

  MainQueue& queue_;
  GtkWindow** parent_;
  std::mutex mutex_;
  bool closed_ = false;
  std::map<GtkFileChooserNative*, Shown*> shown_;  // main thread only
};

// A file-name pattern for an extension that matches it in any letter case
// ("trm" gives "*.[tT][rR][mM]"): GTK 3 patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension);

}  // namespace kiv
