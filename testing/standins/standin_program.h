#pragma once
// What the stand-in programs share: the signals that end them, blocked
// before any thread starts so that only the loop here takes them, a script
// file read as JSON, and the loop that names the address on the first line
// of standard output and serves until the stand-in stops, SIGTERM or SIGINT.

#include <signal.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace kiv::testing {

inline sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// The file's JSON; nullopt when it cannot be read (a malformed file throws).
inline std::optional<nlohmann::json> read_script_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return nlohmann::json::parse(in);
}

template <typename StandIn>
int serve_until_stopped(StandIn& standin, const sigset_t& signals) {
  std::cout << standin.base_url() << std::endl;
  const timespec slice{0, 200'000'000};
  while (!standin.stopped())
    if (sigtimedwait(&signals, nullptr, &slice) > 0) standin.stop();
  return 0;
}

}  // namespace kiv::testing
