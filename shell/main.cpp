// kivaro: the desktop application, or with --bridge the same page and
// commands served to a browser on loopback.

#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "core/kiv_paths.h"
#include "shell/app.h"
#include "shell/bridge/answering_dialogs.h"
#include "shell/assets.h"
#include "shell/bridge/bridge.h"
#include "shell/gtk/window.h"
#include "shell/invoke_router.h"

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

// The value after `name` on the command line, if any.
std::optional<std::string> option_value(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::string(argv[i + 1]);
  return std::nullopt;
}

// `test_pages`: a folder of test pages to serve under /test-pages/, for
// browser tests of page pieces; the window has no such option.
int run_bridge(kiv::App& app, int port, const std::optional<std::string>& test_pages) {
  boost::asio::io_context main_loop;
  auto work = boost::asio::make_work_guard(main_loop);
  kiv::BrowserBridge bridge(kiv::embedded_assets(), kiv::random_token());
  if (test_pages) {
    if (auto served = bridge.serve_test_pages(*test_pages); !served) {
      std::cerr << "kivaro: " << served.error() << "\n";
      return 1;
    }
  }
  kiv::InvokeRouter router(app.context, app.dispatcher, bridge, nullptr);
  // Calls enter on this loop in arrival order, as they do on the window's
  // main loop; the dispatcher's lane then keeps synchronous commands in that
  // order off the loop.
  bridge.set_invoke([&](const std::string& name, kiv::Payload args, kiv::Reply reply) {
    boost::asio::post(main_loop, [&router, name, args = std::move(args), reply]() mutable {
      router.invoke(name, std::move(args), std::move(reply));
    });
  });
  auto started = bridge.start(port);
  if (!started) {
    std::cerr << "kivaro: " << started.error() << "\n";
    return 1;
  }
  // Calls wait on the main loop, which runs only after the setup hook.
  const std::string origin = "http://127.0.0.1:" + std::to_string(bridge.port());
  if (auto setup = kiv::app_setup(app.services, bridge, app.setup_options(origin)); !setup) {
    std::cerr << "kivaro: the setup hook failed: " << setup.error() << "\n";
    return 1;
  }
  // The page's start-up facts ride in its first URL: the bridge's token and
  // the file server's key.
  std::cout << "bridge listening on http://127.0.0.1:" << bridge.port() << "/?token=" << bridge.token()
            << "&fileKey=" << app.file_server_key << std::endl;
  boost::asio::signal_set signals(main_loop, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    work.reset();
    main_loop.stop();
  });
  main_loop.run();
  // Calls still queued on the stopped loop, and later ones, are answered
  // now; then the running work is stopped and waited for.
  bridge.refuse_calls();
  app.shutdown();
  bridge.stop();
  return 0;
}

// Every value after `name` on the command line, in order.
std::vector<std::string> option_values(int argc, char** argv, const char* name) {
  std::vector<std::string> values;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) values.emplace_back(argv[i + 1]);
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  // Native log lines appear only once the setup hook turns logging on.
  spdlog::set_level(spdlog::level::off);
  // A test's dialog answer names a package without asking to open it.
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--test-open-path") == 0 && i + 1 < argc) {
      ++i;
      continue;
    }
    args.emplace_back(argv[i]);
  }
  auto startup_paths = kiv::kiv_paths_from_args(args);

  std::optional<kiv::AppContext> context;
  auto built = kiv::run_on_thread_with_stack(kConfigStack, "kiv-config", [&] {
    auto made = kiv::build_app_context();
    if (!made) {
      std::fprintf(stderr, "kivaro: the generated configuration failed during creation: %s\n",
                   made.error().c_str());
      std::exit(101);
    }
    context = std::move(*made);
  });
  if (!built) {
    std::fprintf(stderr, "kivaro: %s\n", built.error().c_str());
    return 1;
  }
  kiv::App app(std::move(*context), std::move(startup_paths));

  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bridge") == 0) {
      const auto port = option_value(argc, argv, "--port");
      // For browser tests only: dialogs that answer with these paths and this folder.
      auto open_paths = option_values(argc, argv, "--test-open-path");
      auto folder = option_value(argc, argv, "--test-dialog-folder");
      if (!open_paths.empty() || folder)
        app.services.dialogs = std::make_shared<kiv::AnsweringFileDialogs>(std::move(open_paths), std::move(folder));
      return run_bridge(app, port ? std::atoi(port->c_str()) : 0, option_value(argc, argv, "--test-pages"));
    }
  }
  return kiv::run_window(app, argc, argv);
}
