#pragma once
// The audio tool commands of the command table.

#include "core/command_table.h"

namespace kiv {

void bind_audio_commands(CommandBinder& binder, AppServices& services);

}  // namespace kiv
