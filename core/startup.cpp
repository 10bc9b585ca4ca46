/*
 * Brings the application's services up and serves two later needs: open requests and work that
 * needs a large stack. Setup runs in a fixed order: logging if debugging is on, settling of
 * interrupted runs, the file server, background recovery, then the job manager. Only a logging
 * failure stops it, and then services.jobs is left untouched.
 */
#include "core/startup.h"

#include <pthread.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/events.h"
#include "core/jobs.h"
#include "core/kiv_paths.h"
#include "core/text.h"
#include "core/pending_paths.h"
#include "core/files.h"

namespace kiv {

constexpr std::size_t kJobLimit = 4;

bool kiv_debug_from_env() {
  // Only presence and valid UTF-8 count, not the content, so KIV_DEBUG=0 turns debugging on too.
  const char* value = std::getenv("KIV_DEBUG");
  return value && is_valid_utf8(value);
}

namespace {

Result<void> start_logging(const Result<std::filesystem::path>& found) {
  if (!found) return err("failed to set up logging: " + found.error());
  const std::filesystem::path& log_dir = *found;
  try {
    std::filesystem::create_directories(log_dir);
    auto stdout_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto file_sink =
        std::make_shared<spdlog::sinks::basic_file_sink_mt>((log_dir / "kivaro.log").string());
    auto logger = std::make_shared<spdlog::logger>("kiv", spdlog::sinks_init_list{stdout_sink, file_sink});
    logger->set_level(spdlog::level::info);
    // Flushing at info, the lowest level logged, puts each message in the file at once, so a crash
    // loses none already logged.
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);
    return {};
  } catch (const std::exception& e) {
    return err(std::string("failed to set up logging: ") + e.what());
  }
}

}  // namespace

Result<void> app_setup(AppServices& services, EventSink& events, const SetupOptions& options) {
  if (options.debug) {
    if (auto started = start_logging(options.log_dir); !started) return started;
  }
  // Runs to its end on this thread, so it is finished before the recovery thread starts.
  if (options.settle_interrupted_runs) options.settle_interrupted_runs();
  // After logging, so that the server's bind line (or its failure) is logged.
  if (options.start_file_server) options.start_file_server();
  // The thread holds its own copy of the function, so options may go away while it runs; nothing
  // waits for its end.
  if (options.recover_interrupted_work) std::thread(options.recover_interrupted_work).detach();
  services.jobs = std::make_shared<JobManager>(events, kJobLimit);
  return {};
}

void handle_open_request(AppServices& services, EventSink& events,
                         const std::vector<std::string>& urls) {
  std::vector<std::string> paths = kiv_paths_from_open_urls(urls);
  if (paths.empty()) return;
  // A list left unusable is skipped, but the page still hears of the paths.
  services.pending_paths.add(paths);
  events.emit(kPackagesOpenedEvent, json(paths));
}

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                      std::function<void()> work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  // Lives on the caller's stack and is handed over by pointer; the join below keeps it alive until
  // the work is done.
  struct Job {
    std::function<void()> work;
    const char* name;
  } job{std::move(work), name};
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* job = static_cast<Job*>(p);
        pthread_setname_np(pthread_self(), job->name);
        job->work();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return err("unable to create thread with " + std::to_string(stack_bytes >> 20) +
               "MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace kiv
