#include "shell/gtk/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/json_text.h"
#include "core/startup.h"
#include "shell/assets.h"
#include "shell/gtk/file_dialogs.h"
#include "shell/gtk/main_queue.h"
#include "shell/invoke_router.h"
#include "shell/navigation.h"

namespace kiv {

namespace {

std::string data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return xdg;
  return std::string(g_get_home_dir()) + "/.local/share";
}

std::string cache_home() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg) return xdg;
  return std::string(g_get_home_dir()) + "/.cache";
}

// JSON text for splicing into page script: ASCII only, invalid UTF-8 replaced,
// so no value can end the string or the call early.
std::string script_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

class GtkDialogs : public ShellDialogs {
 public:
  explicit GtkDialogs(GtkWindow** parent) : parent_(parent) {}

  void message(const std::string& title, const std::string& text) override {
    GtkWidget* dialog = make(GTK_MESSAGE_INFO, GTK_BUTTONS_OK, title, text);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  }

  void confirm(const std::string& title, const std::string& text,
               std::function<void(bool)> answer) override {
    GtkWidget* dialog = make(GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, title, text);
    auto* callback = new std::function<void(bool)>(std::move(answer));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
          auto* answer = static_cast<std::function<void(bool)>*>(data);
          (*answer)(response == GTK_RESPONSE_OK);
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        callback,
        +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
  }

 private:
  GtkWidget* make(GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                  const std::string& text) {
    GtkWidget* dialog = gtk_message_dialog_new(*parent_, GTK_DIALOG_MODAL, type, buttons, "%s",
                                               text.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    return dialog;
  }

  GtkWindow** parent_;
};

// Delivers events to the page through the main queue, in emit order.
class WebViewEvents : public EventSink {
 public:
  WebViewEvents(MainQueue& queue, WebKitWebView** view) : queue_(queue), view_(view) {}

