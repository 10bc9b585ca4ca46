#pragma once
// Everything one run of the program holds: its configuration, the worker
// pool, the shared state and the command dispatcher.

#include <boost/asio/thread_pool.hpp>

#include "core/command_table.h"
#include "core/dispatcher.h"
#include "core/pending_paths.h"
#include "shell/app_context.h"

namespace kiv {

struct App {
  explicit App(AppContext context_)
      : context(std::move(context_)),
        services{pending_paths},
        dispatcher(build_command_table(services), workers) {}

  AppContext context;
  boost::asio::thread_pool workers{4};
  PendingOpenKivPaths pending_paths;
  AppServices services;
  Dispatcher dispatcher;
};

}  // namespace kiv
