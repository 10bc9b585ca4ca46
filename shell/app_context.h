#pragma once
// The program's built-in, read-only configuration: identity, the one window,
// and which of the shell's own services the page may call.

#include <set>
#include <string>

#include "core/result.h"

namespace kiv {

struct Version {
  int major = 0, minor = 0, patch = 0;
  std::string text() const;
};

// Parses "MAJOR.MINOR.PATCH" (decimal, no leading '+' or '-').
Result<Version> parse_version(const std::string& text);

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "Kivaro";
  int width = 1200, height = 800;
  int min_width = 800, min_height = 600;
  bool center = true;
  bool devtools = true;
  bool drag_drop_enabled = true;
};

// What the page may call of the shell's own services ("plugin:MODULE|COMMAND").
struct Capability {
  std::string window = "main";
  std::set<std::string> granted;
  bool allows(const std::string& command) const { return granted.count(command) > 0; }
};

struct AppContext {
  std::string product_name = "Kivaro";
  Version version;
  std::string identifier = "app.kivaro.Kivaro";
  WindowConfig window;
  Capability capability;
};

// Built once per run at start-up and never changed afterwards.
Result<AppContext> build_app_context();

}  // namespace kiv
