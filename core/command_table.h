#pragma once
// The fixed table of the program's own commands: names, kinds and arguments
// as one listing. Each subsystem binds the handlers it owns; a command whose
// subsystem is not bound answers that it is not available yet.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/dispatcher.h"

namespace kiv {

class PendingOpenKivPaths;
class JobManager;
class FileDialogs;
class PathOpener;

// Shared state that commands reach through the application.
struct AppServices {
  PendingOpenKivPaths& pending_paths;
  // Registered by the setup hook once the event loop is ready.
  std::shared_ptr<JobManager> jobs = nullptr;
  // The window's native dialogs, set before its event loop starts; the
  // browser bridge has none.
  std::shared_ptr<FileDialogs> dialogs = nullptr;
  // Opens a path with the desktop's default application.
  std::shared_ptr<PathOpener> opener = nullptr;
  // Queue the waveform peak jobs of a transcript's channel files and of its
  // mix; set by the waveform subsystem, unset in tests that need no peaks.
  std::function<void(const std::string& transcript_id, const std::vector<std::string>& channel_paths)>
      spawn_channel_peaks = {};
  std::function<void(const std::string& transcript_id, const std::string& mix_path)> spawn_mix_peaks = {};
  // The peaks of a freshly imported file.
  std::function<void(const std::string& transcript_id, const std::string& audio_path)> spawn_import_peaks = {};
  // Cancelled when the application closes: async commands hand it (or a
  // child of it) to their child processes, which are then terminated.
  CancelToken stopping = {};
};

std::vector<Command> command_table();

using Handler = std::function<CommandResult(const Args& args)>;

class CommandBinder {
 public:
  explicit CommandBinder(std::vector<Command>& table) : table_(table) {}
  // Installs the handler of a command of the table; an unknown name is a
  // programming error and throws std::logic_error.
  void bind(std::string_view name, Handler handler);
  // Installs a handler that answers later through its reply.
  void bind_deferred(std::string_view name, DeferredHandler handler);
  // Gives a record argument of a command the reader of its record.
  void set_record_reader(std::string_view name, std::string_view key, RecordReader reader);

 private:
  std::vector<Command>& table_;
};

// The commands the core owns.
void bind_core_commands(CommandBinder& binder, AppServices& services);

// The error of a command before its owner is built.
CommandResult not_available(std::string_view command);

}  // namespace kiv
