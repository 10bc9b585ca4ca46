#include "core/command_table.h"

#include "core/pending_paths.h"

namespace kiv {

std::vector<Command> build_command_table(AppServices& services) {
  std::vector<Command> table;
  table.push_back({"take_pending_kiv_open_paths", CommandKind::Sync,
                   [&services](const json&) -> CommandResult {
                     return json(services.pending_paths.take());
                   }});
  return table;
}

}  // namespace kiv
