// Opens the real native file dialogs through the window's implementation,
// driven by the core's dialog commands from a worker thread as the page's
// calls are, answers each one as a user would, and keeps a screenshot of the
// open-files dialog.
//   file_dialog_smoke ARTIFACT_DIR    (run under a display; see file_dialog_smoke.sh)

#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "shell/gtk/file_dialogs.h"
#include "shell/gtk/main_queue.h"

namespace {

namespace fs = std::filesystem;
using kiv::GtkFileDialogs;

// Plays a user against the dialog commands on two threads: a worker calls the commands, each
// waiting for its dialog's answer, while the main thread runs GTK's loop. Before a command the
// worker leaves an action with `when_shown`; a timer on the main loop sees the dialog appear,
// takes the action and runs it, and the action checks the dialog and answers it. Failed checks add
// up in `failures`, which sets the exit code. The shut-down steps must stay last, since dialogs
// are no longer shown after them.
int failures = 0;

// Called on the worker and, inside dialog actions, on the main loop. The actions check before they
// answer, while the worker still waits, so the two do not count at the same time.
void check(bool ok, const std::string& what) {
  std::cout << (ok ? "ok: " : "FAILED: ") << what << std::endl;
  if (!ok) ++failures;
}

// What to do with the next dialog that appears; runs on the main loop.
std::mutex step_mutex;
std::function<void(GtkWidget*)> on_shown;

// Call it before the command that opens the dialog, since that command does not return until the
// dialog is answered. An action not yet taken is replaced.
void when_shown(std::function<void(GtkWidget*)> action) {
  std::lock_guard lock(step_mutex);
  on_shown = std::move(action);
}

GtkWidget* visible_file_chooser() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  // Only mapped dialogs count, so an action never gets one that is not on the screen yet.
  for (GList* w = toplevels; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      found = GTK_WIDGET(w->data);
  g_list_free(toplevels);
  return found;
}

gboolean poll_for_dialog(gpointer) {
  std::function<void(GtkWidget*)> action;
  GtkWidget* dialog = visible_file_chooser();
  if (dialog) {
    std::lock_guard lock(step_mutex);
    // Taken out, so it runs once: the dialog stays up for many polls, and each would run the
    // action again. A moved-from function has no specified state, hence the explicit reset.
    action = std::move(on_shown);
    on_shown = nullptr;
  }
  // Run after the lock is released, so a worker woken by the answer can set its next action at
  // once.
  if (action) action(dialog);
  return G_SOURCE_CONTINUE;
}

// Runs `done` on the main loop once `ready` holds there.
void once(std::function<bool()> ready, std::function<void()> done) {
  // On the heap because it outlives this call; the timer deletes it after `done` has run. If
  // `ready` never holds, polling goes on until the time limit in `main`.
  auto* step = new std::pair(std::move(ready), std::move(done));
  g_timeout_add(50, +[](gpointer data) -> gboolean {
    auto* s = static_cast<std::pair<std::function<bool()>, std::function<void()>>*>(data);
    if (!s->first()) return G_SOURCE_CONTINUE;
    s->second();
    delete s;
    return G_SOURCE_REMOVE;
  }, step);
}

std::vector<std::string> filter_names(GtkWidget* dialog) {
  std::vector<std::string> names;
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  for (GSList* f = filters; f; f = f->next) names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
  g_slist_free(filters);
  return names;
}

// Asks the filter by display name alone, so the file need not exist. Also false when no filter has
// that name.
bool filter_accepts(GtkWidget* dialog, const std::string& filter_name, const char* file_name) {
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  bool accepted = false;
  for (GSList* f = filters; f; f = f->next) {
    auto* filter = GTK_FILE_FILTER(f->data);
    if (filter_name != gtk_file_filter_get_name(filter)) continue;
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = file_name;
    accepted = gtk_file_filter_filter(filter, &info);
  }
  g_slist_free(filters);
  return accepted;
}

std::vector<std::string> chosen_files(GtkWidget* dialog) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
  for (GSList* n = names; n; n = n->next) {
    // Both the names and the list belong to the caller, so each name is freed after it is copied.
    paths.emplace_back(static_cast<char*>(n->data));
    g_free(n->data);
  }
  g_slist_free(names);
  return paths;
}

std::string chosen_file(GtkWidget* dialog) {
  char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  // Empty while nothing is chosen, which lets a caller poll until the expected path appears.
  std::string path = name ? name : "";
  g_free(name);
  return path;
}

// Runs `done` once `widget` has drawn `frames` frames: on a loaded machine the
// dialog can be shown but not yet painted, and the screenshot comes out black.
void after_frames(GtkWidget* widget, int frames, std::function<void()> done) {
  auto* step = new std::pair(frames, std::move(done));
  gtk_widget_add_tick_callback(widget, +[](GtkWidget* w, GdkFrameClock*, gpointer data) -> gboolean {
    auto* s = static_cast<std::pair<int, std::function<void()>>*>(data);
    // Ticks while unmapped are not counted. With 5 frames, four mapped ticks only count down and
    // the fifth goes on.
    if (!gtk_widget_get_mapped(w) || --s->first > 0) return G_SOURCE_CONTINUE;
    // Waits until the X server has handled the drawing requests, since the screenshot is taken by
    // another process.
    gdk_display_sync(gtk_widget_get_display(w));
    s->second();
    delete s;
    return G_SOURCE_REMOVE;
  }, step, nullptr);
}