  void emit(const std::string& name, const nlohmann::ordered_json& payload) override {
    std::string script = "window.__kivDispatchEvent && window.__kivDispatchEvent(" +
                         script_json(name) + "," + script_json(payload) + ")";
    queue_.post([this, script = std::move(script)] {
      if (*view_)
        webkit_web_view_evaluate_javascript(*view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
  }

 private:
  MainQueue& queue_;
  WebKitWebView** view_;
};

struct Shell {
  explicit Shell(App& app_)
      : app(app_),
        events(queue, &view),
        dialogs(&window),
        file_dialogs(std::make_shared<GtkFileDialogs>(queue, &window)),
        router(app.context, app.dispatcher, events, &dialogs) {}

  App& app;
  MainQueue queue;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebViewEvents events;
  GtkDialogs dialogs;
  std::shared_ptr<GtkFileDialogs> file_dialogs;
  InvokeRouter router;
  int exit_status = 0;
  // The file paths of the drag in progress over the web view (see connect_native_drops).
  GdkDragContext* drop_context = nullptr;
  std::vector<std::string> drop_paths;
  bool drop_waiting_for_data = false;
  // Whether the page was told that files are being dragged over it.
  bool drag_announced = false;
  // Set once the page has been asked to close (see close_window), with the
  // timer that closes the window should the page not answer.
  bool closing = false;
  guint close_timer = 0;
  GApplication* application = nullptr;
};

// How long a page that was asked to close may take before it is closed
// anyway. The window goes from the screen at once; the page keeps running
// until its unload handlers have sent the edit still pending (the segment
// being typed in), which on a loaded machine can take longer than a second.
// A page that has not answered in this time is hung.
constexpr guint kPageCloseGraceMs = 10000;

void destroy_window(Shell& shell) {
  if (shell.window) gtk_widget_destroy(GTK_WIDGET(shell.window));
}

// The window's close button, SIGTERM and SIGINT all close through the page:
// it runs its unload handlers, which send an edit still pending before the
// view asks to be closed. The command arrives before the close on the same
// connection, and the shutdown lets started commands finish.
gboolean close_window(Shell& shell) {
  if (!shell.view || shell.closing) {
    destroy_window(shell);
    return TRUE;
  }
  shell.closing = true;
  gtk_widget_hide(GTK_WIDGET(shell.window));
  shell.close_timer = g_timeout_add(
      kPageCloseGraceMs,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<Shell*>(data);
        s->close_timer = 0;
        destroy_window(*s);
        return G_SOURCE_REMOVE;
      },
      &shell);
  webkit_web_view_try_close(shell.view);
  return TRUE;
}

// WebKitGTK hands the page dropped files without their paths, so the shell
// reads the text/uri-list of the drag itself and sends the full paths to the
// page as "kiv:native-drop" {paths}. Its DOM drag events name a dragged file
// "text/uri-list", as they name a dragged link, so the shell also tells the
// page when files are dragged over it and when they leave ("kiv:native-drag"
// {over}). WebKit still handles the drag; these handlers run before its own
// and pass the signals on.
void announce_drag(Shell& shell, bool over) {
  if (shell.drag_announced == over) return;
  shell.drag_announced = over;
  shell.events.emit(kNativeDragEvent, json{{"over", over}});
}

void emit_native_drop(Shell& shell) {
  if (!shell.drop_paths.empty()) shell.events.emit(kNativeDropEvent, json{{"paths", shell.drop_paths}});
  shell.drop_context = nullptr;
  shell.drop_paths.clear();
  shell.drop_waiting_for_data = false;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                           guint, guint, Shell* shell) {
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** uri = uris; *uri; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  // WebKit asks for the data while the drag moves, so the drop usually comes
  // later; data that arrives after a drop belongs to that drop only.
  const bool for_waiting_drop = shell->drop_waiting_for_data && shell->drop_context == context;
  shell->drop_waiting_for_data = false;
  shell->drop_context = context;
  const bool files = !paths.empty();
  shell->drop_paths = std::move(paths);
  if (for_waiting_drop) emit_native_drop(*shell);
  else if (files) announce_drag(*shell, true);
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, Shell* shell) { announce_drag(*shell, false); }

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, Shell* shell) {
  announce_drag(*shell, false);
  if (shell->drop_context == context && !shell->drop_paths.empty()) {
    emit_native_drop(*shell);
  } else {
    shell->drop_context = context;
    shell->drop_paths.clear();
    shell->drop_waiting_for_data = true;
  }
  return FALSE;
}

void connect_native_drops(WebKitWebView* view, Shell& shell) {
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &shell);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> key;
  if (is_page_uri(uri)) key = asset_key_from_request_path(webkit_uri_scheme_request_get_path(request));
  const EmbeddedAsset* asset = key ? find_asset(embedded_assets(), *key) : nullptr;
  std::optional<std::string> bytes = asset ? decompress_asset(*asset) : std::nullopt;
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* held = new std::string(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(held->data(), held->size(),
                                            +[](gpointer p) { delete static_cast<std::string*>(p); },
                                            held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  const std::string type(mime_type_for(asset->key));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(data)),
                                   type.c_str());
  g_object_unref(stream);
  g_bytes_unref(data);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  switch (decide_navigation(uri ? uri : "")) {
    case Navigation::Allow:
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) break;
      webkit_policy_decision_use(decision);
      return TRUE;
    case Navigation::OpenExternally:
      g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
      break;
    case Navigation::Refuse:
      g_warning("kivaro: refused navigation to %s", uri ? uri : "(null)");
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A command's answer as JSON text in a buffer a page string is made from: an
// answer written ahead is taken as it is, any other value is written here.
std::shared_ptr<GBytes> answer_text(Value& value) {
  GBytes* bytes = nullptr;
  if (auto* written = json_text_bytes(value)) {
    auto* held = new std::vector<std::uint8_t>(std::move(*written));
    bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                       +[](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                       held);
  } else {
    auto* held = new std::string(to_json_text(value));
    bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                       +[](gpointer p) { delete static_cast<std::string*>(p); }, held);
  }
  return std::shared_ptr<GBytes>(bytes, g_bytes_unref);
}

// Answers this large are kept as the page string last made of them.
constexpr gsize kKeptAnswerBytes = 1 << 20;

// The page string of an answer's text. The last large one is kept, so that
// the same text again (the library's poll while nothing changed) reuses it:
// comparing the bytes costs a fraction of making a string of tens of
// megabytes and hashing it again for the reply. Main thread only.
JSCValue* page_string(JSCContext* context, GBytes* text) {
  struct Kept {
    std::shared_ptr<GBytes> text;
    JSCValue* value = nullptr;
  };
  static Kept* kept = new Kept();  // for the life of the process
  if (kept->value && jsc_value_get_context(kept->value) == context && g_bytes_equal(kept->text.get(), text))
    return JSC_VALUE(g_object_ref(kept->value));
  JSCValue* value = jsc_value_new_string_from_bytes(context, text);
  if (g_bytes_get_size(text) >= kKeptAnswerBytes) {
    if (kept->value) g_object_unref(kept->value);
    kept->value = JSC_VALUE(g_object_ref(value));
    kept->text = std::shared_ptr<GBytes>(g_bytes_ref(text), g_bytes_unref);
  }
  return value;
}

// Appends a string value's UTF-8 to `out`; false for a value of another kind.
bool append_string_value(JSCValue* value, std::string& out) {
  if (!jsc_value_is_string(value)) return false;
  char* bytes = jsc_value_to_string(value);
  if (bytes) out += bytes;
  g_free(bytes);
  return true;
}

// One text of a call: a string, or an array of strings, its pieces in order.
bool read_call_text(JSCValue* value, std::string& out) {
  if (!jsc_value_is_array(value)) return append_string_value(value, out);
  JSCValue* length_value = jsc_value_object_get_property(value, "length");
  const int32_t length = jsc_value_to_int32(length_value);
  g_object_unref(length_value);
  bool fits = length >= 0;
  for (int32_t i = 0; fits && i < length; ++i) {
    JSCValue* piece = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
    fits = append_string_value(piece, out);
    g_object_unref(piece);
  }
  return fits;
}

// The texts a call carries beside its arguments ({"cmd", "args", "texts"}),
// taken off the message so that its JSON is only the small rest: a text read
// as a string crosses as it is, where inside the JSON it would be escaped and
// read back character by character.
Result<std::vector<CallText>> take_call_texts(JSCValue* message) {
  std::vector<CallText> texts;
  if (!jsc_value_is_object(message) || !jsc_value_object_has_property(message, "texts")) return texts;
  JSCValue* held = jsc_value_object_get_property(message, "texts");
  bool fits = jsc_value_is_object(held);
  if (fits) {
    char** names = jsc_value_object_enumerate_properties(held);
    for (char** name = names; fits && name && *name; ++name) {
      JSCValue* value = jsc_value_object_get_property(held, *name);
      std::string text;
      fits = read_call_text(value, text);
      if (fits) texts.push_back({*name, std::move(text)});
      g_object_unref(value);
    }
    g_strfreev(names);
  }
  g_object_unref(held);
  jsc_value_object_delete_property(message, "texts");
  if (!fits) return err("Malformed command call");
  return texts;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Only the page's own origin may call; navigation elsewhere is refused
  // anyway, this holds even if a frame slipped through.
  const char* page = shell->view ? webkit_web_view_get_uri(shell->view) : nullptr;
  if (!page || !is_page_uri(page)) {
    webkit_script_message_reply_return_error_message(reply, "Calls are only accepted from kiv://app");
    return TRUE;
  }
  auto texts = take_call_texts(message);
  char* text = jsc_value_to_json(message, 0);
  auto call = read_page_call(text ? text : "");
  g_free(text);
  if (call && !texts) call = err(texts.error());
  if (call) {
    if (auto added = add_call_texts(call->args, std::move(*texts)); !added) call = err(added.error());
  }
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, call.error().c_str());
    return TRUE;
  }
  JSCContext* context = jsc_value_get_context(message);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  shell->router.invoke(call->name, std::move(call->args),
                       [shell, reply, context](CommandResult result) {
                         // The text is written where the command answered (its
                         // lane or a worker); the main loop only hands it over as
                         // one string, which the page parses.
                         std::shared_ptr<GBytes> text;
                         std::string error;
                         if (result.ok()) text = answer_text(result.value());
                         else error = result.error();
                         shell->queue.post([reply, context, text, error] {
                           if (text) {
                             JSCValue* value = page_string(context, text.get());
                             webkit_script_message_reply_return_value(reply, value);
                             g_object_unref(value);
                           } else {
                             webkit_script_message_reply_return_error_message(reply, error.c_str());
                           }
                           webkit_script_message_reply_unref(reply);
                           g_object_unref(context);
                         });
                       });
  return TRUE;
}

