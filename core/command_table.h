#pragma once
// The fixed table of the program's own commands.

#include <vector>

#include "core/dispatcher.h"

namespace kiv {

class PendingOpenKivPaths;

struct AppServices {
  PendingOpenKivPaths& pending_paths;
};

std::vector<Command> build_command_table(AppServices& services);

}  // namespace kiv
