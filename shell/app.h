#pragma once
// Everything one run of the program holds: its configuration, the worker
// pool, the blocking pool, the shared state and the command dispatcher.

#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/blocking_pool.h"
#include "core/command_table.h"
#include "core/dispatcher.h"
#include "core/pending_paths.h"
#include "core/secret_store.h"
#include "core/startup.h"
#include "shell/app_context.h"
#include "store/interrupted_runs.h"

namespace kiv {

struct App {
  App(AppContext context, std::vector<std::string> startup_paths);
  ~App() { shutdown(); }

  // Cancels `services.stopping` and the jobs, so their child processes end
  // now, then waits for the job bodies and the commands still running and
  // starts no more: the window or bridge they report to must still exist,
  // so it is called before those go away. Safe to call more than once.
  void shutdown();

  // The setup hook's inputs for this run (KIV_DEBUG is read here, once);
  // the file server answers `page_origin` only, and serves a file only to a
  // request carrying `file_server_key`.
  SetupOptions setup_options(const std::string& page_origin);

  AppContext context;
  // This run's secret for the file server's URLs; the window or the bridge
  // hands it to the page with its other start-up facts.
  const std::string file_server_key;
  // Answers calls and runs deferred handlers; never held by blocking work.
  boost::asio::thread_pool workers;
  // Asynchronous commands and other blocking work (decoding), growing with
  // demand.
  BlockingPool blocking;
  PendingOpenKivPaths pending_paths;
  // Held while the program runs, so that a later start leaves this run's
  // transcriptions alone; taken by the setup hook.
  std::optional<DatabaseClaim> database_claim;
  // The user's secrets (tokens, sync API key); before the dispatcher, whose
  // commands use it.
  std::unique_ptr<SecretStore> secrets;
  AppServices services;
  Dispatcher dispatcher;
};

}  // namespace kiv
