#pragma once
// The database commands of the command table.

#include "core/command_table.h"

namespace kiv {

void bind_store_commands(CommandBinder& binder);

}  // namespace kiv
