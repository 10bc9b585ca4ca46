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

#include <string>

#include "testing/standins/orbet_standin.h"
#include "testing/standins/standin_program.h"

int main(int argc, char** argv) {
  using kiv::testing::setting_option;
  const kiv::testing::ProgramUsage usage{
      "orbet_standin",
      "[--key TEXT]... [--prefix PATH] [--no-batch] [--script FILE] "
      "[--lifetime SECONDS] [--idle SECONDS] [--max-requests N] "
      "[--log-body-bytes N]"};
  kiv::testing::OrbetStandInScript script;
  kiv::testing::OrbetStandInLimits limits;
  nlohmann::json script_file;
  const std::vector<kiv::testing::ProgramOption> options = {
      setting_option("--key", [&](const std::string& value) { script.keys.insert(value); }),
      setting_option("--prefix", [&](const std::string& value) { script.prefix = value; }),
      setting_option(
          "--no-batch", [&](const std::string&) { script.batch_endpoint = false; }, true),
      kiv::testing::script_file_option(script_file),
      setting_option("--lifetime",
                     [&](const std::string& value) {
                       limits.lifetime = std::chrono::seconds(std::stoul(value));
                     }),
      setting_option(
          "--idle",
          [&](const std::string& value) { limits.idle = std::chrono::seconds(std::stoul(value)); }),
      setting_option("--max-requests",
                     [&](const std::string& value) { limits.max_requests = std::stoul(value); }),
      setting_option(
          "--log-body-bytes",
          [&](const std::string& value) { limits.logged_body_bytes = std::stoul(value); }),
  };
  if (auto refused = kiv::testing::apply_program_options(argc, argv, options))
    return usage.fail(*refused);
  return kiv::testing::run_standin<kiv::testing::OrbetStandIn>(usage, script_file,
                                                               std::move(script), limits);
}
