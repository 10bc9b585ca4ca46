/*
 * Turns the built-in version text and the list of granted shell commands into the AppContext a run
 * starts from. build_app_context sends kVersion through parse_version, so a malformed version
 * fails the whole build instead of giving a context with zeros in it. Fields not set here keep the
 * defaults of their struct declarations. The grant list works by exact match through
 * Capability::allows, so a command string missing from it is refused without being named anywhere.
 */
#include "shell/app_context.h"

#include <charconv>

namespace kiv {

namespace {

// Must keep the form parse_version accepts, or build_app_context returns an error. The test of the
// built context compares against the same text.
constexpr const char* kVersion = "2.2.0";

// The shell commands of the granted permission sets: the core defaults (app,
// event, image, menu, path, resources, tray, webview and window queries,
// window maximise toggle), the dialog defaults and the file-system read
// commands. Logging and every window-changing or file-writing command are
// absent, so they are refused.
const char* const kGranted[] = {
    "plugin:app|version", "plugin:app|name",
    "plugin:app|identifier", "plugin:app|app_show", "plugin:app|app_hide",
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert",
    "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get",
    "plugin:menu|popup", "plugin:menu|create_default", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu", "plugin:menu|text", "plugin:menu|set_text",
    "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:menu|set_accelerator",
    "plugin:menu|is_checked", "plugin:menu|set_checked", "plugin:menu|set_icon",
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize",
    "plugin:path|join", "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename",
    "plugin:path|is_absolute",
    "plugin:resources|close",
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title",
    "plugin:tray|set_visible", "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position",
    "plugin:webview|webview_size", "plugin:webview|internal_toggle_devtools",
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title",
    "plugin:window|current_monitor", "plugin:window|primary_monitor",
    "plugin:window|monitor_from_point", "plugin:window|available_monitors",
    "plugin:window|cursor_position", "plugin:window|theme", "plugin:window|is_always_on_top",
    "plugin:window|internal_toggle_maximize",
    "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:dialog|ask",
    "plugin:dialog|confirm",
    "plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read_dir", "plugin:fs|read_file",
    "plugin:fs|read_text_file", "plugin:fs|read_text_file_lines",
    "plugin:fs|read_text_file_lines_next", "plugin:fs|stat", "plugin:fs|lstat", "plugin:fs|fstat",
    "plugin:fs|open", "plugin:fs|read", "plugin:fs|close", "plugin:fs|seek", "plugin:fs|watch",
    "plugin:fs|unwatch",
};

}  // namespace

// Writes the numbers without padding, so a parsed "02.2.0" comes back as "2.2.0".
std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

Result<Version> parse_version(const std::string& text) {
  Version v;
  // Listed in reading order, so that one loop can fill the three fields from left to right.
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // from_chars would take a leading '-' for a signed int, so the first character has to be a
    // digit. The test for the end comes first and catches "2.2.", where nothing follows the last
    // dot.
    if (p == end || *p < '0' || *p > '9') return err("invalid version \"" + text + "\"");
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // With a digit assured, what can still fail is the range: "99999999999.0.0" does not fit an
    // int and is refused.
    if (ec != std::errc()) return err("invalid version \"" + text + "\"");
    p = next;
    if (i < 2) {
      // Only the first two parts need a dot after them. "2.2" stops here, because the text ends
      // where the second dot should be.
      if (p == end || *p != '.') return err("invalid version \"" + text + "\"");
      ++p;
    }
  }
  if (p != end) return err("invalid version \"" + text + "\"");
  return v;
}

Result<AppContext> build_app_context() {
  AppContext context;
  auto version = parse_version(kVersion);
  if (!version) return err(version.error());
  context.version = *version;
  context.capability.granted.insert(std::begin(kGranted), std::end(kGranted));
  return context;
}

}  // namespace kiv