void build_window(GtkApplication* application, Shell& shell) {
  const AppContext& context = shell.app.context;
  const WindowConfig& config = context.window;

  const std::string data_dir = data_home() + "/" + context.product_name + "/webview";
  const std::string cache_dir = cache_home() + "/" + context.product_name + "/webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(web_context, "kiv", serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kiv");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kiv");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::kiv",
                   G_CALLBACK(on_script_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "kiv", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // No inspector is shipped, so none is offered.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (std::getenv("KIV_DEBUG")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, "settings", settings,
                                            nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  connect_native_drops(view, shell);
  shell.view = view;

  GtkWidget* window = gtk_application_window_new(application);
  shell.window = GTK_WINDOW(window);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](Shell* s) {
                             s->view = nullptr;
                             s->window = nullptr;
                             if (s->close_timer) g_source_remove(s->close_timer);
                             s->close_timer = 0;
                           }),
                           &shell);
  g_signal_connect_swapped(window, "delete-event",
                           G_CALLBACK(+[](Shell* s, GdkEvent*) -> gboolean { return close_window(*s); }), &shell);
  g_signal_connect_swapped(view, "close", G_CALLBACK(+[](Shell* s) { destroy_window(*s); }), &shell);

  // The page reads its start-up facts from its first URL: here the file
  // server's key (hexadecimal, so it needs no escaping).
  const std::string start = std::string(kPageOrigin) + "/" + config.url +
                            (config.url.find('?') == std::string::npos ? "?" : "&") + "fileKey=" +
                            shell.app.file_server_key;
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(window);
}

}  // namespace

