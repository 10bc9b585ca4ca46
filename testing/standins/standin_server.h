#pragma once
// The scaffold the service stand-ins share: an HTTP server on 127.0.0.1 at
// a port of the system's choosing, served on a thread of its own, that
// stops by itself at the end of its lifetime, after a quiet spell when one
// is set, or past a number of requests, so a forgotten stand-in never
// lingers; the lock and the condition that guard a stand-in's state and its
// waits; and request headers as the stand-ins log them.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kiv::testing {

struct StandInServerLimits {
  size_t max_requests;  // beyond them: refused, and the stand-in stops
  std::chrono::seconds lifetime;
  std::optional<std::chrono::seconds> idle;  // no request for this long stops it
};

// Header names lower-cased, so that a lookup ignores their case.
using LoggedHeaders = std::multimap<std::string, std::string>;
std::string lower_ascii(std::string_view text);
LoggedHeaders logged_headers(const httplib::Headers& headers);
// The first value of a header (any case of the name), or nullopt.
std::optional<std::string> first_header(const LoggedHeaders& headers, std::string_view name);
size_t header_count(const LoggedHeaders& headers, std::string_view name);

class StandInServer {
 public:
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string origin() const;
  // Stops serving; also called by the stand-in itself at its limits.
  void stop();
  // Whether it has stopped (or is stopping), by `stop` or at its limits.
  bool stopped() const;

 protected:
  // `name` says whose port could not be bound.
  StandInServer(std::string name, StandInServerLimits limits);
  ~StandInServer();

  // Once the stand-in's routes are on `server_`: binds, serves on a thread
  // of its own, and starts the watch over the limits.
  void start();
  // Stops and waits for the server's threads. A stand-in calls it first in
  // its destructor, since its handlers use its own members.
  void shut_down();
  // With `mutex_` held, for each request: counts it, and whether it is still
  // answered; false once stopping or past the requests, when the stand-in
  // stops and the caller refuses the request.
  bool admit();
  // With `mutex_` held: stops, as a control request asks.
  void stop_locked();
  // Waits `delay`; false when the stand-in stopped meanwhile.
  bool pause(std::chrono::milliseconds delay);

  httplib::Server server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;

 private:
  std::string name_;
  StandInServerLimits limits_;
  int port_ = 0;
  size_t served_ = 0;
  std::chrono::steady_clock::time_point last_request_;
  std::thread listener_;
  std::thread watchdog_;
};

}  // namespace kiv::testing
