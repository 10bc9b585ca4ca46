#pragma once
// The commands of packages and data files.

#include "core/command_table.h"

namespace kiv {

void bind_package_commands(CommandBinder& binder, AppServices& services);

}  // namespace kiv
