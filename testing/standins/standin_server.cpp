/*
 * Runs an HTTP server on a loopback port with two threads: a listener that accepts requests and a
 * watchdog that ends it. Stopping is a flag, stopping_, set under mutex_ and announced through
 * changed_; the watchdog sees it, or a limit passing, and then stops the library's server. A
 * derived class registers its handlers before start() and calls shut_down() in its own destructor.
 */
#include "testing/standins/standin_server.h"

#include <algorithm>
#include <stdexcept>

namespace kiv::testing {

using Clock = std::chrono::steady_clock;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

LoggedHeaders logged_headers(const httplib::Headers& headers) {
  LoggedHeaders out;
  for (const auto& [name, value] : headers) out.emplace(lower_ascii(name), value);
  return out;
}

std::optional<std::string> first_header(const LoggedHeaders& headers, std::string_view name) {
  auto it = headers.find(lower_ascii(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

size_t header_count(const LoggedHeaders& headers, std::string_view name) {
  return headers.count(lower_ascii(name));
}

StandInServer::StandInServer(std::string name, StandInServerLimits limits)
    : name_(std::move(name)), limits_(limits), last_request_(Clock::now()) {}

StandInServer::~StandInServer() { shut_down(); }

void StandInServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error(name_ + " cannot bind a loopback port");
  listener_ = std::thread([this] {
    server_.listen_after_bind();
    // Also reached when listening ends by itself, so the watchdog and waiting callers do not sleep
    // on.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  });
  // A stop before the accept loop runs would be missed by the library.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto deadline = Clock::now() + limits_.lifetime;
  watchdog_ = std::thread([this, deadline] {
    {
      std::unique_lock lock(mutex_);
      // Wakes at the lifetime or at the idle limit since the last request,
      // whichever comes first.
      while (!stopping_) {
        // With a lifetime of 120 s and an idle limit of 30 s, a last request at 20 s gives 50 s,
        // and one at 100 s gives 120 s. Reckoned anew after each wake, as requests move it.
        const auto wake = limits_.idle ? std::min(deadline, last_request_ + *limits_.idle) : deadline;
        if (Clock::now() >= wake) break;
        changed_.wait_until(lock, wake);
      }
      stopping_ = true;
      changed_.notify_all();
    }
    // Called with the mutex released, since handlers and the listener take it too.
    server_.stop();
  });
}

// May run twice, as joined threads are no longer joinable.
void StandInServer::shut_down() {
  stop();
  if (watchdog_.joinable()) watchdog_.join();
  if (listener_.joinable()) listener_.join();
}

std::string StandInServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StandInServer::stop() {
  std::lock_guard lock(mutex_);
  stop_locked();
}

void StandInServer::stop_locked() {
  stopping_ = true;
  changed_.notify_all();
}

bool StandInServer::stopped() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

// Call with the mutex held. Refused requests count as well; with a maximum of 500, the 501st stops
// the server.
bool StandInServer::admit() {
  ++served_;
  last_request_ = Clock::now();
  if (stopping_ || served_ > limits_.max_requests) {
    stop_locked();
    return false;
  }
  return true;
}

// Call with the mutex released. False means a stop came first or had already come.
bool StandInServer::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, delay, [this] { return stopping_; });
}

}  // namespace kiv::testing
