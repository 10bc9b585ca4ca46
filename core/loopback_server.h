#pragma once
// An HTTP server for loopback use (the local file server and the browser
// bridge) that no client can take down by being slow: reading a request has
// a deadline, open connections are capped, and a fixed set of threads serves
// them. Any local user, and any web page, can open connections to it.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string_view>
#include <thread>

namespace kiv {

struct ConnectionLimits {
  // To read one request, head and body, in all, counted from its first
  // bytes (a connection quiet before a request is closed after the
  // keep-alive timeout, 5 s).
  std::chrono::milliseconds request_deadline{5000};
  // Connections accepted beyond this many open ones are closed at once.
  size_t max_connections = 32;
  // Connections served at the same time; the others wait their turn.
  size_t threads = 16;
};

class LoopbackServer : public httplib::Server {
 public:
  explicit LoopbackServer(ConnectionLimits limits = {});
  ~LoopbackServer() override;

  // After a bind: serves on a thread of its own, and returns once the accept
  // loop runs, so that a shut_down() right after cannot miss it.
  void serve_in_background();
  // Ends the accept loop and waits for the connections being served.
  void shut_down();

  // The library's handler that runs before routing, with one addition: every
  // answer goes uncompressed. The library would compress text and JSON with
  // brotli at its slowest setting for any client that accepts it (browsers
  // do), seconds for a few megabytes, where on loopback it saves nothing.
  httplib::Server& set_pre_routing_handler(HandlerWithResponse handler);

 private:
  // Serves one accepted connection (the library's accept loop calls it).
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  std::thread thread_;
};

// Whether `given` is `secret`, in time that does not depend on where they
// first differ.
bool same_secret(std::string_view given, std::string_view secret);

}  // namespace kiv
