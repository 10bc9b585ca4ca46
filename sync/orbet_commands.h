#pragma once
// The Orbet commands of the command table: base URL, browser and device
// linking.

#include "core/command_table.h"
#include "inference/http.h"

namespace kiv {

// Binds orbet_get_base_url, orbet_set_base_url, orbet_open_browser,
// orbet_link_device and orbet_poll_link. Requests use `limits` and are
// aborted when `services.stopping` is cancelled; the browser opens through
// `services.opener`.
void bind_orbet_commands(CommandBinder& binder, AppServices& services, HttpLimits limits = {});

}  // namespace kiv
