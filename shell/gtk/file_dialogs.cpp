#include "shell/gtk/file_dialogs.h"

#include <atomic>
#include <cctype>

namespace kiv {

// One dialog request. It answers exactly once: with the user's choice, or
// as cancelled when it is dropped unanswered (a queue that never ran it, a
// dialog closed at shut-down).
struct GtkFileDialogs::Request {
  GtkFileChooserAction action;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string proposed_name;
  std::optional<std::string> start_folder;
  std::function<void(std::vector<std::string>)> answer;
  std::atomic<bool> answered{false};

  void finish(std::vector<std::string> paths) {
    if (!answered.exchange(true)) answer(std::move(paths));
  }
  ~Request() { finish({}); }
};

// What the response handler of one shown dialog holds.
struct GtkFileDialogs::Shown {
  GtkFileDialogs* owner;
  std::shared_ptr<Request> request;
};

std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

namespace {

std::optional<std::string> first(std::vector<std::string> paths) {
  if (paths.empty()) return std::nullopt;
  return std::move(paths.front());
}

}  // namespace

void GtkFileDialogs::open_files(std::vector<FileFilter> filters,
                                std::function<void(std::vector<std::string>)> done) {
  auto r = std::make_shared<Request>();
  r->action = GTK_FILE_CHOOSER_ACTION_OPEN;
  r->multiple = true;
  r->filters = std::move(filters);
  r->answer = std::move(done);
  request(std::move(r));
}

void GtkFileDialogs::choose_folder(std::function<void(std::optional<std::string>)> done) {
  auto r = std::make_shared<Request>();
  r->action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  r->answer = [done = std::move(done)](std::vector<std::string> paths) { done(first(std::move(paths))); };
  request(std::move(r));
}

void GtkFileDialogs::save_file(std::string proposed_name, std::vector<FileFilter> filters,
                               std::optional<std::string> start_folder,
                               std::function<void(std::optional<std::string>)> done) {
  auto r = std::make_shared<Request>();
  r->action = GTK_FILE_CHOOSER_ACTION_SAVE;
  r->filters = std::move(filters);
  r->proposed_name = std::move(proposed_name);
  r->start_folder = std::move(start_folder);
  r->answer = [done = std::move(done)](std::vector<std::string> paths) { done(first(std::move(paths))); };
  request(std::move(r));
}

void GtkFileDialogs::request(std::shared_ptr<Request> request) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;  // dropping the request answers it as cancelled
  }
  queue_.post([this, request = std::move(request)]() mutable {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
    }
    show(std::move(request));
  });
}

void GtkFileDialogs::show(std::shared_ptr<Request> request) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(nullptr, parent_ ? *parent_ : nullptr, request->action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, request->multiple);
  if (request->action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    // The folder only when the caller knows one: otherwise GTK's own (recent files).
    if (request->start_folder) gtk_file_chooser_set_current_folder(chooser, request->start_folder->c_str());
    gtk_file_chooser_set_current_name(chooser, request->proposed_name.c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  }
  for (const auto& filter : request->filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  auto* shown = new Shown{this, std::move(request)};
  g_signal_connect_data(native, "response", G_CALLBACK(&GtkFileDialogs::on_response), shown,
                        +[](gpointer data, GClosure*) { delete static_cast<Shown*>(data); },
                        GConnectFlags(0));
  shown_[native] = shown;
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void GtkFileDialogs::on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* shown = static_cast<Shown*>(data);
  if (!shown->owner) return;  // shutting down: shut_down answers and releases it
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n; n = n->next) {
      paths.emplace_back(static_cast<char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
  }
  shown->owner->shown_.erase(GTK_FILE_CHOOSER_NATIVE(dialog));
  shown->request->finish(std::move(paths));
  g_object_unref(dialog);  // frees `shown` with the signal's closure
}

void GtkFileDialogs::shut_down() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  auto shown = std::move(shown_);
  shown_.clear();
  for (auto& [native, held] : shown) {
    held->owner = nullptr;
    held->request->finish({});
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
    g_object_unref(native);
  }
}

}  // namespace kiv
