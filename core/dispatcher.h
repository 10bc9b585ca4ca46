#pragma once
// The command dispatcher: routes a named page call to its handler.
// Synchronous commands run one at a time in call order, on the calling
// thread or on a serial lane of their own (the shell's choice: its main loop
// stays free); an asynchronous one runs on the blocking pool, which grows
// with demand, and answers from there; a deferred handler starts on the
// worker pool and answers whenever its work ends. So blocking work never
// holds the workers, however much of it runs at once.

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.h"
#include "core/blocking_pool.h"
#include "core/result.h"

namespace kiv {

using json = nlohmann::json;
// Answers keep the key order they were built in: records in field order,
// run-time objects (built as `json`) in ascending key order.
using Value = nlohmann::ordered_json;
using CommandResult = Result<Value>;
// Settles the page's pending call exactly once; may be called from any thread.
using Reply = std::function<void(CommandResult)>;

enum class CommandKind { Sync, Async };

// A handler that answers later, through `reply`, so that waiting (for a
// lock, say) holds no thread.
using DeferredHandler = std::function<void(const Args& args, Reply reply)>;

struct Command {
  std::string name;
  CommandKind kind;
  std::vector<ArgSpec> args;  // read in this order before the handler runs
  std::function<CommandResult(const Args& args)> handler;
  DeferredHandler deferred = {};  // when set, used instead of `handler`
};

// The answer to a call that arrives, or still waits, while the application
// closes.
inline constexpr const char* kShuttingDownError = "the application is shutting down";

// Where synchronous commands run.
enum class SyncCommands {
  OnCallingThread,  // answered before `dispatch` returns
  OnSerialLane,     // one thread of the dispatcher's own, FIFO
};

class Dispatcher {
 public:
  // Asynchronous commands run on `blocking` when given (the application
  // shares its pool with other blocking work), else on a pool of its own.
  Dispatcher(std::vector<Command> table, boost::asio::thread_pool& workers,
             SyncCommands sync = SyncCommands::OnCallingThread, BlockingPool* blocking = nullptr);
  // Shuts down (below).
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Returns false, leaving `reply` uncalled, when no command has this name.
  bool dispatch(std::string_view name, Payload args, Reply reply) const;
  const Command* find(std::string_view name) const;
  const std::vector<Command>& table() const { return table_; }

  // From here on every call is answered with kShuttingDownError; the
  // commands still running end (their child processes are stopped through
  // their tokens) and the threads of the lane and the blocking pool are
  // joined. Safe to call more than once.
  void shutdown();

 private:
  std::vector<Command> table_;
  boost::asio::thread_pool& workers_;
  std::unique_ptr<BlockingPool> own_blocking_;
  BlockingPool* blocking_;
  std::unique_ptr<BlockingPool> serial_;  // null when sync commands run on the calling thread
  std::unique_ptr<std::atomic<bool>> closed_;
};

// Reads the arguments and runs the handler, turning any escaping exception
// into an error text.
CommandResult run_command(const Command& command, Payload payload);

}  // namespace kiv