bool screenshot(const fs::path& file) {
  std::string target = file.string();
  char* argv[] = {const_cast<char*>("import"), const_cast<char*>("-window"), const_cast<char*>("root"),
                  target.data(), nullptr};
  int status = 0;
  GError* error = nullptr;
  // Blocks the main loop until `import` exits, so the dialog cannot change during the shot.
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                    &status, &error)) {
    std::cout << "import failed: " << error->message << std::endl;
    g_error_free(error);
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr);
}

// The user's side of each dialog, in the order the commands open them.
void run_scenario(GtkFileDialogs& dialogs, kiv::MainQueue& queue, const fs::path& folder,
                  const fs::path& artifacts) {
  const std::string trm = (folder / "court.TRM").string();
  const std::string mp3 = (folder / "hearing.mp3").string();

  // Capturing by reference works here because the worker stays in this function until the dialog
  // is answered. The callbacks given to `once` run after the action has returned, so they copy
  // what they need.
  when_shown([&](GtkWidget* dialog) {
    check(filter_names(dialog) == std::vector<std::string>{"Audio Files", "KIV Packages", "Subtitle Files",
                                                            "Audio + Subtitles", "Document Files"},
          "the open dialog lists the five filters in order");
    check(filter_accepts(dialog, "Audio Files", "court.TRM") && filter_accepts(dialog, "Audio Files", "x.trm"),
          "the audio filter matches .trm in upper and lower case");
    check(!filter_accepts(dialog, "Audio Files", "notes.txt"), "the audio filter leaves other files out");
    check(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)), "several files may be chosen");
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    // Everything the first filter shows: the upper-case .TRM and the .mp3, not the .txt.
    once([dialog] {
           // The folder loads in the background, so the selection is repeated on each poll until
           // both files are in it. Were notes.txt shown as well, the count would be 3 and the wait
           // would not end.
           gtk_file_chooser_select_all(GTK_FILE_CHOOSER(dialog));
           return chosen_files(dialog).size() == 2;
         },
         [dialog, artifacts] {
           after_frames(dialog, 5, [dialog, artifacts] {
             check(screenshot(artifacts / "file_dialog.png"), "screenshot of the open dialog");
             gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
           });
         });
  });
  auto files = kiv::select_files(dialogs);
  // The order of the selection is not part of the check; sorted, court.TRM comes before
  // hearing.mp3.
  std::sort(files.begin(), files.end());
  check(files == std::vector<std::string>{trm, mp3}, "select_files returns the chosen files");

  const std::string saved = (folder / "Hearing 12.srt").string();
  when_shown([&](GtkWidget* dialog) {
    char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
    check(name && std::string(name) == "Hearing 12.srt", "the save dialog proposes the file name");
    g_free(name);
    check(filter_names(dialog) == std::vector<std::string>{"SRT.srt"}, "the save dialog has the one filter");
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    // Accepts only once the chooser reports the new folder and the proposed name together as the
    // full path.
    once([dialog, saved] { return chosen_file(dialog) == saved; },
         [dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT); });
  });
  auto written = kiv::save_text_file_with_dialog(dialogs, "1\nHello\n", "Hearing 12.srt", " SRT ");
  check(written.ok() && *written == saved, "save_text_file_with_dialog returns the chosen path");
  std::ifstream in(saved);
  std::stringstream content;
  content << in.rdbuf();
  check(content.str() == "1\nHello\n", "the content was written");

  when_shown([](GtkWidget* dialog) {
    check(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
          "select_directory opens a folder chooser");
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  });
  check(!kiv::select_directory(dialogs), "a cancelled folder chooser answers null");

  // The window closing while a dialog is open must not leave its caller waiting.
  when_shown([&](GtkWidget*) { dialogs.shut_down(); });
  check(kiv::select_files(dialogs).empty(), "shutting down answers an open dialog as cancelled");
  // No action is set for this call: if a dialog did open, nobody would answer it and the run would
  // end at the time limit.
  check(!kiv::select_directory(dialogs), "after shut-down a dialog answers at once");

  // Posted because the loop must be quit from its own thread.
  queue.post([] { gtk_main_quit(); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: file_dialog_smoke ARTIFACT_DIR\n";
    return 2;
  }
  const fs::path artifacts = argv[1];
  fs::create_directories(artifacts);
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "file_dialog_smoke: no display\n";
    return 1;
  }
  // A writable array, since `mkdtemp` puts the real name in place of the X's.
  char pattern[] = "/tmp/kiv-dialogs-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  for (const char* name : {"court.TRM", "hearing.mp3", "notes.txt"}) std::ofstream(folder / name) << name;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Kivaro");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  gtk_widget_show_all(window);
  GtkWindow* parent = GTK_WINDOW(window);

  kiv::MainQueue queue;
  // Takes the address of `parent`, which is declared earlier and so outlives `dialogs`.
  GtkFileDialogs dialogs(queue, &parent);
  g_timeout_add(50, poll_for_dialog, nullptr);
  // Only a hang gets here; the limit is far beyond any normal run.
  g_timeout_add_seconds(120, +[](gpointer) -> gboolean {
    std::cout << "FAILED: timed out\n" << std::flush;
    // Leaves without joining the worker, which may still be waiting in a dialog command. `_exit`
    // flushes no streams, hence the flush above.
    _exit(1);
  }, nullptr);

  std::thread user([&] { run_scenario(dialogs, queue, folder, artifacts); });
  gtk_main();
  // Joined before the folder is removed and `failures` is read, as the worker uses both.
  user.join();
  fs::remove_all(folder);
  std::cout << (failures ? "file_dialog_smoke: failed" : "file_dialog_smoke: ok") << std::endl;
  return failures ? 1 : 0;
}
