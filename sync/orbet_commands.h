#pragma once
// The Orbet commands of the command table: base URL, browser, device
// linking, account status, sync manifest, batch push and sync diagnostics.

#include "core/command_table.h"
#include "core/http.h"
#include "core/secret_store.h"

namespace kiv {

// Binds orbet_get_base_url, orbet_set_base_url, orbet_open_browser,
// orbet_link_device and orbet_poll_link. Requests use `limits` and are
// aborted when `services.stopping` is cancelled; the browser opens through
// `services.opener`.
void bind_orbet_commands(CommandBinder& binder, AppServices& services, HttpLimits limits = {});

// Binds orbet_get_status, orbet_run_initial_sync,
// orbet_push_local_transcripts and orbet_get_sync_diagnostics, which read
// the API key from `secrets`.
void bind_orbet_sync_commands(CommandBinder& binder, AppServices& services, SecretStore& secrets,
                              HttpLimits limits = {});

}  // namespace kiv
