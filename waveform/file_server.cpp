#include "waveform/file_server.h"

#include <httplib.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace kiv {

void start_local_file_server() {
  std::thread([] {
    // Lives as long as the program: nothing stops it.
    auto* server = new httplib::Server();
    if (!server->bind_to_port("127.0.0.1", kFileServerPort)) {
      int error = errno;
      spdlog::error("[kiv:audio] local file server bind failed: {} (os error {})",
                    std::strerror(error), error);
      delete server;
      return;
    }
    spdlog::info("[kiv:audio] local file server listening on port {}", kFileServerPort);
    server->listen_after_bind();
  }).detach();
}

}  // namespace kiv
