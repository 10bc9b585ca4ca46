#include "shell/app.h"

#include <algorithm>
#include <thread>

#include "core/desktop_opener.h"
#include "core/jobs.h"
#include "audio/commands.h"
#include "audio/recovery.h"
#include "core/folders.h"
#include "inference/commands.h"
#include "review/docx.h"
#include "store/clear.h"
#include "store/commands.h"
#include "waveform/mix_peaks.h"
#include "waveform/peaks_table.h"
#include "shell/bridge/bridge.h"
#include "store/user_settings.h"
#include "sync/orbet_commands.h"
#include "sync/package_commands.h"
#include "waveform/file_server.h"
#include "waveform/peak_commands.h"

namespace kiv {

namespace {

std::vector<Command> bound_command_table(AppServices& services, SecretStore& secrets, BlockingPool& blocking) {
  auto table = command_table();
  CommandBinder binder(table);
  bind_core_commands(binder, services);
  bind_store_commands(binder);
  bind_audio_commands(binder, services);
  bind_user_settings_commands(binder, secrets);
  bind_inference_commands(binder, services, secrets, inference_config_from_environment());
  bind_orbet_commands(binder, services);
  bind_package_commands(binder, services);
  bind_orbet_sync_commands(binder, services, secrets);
  binder.bind("clear_local_database", [&secrets](const Args&) -> CommandResult {
    auto cleared = clear_local_database(secrets, ensure_waveform_peaks_table);
    if (!cleared) return Error{cleared.error()};
    return Value(nullptr);
  });
  // The channel-peak decodes are blocking work too.
  bind_waveform_commands(binder, ffmpeg_decoder(), blocking.get_executor());
  bind_mix_peak_commands(binder, services);
  bind_review_commands(binder, services);
  return table;
}

}  // namespace

App::App(AppContext context_, std::vector<std::string> startup_paths)
    : context(std::move(context_)),
      file_server_key(random_token()),
      workers(std::max(4u, std::thread::hardware_concurrency())),
      pending_paths(std::move(startup_paths)),
      secrets(make_system_secret_store()),
      services{pending_paths, nullptr, nullptr, std::make_shared<DesktopOpener>()},
      // Synchronous commands (database reads among them) keep their order on
      // a lane of their own, so the window's main loop never waits for them.
      dispatcher(bound_command_table(services, *secrets, blocking), workers, SyncCommands::OnSerialLane,
                 &blocking) {}

void App::shutdown() {
  // Async commands hand this token to their child processes: cancelled
  // first, so what is joined below ends now.
  services.stopping.cancel();
  // The manager stays: a body still running may read it, and it refuses
  // new work from here on.
  if (services.jobs) services.jobs->shutdown();
  dispatcher.shutdown();
  workers.join();
}

SetupOptions App::setup_options(const std::string& page_origin) {
  return {kiv_debug_from_env(), app_log_dir(),
          [page_origin, key = file_server_key] { start_local_file_server(page_origin, key); },
          [] { recover_interrupted_work(); },
          [this] { database_claim.emplace(settle_interrupted_runs()); }};
}

}  // namespace kiv
