#pragma once
// What runs once the event loop is ready (the setup hook) and what an open
// request of the operating system does while the program runs.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "core/events.h"
#include "core/result.h"

namespace kiv {

struct SetupOptions {
  // Whether KIV_DEBUG is set; read once, here.
  bool debug = false;
  // The log folder, or why there is none (no home folder).
  Result<std::filesystem::path> log_dir = std::filesystem::path();
  // Starts the local file server; nothing waits for it.
  std::function<void()> start_file_server;
  // Cleans up after a process that was killed mid-work; runs on a thread of
  // its own, so the window never waits for it.
  std::function<void()> recover_interrupted_work = {};
  // Settles the runs a killed process left going. It runs before the hook
  // returns, so that no run the page starts afterwards can be taken for one
  // of them, and after logging starts, so that its line is kept.
  std::function<void()> settle_interrupted_runs = {};
};

// Whether KIV_DEBUG is set to any valid text, the empty text included.
bool kiv_debug_from_env();

// Turns on native logging at level info when asked (standard output and a
// log file), settles the interrupted runs, starts the file server and
// registers the job manager with a limit of 4. Fails only when the log file
// cannot be opened.
Result<void> app_setup(AppServices& services, EventSink& events, const SetupOptions& options);

// The operating system asked to open these URLs: their `.kiv` paths join the
// pending list and are announced with "kiv-packages-opened".
void handle_open_request(AppServices& services, EventSink& events,
                         const std::vector<std::string>& urls);

// Runs `work` on a thread of its own with a stack of `stack_bytes` and waits
// for it; fails when the thread cannot be created.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                      std::function<void()> work);

}  // namespace kiv