namespace {

void on_activate(GtkApplication* application, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window) {
    // A window being closed stays hidden: its page is saving and going.
    if (!shell->closing) gtk_window_present(shell->window);
    return;
  }
  build_window(application, *shell);
  // The window exists; now the setup hook runs, once.
  if (auto setup = app_setup(shell->app.services, shell->events, shell->app.setup_options(std::string(kPageOrigin))); !setup) {
    g_printerr("kivaro: the setup hook failed: %s\n", setup.error().c_str());
    shell->exit_status = 1;
    g_application_quit(G_APPLICATION(application));
  }
}

void on_open(GApplication* application, GFile** files, int count, char*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (!shell->window) g_application_activate(application);
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) urls.emplace_back(uri);
    g_free(uri);
  }
  handle_open_request(shell->app.services, shell->events, urls);
  if (shell->window && !shell->closing) gtk_window_present(shell->window);
}

// A second launch hands its arguments to the running instance as an open
// request (or just raises its window) and ends.
int forward_to_running_instance(GApplication* application, int argc, char** argv) {
  std::vector<GFile*> files;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '\0' && argv[i][0] != '-') files.push_back(g_file_new_for_commandline_arg(argv[i]));
  if (files.empty())
    g_application_activate(application);
  else
    g_application_open(application, files.data(), static_cast<int>(files.size()), "");
  for (GFile* file : files) g_object_unref(file);
  g_application_quit(application);
  return 0;
}

GtkApplication* make_application(const std::string& identifier, int argc, char** argv, bool* remote) {
  GtkApplication* application = gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    // No session bus: run on our own rather than not at all.
    g_printerr("kivaro: running without single-instance support: %s\n", error->message);
    g_error_free(error);
    g_object_unref(application);
    application = gtk_application_new(identifier.c_str(),
                                      GApplicationFlags(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE));
  }
  *remote = g_application_get_is_remote(G_APPLICATION(application));
  return application;
}

}  // namespace

int run_window(App& app, int argc, char** argv) {
  // Without a GPU render node (virtual displays, some remote sessions) the
  // web view's DMA-BUF renderer paints nothing; fall back to shared memory.
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") && access("/dev/dri", F_OK) != 0)
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr(
        "kivaro: cannot open a display. Run it inside a desktop session, or under a virtual "
        "one: xvfb-run -a make run\n");
    return 1;
  }
  g_set_application_name(app.context.product_name.c_str());
  bool remote = false;
  GtkApplication* application = make_application(app.context.identifier, argc, argv, &remote);
  if (remote) {
    int status = forward_to_running_instance(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    return status;
  }
  Shell shell(app);
  shell.application = G_APPLICATION(application);
  app.services.dialogs = shell.file_dialogs;
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), &shell);
  g_signal_connect(application, "open", G_CALLBACK(on_open), &shell);
  // SIGTERM and SIGINT close the window like its close button, so the page
  // saves what is pending and running tools are stopped rather than left
  // behind; the application ends with its last window.
  auto quit = +[](gpointer data) -> gboolean {
    auto* s = static_cast<Shell*>(data);
    if (s->window) close_window(*s);
    else g_application_quit(s->application);
    return G_SOURCE_CONTINUE;
  };
  const guint on_term = g_unix_signal_add(SIGTERM, quit, &shell);
  const guint on_int = g_unix_signal_add(SIGINT, quit, &shell);
  // The package paths of this launch are already pending; the loop gets no
  // arguments of its own.
  int status = g_application_run(G_APPLICATION(application), 1, argv);
  g_source_remove(on_term);
  g_source_remove(on_int);
  // Dialog commands still waiting must not wait for a loop that has ended.
  shell.file_dialogs->shut_down();
  // Replies and events from here on have no loop to reach the page: they are
  // dropped, not queued for a window that is going away.
  shell.queue.close();
  // Jobs and async commands report through this window's queue: let them end
  // (their child processes are stopped) while it still exists.
  app.shutdown();
  app.services.dialogs = nullptr;
  g_object_unref(application);
  return shell.exit_status ? shell.exit_status : status;
}

}  // namespace kiv
