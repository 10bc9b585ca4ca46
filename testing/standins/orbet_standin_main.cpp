// The Orbet stand-in as a program, for page tests and the curl self-test. Its
// first line on standard output is its base URL; it serves until its limits,
// a POST to /_standin/stop, SIGTERM or SIGINT.
//
//   orbet_standin [--key TEXT]... [--prefix PATH] [--no-batch] [--script FILE]
//                 [--lifetime SECONDS] [--idle SECONDS] [--max-requests N]
//                 [--log-body-bytes N]
//
// Control paths: GET /_standin/requests (keys masked), GET /_standin/batches
// (the batch bodies received, parsed), GET /_standin/codes,
// POST /_standin/approve {"code", "apiKey"}, /_standin/expire {"code"},
// /_standin/script (the JSON the script file holds), /_standin/stop.

#include <cstdio>
#include <string>

#include "testing/standins/orbet_standin.h"
#include "testing/standins/standin_program.h"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "orbet_standin: %s\nusage: orbet_standin [--key TEXT]... [--prefix PATH] [--no-batch] "
               "[--script FILE] [--lifetime SECONDS] [--idle SECONDS] [--max-requests N] [--log-body-bytes N]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kiv::testing::OrbetStandInScript script;
  kiv::testing::OrbetStandInLimits limits;
  nlohmann::json script_file;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--no-batch") {
      script.batch_endpoint = false;
      continue;
    }
    if (i + 1 >= argc) return usage(("no value after " + option).c_str());
    const std::string value = argv[++i];
    try {
      if (option == "--key") {
        script.keys.insert(value);
      } else if (option == "--prefix") {
        script.prefix = value;
      } else if (option == "--script") {
        auto read = kiv::testing::read_script_file(value);
        if (!read) return usage(("cannot read " + value).c_str());
        script_file = std::move(*read);
      } else if (option == "--lifetime") {
        limits.lifetime = std::chrono::seconds(std::stoul(value));
      } else if (option == "--idle") {
        limits.idle = std::chrono::seconds(std::stoul(value));
      } else if (option == "--max-requests") {
        limits.max_requests = std::stoul(value);
      } else if (option == "--log-body-bytes") {
        limits.logged_body_bytes = std::stoul(value);
      } else {
        return usage(("unknown option " + option).c_str());
      }
    } catch (const std::exception& e) {
      return usage((option + ": " + e.what()).c_str());
    }
  }

  const sigset_t signals = kiv::testing::block_stop_signals();

  kiv::testing::OrbetStandIn standin(std::move(script), limits);
  if (!script_file.is_null()) {
    try {
      standin.apply_script_json(script_file);
    } catch (const std::exception& e) {
      return usage(e.what());
    }
  }
  return kiv::testing::serve_until_stopped(standin, signals);
}
